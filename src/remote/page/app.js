// The jukebox's page: what plays, the queue and the catalogue, kept live
// over one WebSocket; songs are queued by number. Host controls appear once
// the host PIN is accepted, and every host command carries it.
// The connection, $, numberText, timeText and positionNow are live.js's.
"use strict";

// A request unanswered this long is told so.
const ANSWER_MS = 5000;

let link = null;

const state = {
  session: localStorage.getItem("jubilo-session") || "",
  name: localStorage.getItem("jubilo-name") || "",
  // The remote that took hostPin: a restarted one has a new PIN.
  remote: "",
  hostRemote: "",
  hostPin: "",
  host: false,
  // A song tapped while not connected, asked for once the connection is back.
  held: 0,
  waitingFor: {},
  now: { state: "idle", position: 0, length: 0, at: 0 },
  records: [],
  queue: [],
  mine: { queued: [], playing: false, waiting: 0, limit: 0 },
};

function waitText(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  return s < 60 ? s + " s" : "about " + Math.round(s / 60) + " min";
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

function showConnection(text, live) {
  $("connection").textContent = text;
  $("connection").classList.toggle("live", live);
}

// What was asked and not yet answered is told lost with the connection.
function connectionLost() {
  showConnection("Reconnecting…", false);
  for (const [kind, { where }] of Object.entries(state.waitingFor)) {
    answered(kind);
    say(where, "The connection was lost before the jukebox answered: try again", false);
  }
}

// Sends a request and says so if no answer comes.
function ask(kind, message, where) {
  if (!link.open()) return false;
  link.send(message);
  answered(kind);
  const timer = setTimeout(() => {
    delete state.waitingFor[kind];
    say(where, "No answer from the jukebox in " + ANSWER_MS / 1000 + " s: it may not have heard", false);
  }, ANSWER_MS);
  state.waitingFor[kind] = { timer, where };
  return true;
}

function answered(kind) {
  if (state.waitingFor[kind]) clearTimeout(state.waitingFor[kind].timer);
  delete state.waitingFor[kind];
}

// What the jukebox says

const handlers = {
  welcome(m) {
    state.session = m.session;
    localStorage.setItem("jubilo-session", m.session);
    state.remote = m.remote;
    if (state.hostPin && state.hostRemote !== m.remote) {
      forgetHost();
      say($("pin-answer"), "The remote was restarted: give its new PIN", false);
    } else if (state.hostPin) {
      // A new connection is a guest until it gives the PIN again.
      link.send({ type: "pin", pin: state.hostPin });
    }
    if (state.name) link.send({ type: "name", name: state.name });
    if (state.held) {
      const n = state.held;
      state.held = 0;
      if (ask("queue", { type: "queue", number: n }, $("answer")))
        say($("answer"), "Connected again: asking for " + numberText(n) + "…");
    }
  },
  beat() {},
  now(m) {
    // The same number may be another file after a new source is opened.
    const art = "/art/" + (m.number || 0) + "?" + encodeURIComponent(m.file || "");
    if ($("now-art").getAttribute("src") !== art) $("now-art").src = art;
    state.now = { state: m.state, position: m.position || 0, length: m.length || 0, at: performance.now() };
    let text = "Nothing yet";
    if (m.number) {
      // The tag's title and artist where it has them, else the file name's.
      text = numberText(m.number) + "  " + (m.title || m.file || "");
      if (m.artist) text += " — " + m.artist;
    }
    $("now-text").textContent = text;
    $("now-text").dataset.number = m.number || 0;
    $("vote").hidden = !m.voteSkip || m.state === "idle";
    $("votes").textContent = m.votes ? m.votes + " of " + m.votesNeeded + " votes" : "";
    if (state.votedOn !== m.start) $("vote-button").disabled = false;
    state.start = m.start;
    showTimes();
  },
  queue(m) {
    state.queue = m.entries;
    showQueue();
  },
  mine(m) {
    state.mine = m;
    $("now-mine").hidden = !m.playing;
    $("my-count").textContent = m.queued.length
      ? "You have " + m.queued.length + (m.queued.length === 1 ? " song" : " songs") + " in Up next" +
        (m.limit ? " (at most " + m.limit + " waiting)" : "")
      : "";
    showQueue();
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
    answered(m.request);
    if (m.request === "vote") {
      say($("vote-answer"), m.text, m.result === "counted");
    } else if (m.request === "queue") {
      say($("answer"), m.text, m.result === "added");
    } else if (m.request === "pin") {
      const ok = m.result === "ok";
      if (ok) {
        state.host = true;
        state.hostRemote = state.remote;
        $("host-controls").hidden = false;
        showQueue();
        if (!$("pin-answer").classList.contains("good")) say($("pin-answer"), "Host controls unlocked", true);
      } else {
        forgetHost();
        say($("pin-answer"), m.text, false);
      }
    } else if (m.request === "name") {
      say($("answer"), m.name ? "Your songs show “added by " + m.name + "”" : "Your songs show no name", true);
    } else if (m.request === "host") {
      if (m.result === "wrong" || m.result === "wait") {
        forgetHost();
        say($("pin-answer"), m.text, false);
      } else if (m.result === "failed") {
        say($("pin-answer"), m.text || "That did not work", false);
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
    // An error names no request: whatever waits has its answer.
    for (const kind of Object.keys(state.waitingFor)) answered(kind);
    say($("answer"), m.text, false);
  },
};

function forgetHost() {
  state.hostPin = "";
  state.host = false;
  $("host-controls").hidden = true;
  showQueue();
}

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

// What is left of the playing track, counted on here between messages; a
// stopped jukebox waits for Play, so what is queued waits that long too.
function remainingMs() {
  const now = state.now;
  const position = positionNow(now);
  return { position, left: now.state === "playing" || now.state === "paused" ? Math.max((now.length || 0) - position, 0) : 0 };
}

// Up next: the guest's own songs with their place and when each starts,
// who chose each song, and the host's To top and Remove.
function showQueue() {
  const mine = new Set(state.mine.queued);
  const list = $("queue");
  list.replaceChildren(
    ...state.queue.map((entry, index) => {
      const li = document.createElement("li");
      const song = songParts(entry);
      const meta = document.createElement("span");
      meta.className = "meta";
      if (mine.has(index)) {
        li.classList.add("mine");
        meta.dataset.wait = entry.wait === undefined ? "" : entry.wait;
      }
      if (entry.by) {
        const by = document.createElement("span");
        by.className = "by";
        by.textContent = "added by " + entry.by;
        meta.append(by);
      }
      song.querySelector(".song").append(meta);
      li.append(song);
      if (state.host) {
        const label = entry.number ? numberText(entry.number) : entry.title;
        const edit = document.createElement("div");
        edit.className = "edit-row";
        edit.append(hostButton("top", index, entry, "To top", "Move " + label + " to the top"),
                    hostButton("remove", index, entry, "Remove", "Remove " + label + " from Up next"));
        li.append(edit);
      }
      return li;
    })
  );
  $("queue-empty").hidden = state.queue.length > 0;
  showWaits();
}

function hostButton(action, index, entry, text, label) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "edit";
  button.dataset.queueAction = action;
  button.dataset.index = index;
  button.dataset.number = entry.number || 0;
  button.textContent = text;
  button.setAttribute("aria-label", label);
  return button;
}

function showWaits() {
  const { left } = remainingMs();
  for (const meta of document.querySelectorAll("#queue .mine .meta")) {
    const place = Array.prototype.indexOf.call($("queue").children, meta.closest("li")) + 1;
    let text = "Your song, place " + place;
    if (meta.dataset.wait !== "") {
      const startsIn = left + Number(meta.dataset.wait);
      meta.dataset.startsIn = Math.round(startsIn / 1000);
      text += state.now.state === "playing" ? ", starts in " + waitText(startsIn) : ", " + waitText(startsIn) + " after Play";
    } else {
      text += ", start time not known";
    }
    let mark = meta.querySelector(".yours");
    if (!mark) {
      mark = document.createElement("span");
      mark.className = "yours";
      meta.prepend(mark);
    }
    mark.textContent = text;
  }
}

// Times run on here between the jukebox's words, which come only when
// something changes.
function showTimes() {
  const { position } = remainingMs();
  const now = state.now;
  $("elapsed").textContent = timeText(position);
  $("remaining").textContent = "-" + timeText((now.length || 0) - position);
  $("progress").value = now.length ? position / now.length : 0;
  showWaits();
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
  if (ask("queue", { type: "queue", number: n }, $("answer"))) {
    say($("answer"), "Asking for " + numberText(n) + "…");
  } else {
    state.held = n;
    say($("answer"), "Not connected: " + numberText(n) + " will be asked for once the connection is back", false);
  }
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
  if (!ask("vote", { type: "vote" }, $("vote-answer"))) {
    say($("vote-answer"), "Not connected: the vote was not sent", false);
    return;
  }
  state.votedOn = state.start;
  $("vote-button").disabled = true;
});

$("name").value = state.name;
$("name-form").addEventListener("submit", (event) => {
  event.preventDefault();
  state.name = Array.from($("name").value.replace(/\s+/g, " ").trim()).slice(0, 24).join("");
  $("name").value = state.name;
  localStorage.setItem("jubilo-name", state.name);
  if (!ask("name", { type: "name", name: state.name }, $("answer")))
    say($("answer"), "Not connected: the name is sent once the connection is back", false);
});

// What the host does

function hostCommand(message) {
  if (!ask("host", { type: "host", ...message, pin: state.hostPin }, $("pin-answer")))
    say($("pin-answer"), "Not connected: not sent", false);
}

$("pin-form").addEventListener("submit", (event) => {
  event.preventDefault();
  state.hostPin = $("pin").value;
  $("pin").value = "";
  say($("pin-answer"), "");
  if (!ask("pin", { type: "pin", pin: state.hostPin }, $("pin-answer"))) {
    state.hostPin = "";
    say($("pin-answer"), "Not connected: not sent", false);
  }
});

document.querySelector(".transport").addEventListener("click", (event) => {
  const button = event.target.closest("button[data-action]");
  if (button) hostCommand({ action: button.dataset.action });
});

$("queue").addEventListener("click", (event) => {
  const button = event.target.closest("button[data-queue-action]");
  if (button)
    hostCommand({ action: button.dataset.queueAction, value: Number(button.dataset.index), number: Number(button.dataset.number) });
});

$("volume").addEventListener("input", () => {
  $("volume-value").textContent = $("volume").value + " %";
});
$("volume").addEventListener("change", () => {
  hostCommand({ action: "volume", value: Number($("volume").value) });
});

$("source-form").addEventListener("submit", (event) => {
  event.preventDefault();
  if ($("source").value !== "") hostCommand({ action: "open", value: Number($("source").value) });
});

// The host's link goes to the PIN while the controls are locked.
$("to-host").addEventListener("click", () => {
  if (!state.host) setTimeout(() => $("pin").focus(), 0);
});

setInterval(showTimes, 1000);
link = live({
  url: () => "ws://" + location.host + "/ws" + (state.session ? "?session=" + encodeURIComponent(state.session) : ""),
  handlers,
  opened: () => showConnection("Live", true),
  lost: connectionLost,
});
