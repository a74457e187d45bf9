// The jukebox's page: what plays, the queue and the catalogue, kept live
// over one WebSocket; songs are queued by number. Host controls appear once
// the host PIN is accepted, and every host command carries it.
"use strict";

const $ = (id) => document.getElementById(id);

const state = {
  socket: null,
  retryMs: 500,
  session: localStorage.getItem("jubilo-session") || "",
  hostPin: "",
  now: { state: "idle", position: 0, length: 0, at: 0 },
  records: [],
};

function numberText(n) {
  return String(n).padStart(3, "0");
}

function timeText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return String(Math.floor(s / 60)).padStart(2, "0") + ":" + String(s % 60).padStart(2, "0");
}

// Case and accents do not matter when searching.
function folded(text) {
  return String(text || "").normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

function say(element, text, good) {
  element.textContent = text;
  element.classList.toggle("good", good === true);
  element.classList.toggle("bad", good === false);
}

// The connection

function connect() {
  const url = "ws://" + location.host + "/ws" + (state.session ? "?session=" + encodeURIComponent(state.session) : "");
  const socket = new WebSocket(url);
  state.socket = socket;
  socket.onopen = () => {
    state.retryMs = 500;
    $("connection").textContent = "Live";
    $("connection").classList.add("live");
  };
  socket.onmessage = (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    const handler = handlers[message.type];
    if (handler) handler(message);
  };
  socket.onclose = () => {
    if (state.socket !== socket) return;
    state.socket = null;
    $("connection").textContent = "Reconnecting…";
    $("connection").classList.remove("live");
    setTimeout(connect, state.retryMs);
    state.retryMs = Math.min(state.retryMs * 2, 5000);
  };
}

function send(message) {
  if (!state.socket || state.socket.readyState !== WebSocket.OPEN) {
    say($("answer"), "Not connected: trying again…", false);
    return false;
  }
  state.socket.send(JSON.stringify(message));
  return true;
}

// What the jukebox says

const handlers = {
  welcome(m) {
    state.session = m.session;
    localStorage.setItem("jubilo-session", m.session);
  },
  now(m) {
    state.now = { state: m.state, position: m.position || 0, length: m.length || 0, at: performance.now() };
    const text = m.text || "Nothing yet";
    $("now-text").textContent = m.number ? numberText(m.number) + "  " + text : text;
    $("now-text").dataset.number = m.number || 0;
    $("vote").hidden = !m.voteSkip || m.state === "idle";
    $("votes").textContent = m.votes ? m.votes + " of " + m.votesNeeded + " votes" : "";
    if (state.votedOn !== m.number) $("vote-button").disabled = false;
    showTimes();
  },
  queue(m) {
    const list = $("queue");
    list.replaceChildren(
      ...m.entries.map((entry) => {
        const li = document.createElement("li");
        li.append(songParts(entry));
        return li;
      })
    );
    $("queue-empty").hidden = m.entries.length > 0;
  },
  catalogue(m) {
    state.records = m.records.map((r) => ({ ...r, key: folded([numberText(r.number), r.title, r.artist, r.file].join(" ")) }));
    const list = $("catalogue");
    list.replaceChildren(
      ...state.records.map((record) => {
        const li = document.createElement("li");
        const button = document.createElement("button");
        button.type = "button";
        button.dataset.number = record.number;
        button.append(songParts(record));
        li.append(button);
        record.item = li;
        return li;
      })
    );
    filter();
  },
  reply(m) {
    if (m.request === "vote") {
      say($("vote-answer"), m.text, m.result === "counted");
    } else if (m.request === "queue") {
      say($("answer"), m.text, m.result === "added");
    } else if (m.request === "pin") {
      const ok = m.result === "ok";
      if (!ok) state.hostPin = "";
      $("host-controls").hidden = !ok;
      say($("pin-answer"), ok ? "Host controls unlocked" : m.text, ok);
    } else if (m.request === "host") {
      if (m.result === "wrong" || m.result === "wait") {
        state.hostPin = "";
        $("host-controls").hidden = true;
        say($("pin-answer"), m.text, false);
      } else if (m.result === "failed") {
        say($("pin-answer"), "That did not work", false);
      }
    }
  },
  host(m) {
    if (document.activeElement !== $("volume")) $("volume").value = m.volume;
    $("volume-value").textContent = m.volume + " %";
    const select = $("source");
    const chosen = select.value;
    select.replaceChildren(
      ...m.sources.map((s) => {
        const option = document.createElement("option");
        option.value = s.index;
        option.textContent = s.name;
        return option;
      })
    );
    if (chosen) select.value = chosen;
  },
  skipped(m) {
    say($("vote-answer"), m.text, true);
  },
  error(m) {
    say($("answer"), m.text, false);
  },
};

function songParts(record) {
  const fragment = document.createDocumentFragment();
  const num = document.createElement("span");
  num.className = "num";
  num.textContent = record.number ? numberText(record.number) : "---";
  const song = document.createElement("span");
  song.className = "song";
  const title = document.createElement("span");
  title.className = "title";
  title.textContent = record.title || record.file || "";
  const artist = document.createElement("span");
  artist.className = "artist";
  artist.textContent = record.artist || "";
  song.append(title, artist);
  fragment.append(num, song);
  return fragment;
}

// Times run on here between the jukebox's words, which come only when
// something changes.
function showTimes() {
  const now = state.now;
  let position = now.position;
  if (now.state === "playing") position += performance.now() - now.at;
  position = Math.min(position, now.length || position);
  $("elapsed").textContent = timeText(position);
  $("remaining").textContent = "-" + timeText((now.length || 0) - position);
  $("progress").value = now.length ? position / now.length : 0;
}

function filter() {
  const words = folded($("search").value).split(/\s+/).filter(Boolean);
  let shown = 0;
  for (const record of state.records) {
    const match = words.every((w) => record.key.includes(w));
    record.item.hidden = !match;
    if (match) shown++;
  }
  $("found").textContent =
    shown === state.records.length ? state.records.length + " songs" : shown + " of " + state.records.length + " songs";
}

// What the guest does

function queueNumber(n) {
  if (send({ type: "queue", number: n })) say($("answer"), "Asking for " + numberText(n) + "…");
}

$("catalogue").addEventListener("click", (event) => {
  const button = event.target.closest("button[data-number]");
  if (button) queueNumber(Number(button.dataset.number));
});

$("number-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const typed = $("number").value.trim();
  if (!/^[0-9]{1,3}$/.test(typed) || Number(typed) < 1) {
    say($("answer"), "Type a number from 001 to 999", false);
    return;
  }
  queueNumber(Number(typed));
  $("number").value = "";
});

$("search").addEventListener("input", filter);

$("vote-button").addEventListener("click", () => {
  // One vote a song: the jukebox counts one a phone whatever the page sends.
  state.votedOn = Number($("now-text").dataset.number);
  $("vote-button").disabled = true;
  send({ type: "vote" });
});

// What the host does

$("pin-form").addEventListener("submit", (event) => {
  event.preventDefault();
  state.hostPin = $("pin").value;
  $("pin").value = "";
  send({ type: "pin", pin: state.hostPin });
});

document.querySelector(".transport").addEventListener("click", (event) => {
  const button = event.target.closest("button[data-action]");
  if (button) send({ type: "host", action: button.dataset.action, pin: state.hostPin });
});

$("volume").addEventListener("input", () => {
  $("volume-value").textContent = $("volume").value + " %";
});
$("volume").addEventListener("change", () => {
  send({ type: "host", action: "volume", value: Number($("volume").value), pin: state.hostPin });
});

$("source-form").addEventListener("submit", (event) => {
  event.preventDefault();
  if ($("source").value !== "")
    send({ type: "host", action: "open", value: Number($("source").value), pin: state.hostPin });
});

setInterval(showTimes, 1000);
connect();
