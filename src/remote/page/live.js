// What the jukebox's pages share: their live connection to it, the way they
// write numbers and times, and where the playing track stands.
"use strict";

const $ = (id) => document.getElementById(id);

function numberText(n) {
  return String(n).padStart(3, "0");
}

function timeText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return String(Math.floor(s / 60)).padStart(2, "0") + ":" + String(s % 60).padStart(2, "0");
}

// Where a track stands now, counted on from the jukebox's last word about it
// ({state, position, length, at}: at is when it was heard), never past its
// length: the jukebox says where it is only when something changes.
function positionNow(now) {
  let position = now.position;
  if (now.state === "playing") position += performance.now() - now.at;
  return Math.min(position, now.length || position);
}

// One WebSocket to the jukebox, kept live. The jukebox says something at
// least every 3 s (a "beat" when nothing else), so a socket silent for
// 6.2 s is taken for lost, closed or not (a frozen jukebox, a network gone
// quiet, a connection that never opens): a new one is tried after 0.5 s,
// then at twice the wait each time, up to 5 s.
//   url()          the address to open, asked anew for each try
//   handlers       a function for each type of message, given the message
//   opened()       the socket is open
//   lost()         the socket was given up, before the next try
//   afterFirstBeat the silence counts only once the jukebox has beaten
// Returns the link: open() tells whether a message can go now, send(message)
// sends one as JSON.
function live({ url, handlers, opened, lost, afterFirstBeat = false }) {
  const SILENCE_MS = 6200;
  const link = {
    socket: null,
    open() {
      return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
    },
    send(message) {
      this.socket.send(JSON.stringify(message));
    },
  };
  let retryMs = 500;
  let heardAt = 0;
  let beats = false;

  function connect() {
    const socket = new WebSocket(url());
    link.socket = socket;
    heardAt = performance.now();
    socket.onopen = () => {
      retryMs = 500;
      heardAt = performance.now();
      if (opened) opened();
    };
    socket.onmessage = (event) => {
      heardAt = performance.now();
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (message.type === "beat") beats = true;
      const handler = handlers[message.type];
      if (handler) handler(message);
    };
    socket.onclose = () => {
      if (link.socket === socket) giveUp();
    };
  }

  function giveUp() {
    const socket = link.socket;
    link.socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = null;
      socket.close();
    }
    if (lost) lost();
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  }

  setInterval(() => {
    if ((beats || !afterFirstBeat) && link.socket && performance.now() - heardAt > SILENCE_MS) giveUp();
  }, 250);
  connect();
  return link;
}
