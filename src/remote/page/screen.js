// The room's screen: what plays, its time left and what comes next, kept
// live over the page's WebSocket. It only listens: nothing here sends a
// request, and there is nothing to press.
// The connection, $, numberText, timeText and positionNow are live.js's.
"use strict";

// As many songs as the column holds at 1080 lines; the rest are counted.
const SHOWN = 8;

const state = {
  now: { state: "idle", position: 0, length: 0, at: 0 },
};

// Who queued a song, when the jukebox says.
function chooser(entry) {
  return String(entry.by ?? entry.addedBy ?? "");
}

const handlers = {
  welcome(m) {
    $("address").textContent = m.page || location.origin + "/";
  },
  now(m) {
    state.now = { state: m.state, position: m.position || 0, length: m.length || 0, at: performance.now() };
    const playing = m.number > 0;
    $("number").textContent = playing ? numberText(m.number) : "";
    $("title").textContent = playing ? m.title || m.text || m.file || "" : "Nothing yet";
    $("artist").textContent = playing ? m.artist || "" : "";
    document.body.dataset.number = m.number || 0;
    document.body.dataset.state = m.state;
    // A new source may give the same number to another file: the file's
    // name is part of what the picture belongs to.
    const art = "/art/" + (m.number || 0) + "?" + encodeURIComponent(m.file || "");
    if ($("art").getAttribute("src") !== art) $("art").src = art;
    showTimes();
  },
  queue(m) {
    const entries = m.entries || [];
    $("queue").replaceChildren(...entries.slice(0, SHOWN).map(queueItem));
    $("queue-empty").hidden = entries.length > 0;
    $("more").hidden = entries.length <= SHOWN;
    $("more").textContent = "and " + (entries.length - SHOWN) + " more";
  },
};

function queueItem(entry) {
  const li = document.createElement("li");
  const num = document.createElement("span");
  num.className = "num";
  num.textContent = entry.number ? numberText(entry.number) : "---";
  const song = document.createElement("span");
  song.className = "song";
  const title = document.createElement("span");
  title.className = "title";
  title.textContent = entry.title || entry.file || "";
  const more = document.createElement("span");
  more.className = "more";
  const artist = document.createElement("span");
  artist.className = "artist";
  artist.textContent = entry.artist || "";
  // Kept when empty, so the line looks the same once the jukebox names
  // who chose the song.
  const by = document.createElement("span");
  by.className = "by";
  const who = chooser(entry);
  by.textContent = who ? "added by " + who : "";
  more.append(artist, by);
  song.append(title, more);
  li.append(num, song);
  return li;
}

// Times run on here between the jukebox's words, which come only when
// something changes.
function showTimes() {
  const now = state.now;
  const position = positionNow(now);
  const going = now.state === "playing" || now.state === "paused";
  $("remaining").textContent = going ? timeText((now.length || 0) - position) : "";
  $("left-label").textContent = now.state === "paused" ? "left, paused" : going ? "left" : "";
  $("progress").value = now.length ? position / now.length : 0;
}

setInterval(showTimes, 250);
// Silence counts once the jukebox has beaten: the screen only listens.
live({
  url: () => "ws://" + location.host + "/ws",
  handlers,
  opened: () => ($("connection").hidden = true),
  lost: () => {
    $("connection").textContent = "Reconnecting…";
    $("connection").hidden = false;
  },
  afterFirstBeat: true,
});
