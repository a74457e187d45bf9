#!/usr/bin/env python3
"""A long play of the real jubilo while a seeded random script works it.

Needs DISPLAY, PULSE_SERVER, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR
set (run.sh starts that session) and a folder of tunes made by gen-audio.sh.

    soak.py JUBILO MUSIC_DIR [--tracks N] [--seed S] [--log FILE]

The jukebox starts in MUSIC_DIR in JukeBox play and runs until N tracks
have sounded. Meanwhile the script types track numbers, Space, Left and
Right, turns the card page, toggles the queue, selection and control
windows and the card views, and seeks and skips through MPRIS.

What is counted, from outside the program:
  - a track sounded: a stream on the sound server that lived 0.1 s or more
    (`pactl subscribe`; opening a track also makes streams that close within
    a few milliseconds, those are not counted);
  - a track announced: a new xesam:url in an MPRIS PropertiesChanged signal
    (`dbus-monitor`);
  - a track that failed to start: an announcement with no stream sounding
    within 1.5 s of it, or an error box shown ("Jubilo" dialog besides the
    main window; it is closed again with Return), or a stall (no stream for
    8 s, although nothing in the script pauses or stops);
  - a crash: the process ended before the script told it to exit (Ctrl+X),
    or did not end with code 0 within 10 s of that.
VmRSS and the open descriptors (/proc/PID/fd) are read at launch, after a
warm-up (the first 10 tracks, every window opened and closed once) and at
the end, each time in the same state: side windows closed, one stream
playing for 0.5 to 1.5 s (a track's opening and closing briefly hold more),
no idle worker of Qt's thread pool left (the script pauses up to 40 s for it).
"""

import argparse
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time
from collections import Counter

STREAM_MIN = 0.1      # s a stream must live to count as a track that sounded
START_WITHIN = 1.5    # s from an announcement to its stream
STALL = 8.0           # s without any stream: the jukebox stopped playing
WARMUP_TRACKS = 10


def run(*argv, timeout=10):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=timeout).stdout.strip()
    except subprocess.TimeoutExpired:
        return ""


def xdotool(*args):
    return run("xdotool", *args)


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def descriptors(pid):
    """What each open descriptor points at, with socket and pipe numbers cut off."""
    targets = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = re.sub(r":\[\d+\]$", "", os.readlink(f"/proc/{pid}/fd/{fd}"))
            targets.append("a track" if target.endswith(".mp3") else target)
        except FileNotFoundError:
            pass
    return sorted(targets)


class Watch:
    """A line-reading helper process; each line stamped with its arrival."""

    def __init__(self, argv, on_line):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.on_line = on_line
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            self.on_line(time.monotonic(), line.rstrip("\n"))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.open_streams = {}     # sink-input index -> time it came
        self.sounded = []          # start times of streams that lived STREAM_MIN or more
        self.last_stream = time.monotonic()
        self.announced = []        # (time, url)
        self.url_next = False

    def pulse(self, now, line):
        m = re.match(r"Event '(new|remove)' on sink-input #(\d+)", line)
        if not m:
            return
        with self.lock:
            self.last_stream = now
            if m.group(1) == "new":
                self.open_streams[m.group(2)] = now
            else:
                began = self.open_streams.pop(m.group(2), None)
                if began is not None and now - began >= STREAM_MIN:
                    self.sounded.append(began)

    def bus(self, now, line):
        with self.lock:
            if 'string "xesam:url"' in line:
                self.url_next = True
            elif self.url_next:
                self.url_next = False
                m = re.search(r'string "(.*)"', line)
                if m:
                    self.announced.append((now, m.group(1)))

    def tracks(self, now):
        """Streams that sounded, counting open ones old enough."""
        with self.lock:
            live = [t for t in self.open_streams.values() if now - t >= STREAM_MIN]
            return sorted(self.sounded + live)

    def steady(self, now):
        """One stream open, well into its track: no other opening or closing under way."""
        with self.lock:
            return len(self.open_streams) == 1 and 0.5 <= now - next(iter(self.open_streams.values())) <= 1.5

    def stalled(self, now):
        with self.lock:
            return not self.open_streams and now - self.last_stream > STALL


class Jukebox:
    def __init__(self, jubilo, music, log):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        self.log = open(log, "ab")
        self.proc = subprocess.Popen([jubilo], cwd=music, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self.pid = self.proc.pid
        self.window = None

    def running(self):
        return self.proc.poll() is None

    def windows(self, name):
        out = xdotool("search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", name)
        return out.split()

    def show(self, timeout=15.0):
        """The main window, raised through MPRIS as a desktop's sound menu does."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.running():
            run("dbus-send", "--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.jubilo",
                "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Raise")
            for w in self.windows("^Jubilo$"):
                g = self.geometry(w)
                if g and g[2:] == (431, 125):
                    self.window = w
                    return True
            time.sleep(0.3)
        return False

    @staticmethod
    def geometry(w):
        out = xdotool("getwindowgeometry", "--shell", w)
        v = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        try:
            return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])
        except (KeyError, ValueError):
            return None

    def error_boxes(self):
        """Shown "Jubilo" windows other than the main window and the tray icon."""
        boxes = []
        for w in self.windows("^Jubilo$"):
            if w == self.window:
                continue
            g = self.geometry(w)
            if g and g[2] > 64 and g[3] > 40:
                boxes.append(w)
        return boxes

    def side_windows(self):
        return {name: bool(self.windows(f"^{name}$")) for name in ("Playlist", "Selection List")}

    def key(self, *keys):
        xdotool("windowactivate", "--sync", self.window)
        xdotool("key", "--delay", "40", *keys)

    def stop(self):
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def playerctl(*args):
    return run("playerctl", "-p", "jubilo", *args)


class Script:
    """The random user: one action every 0.4 to 2.5 s."""

    def __init__(self, jukebox, rng, ntracks):
        self.j = jukebox
        self.rng = rng
        self.ntracks = ntracks
        self.done = {}
        self.actions = [
            (6, "digits", lambda: self.j.key(*f"{self.rng.randint(1, self.ntracks):03d}")),
            (5, "space", lambda: self.j.key("space")),
            (4, "left", lambda: self.j.key("Left")),
            (4, "right", lambda: self.j.key("Right")),
            (3, "page", lambda: self.j.key(self.rng.choice(["Return", "Next", "Prior"]))),
            (3, "ctrl+l", lambda: self.j.key("ctrl+l")),
            (3, "ctrl+e", lambda: self.j.key("ctrl+e")),
            (1, "ctrl+t", lambda: self.j.key("ctrl+t")),
            (1, "view", lambda: self.j.key(self.rng.choice(["ctrl+b", "ctrl+c"]))),
            (3, "mpris seek", lambda: playerctl("position", self.rng.choice(["0.5", "1", "0.5+", "0.5-"]))),
            (2, "mpris next", lambda: playerctl("next")),
            (1, "mpris metadata", lambda: playerctl("metadata")),
        ]
        self.weights = [a[0] for a in self.actions]

    def step(self):
        _, name, act = self.rng.choices(self.actions, self.weights)[0]
        act()
        self.done[name] = self.done.get(name, 0) + 1
        return self.rng.uniform(0.4, 2.5)

    def tidy(self):
        """Side windows closed, so that samples are taken in one state."""
        for name, shown in self.j.side_windows().items():
            if shown:
                self.j.key("ctrl+l" if name == "Playlist" else "ctrl+e")
        time.sleep(0.5)


def threads(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass
    return sorted(names)


def sample(j, counts, pool_wait=40.0):
    """Taken while one track plays steadily and no pooled worker thread is
    alive: Qt's thread pool keeps an idle worker, with its eventfd, for 30 s."""
    end = time.monotonic() + pool_wait
    while "Thread (pooled)" in threads(j.pid) and time.monotonic() < end:
        time.sleep(0.2)
    end = time.monotonic() + 10
    while not counts.steady(time.monotonic()) and time.monotonic() < end:
        time.sleep(0.05)
    fds = descriptors(j.pid)
    return {"rss": status_kb(j.pid, "VmRSS"), "fd": len(fds), "fds": fds, "threads": threads(j.pid),
            "t": time.monotonic()}


def listed(counter):
    return ", ".join(f"{n} × {t}" for t, n in sorted(counter.items())) or "-"


def fmt(s):
    return f"VmRSS {s['rss'] / 1024:.2f} MiB, {s['fd']} descriptors, {len(s['threads'])} threads"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("jubilo")
    ap.add_argument("music")
    ap.add_argument("--tracks", type=int, default=500)
    ap.add_argument("--seed", type=int, default=15)
    ap.add_argument("--log", default=os.devnull)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    ntracks = len([f for f in os.listdir(args.music) if f.endswith(".mp3")])
    limit = args.tracks * 6.0 + 60

    counts = Counts()
    pulse = Watch(["pactl", "subscribe"], counts.pulse)
    bus = Watch(["dbus-monitor", "--session",
                 "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                 "path='/org/mpris/MediaPlayer2'"], counts.bus)
    time.sleep(0.5)
    began = time.monotonic()
    j = Jukebox(args.jubilo, args.music, args.log)
    boxes_seen, stalls, crashed, exit_code = set(), 0, None, None
    script, launch, warm, end = None, None, None, None
    stall_open = False
    try:
        if not j.show():
            raise RuntimeError("the main window did not show")
        time.sleep(2.0)
        launch = sample(j, counts)
        print(f"launch: {fmt(launch)}", flush=True)
        script = Script(j, rng, ntracks)
        # Warm-up: each window once, a few tracks.
        for keys in ("ctrl+l", "ctrl+e", "ctrl+t", "ctrl+b", "ctrl+c", "ctrl+t"):
            j.key(keys)
            time.sleep(0.4)
        next_report = time.monotonic() + 60
        series = []
        while True:
            now = time.monotonic()
            if not j.running():
                crashed = j.proc.returncode
                break
            n = len(counts.tracks(now))
            if warm is None and n >= WARMUP_TRACKS:
                script.tidy()
                warm = sample(j, counts)
                print(f"warm ({n} tracks): {fmt(warm)}", flush=True)
            if n >= args.tracks or now - began > limit:
                break
            for b in j.error_boxes():
                if b not in boxes_seen:
                    boxes_seen.add(b)
                    print(f"error box at {now - began:.0f} s, after {n} tracks", flush=True)
                xdotool("windowactivate", "--sync", b)
                xdotool("key", "Return")
            if counts.stalled(now):
                if not stall_open:
                    stalls += 1
                    stall_open = True
                    print(f"stall at {now - began:.0f} s, after {n} tracks", flush=True)
            else:
                stall_open = False
            if now >= next_report:
                s = sample(j, counts, 0)
                series.append(s)
                print(f"{now - began:5.0f} s: {n} tracks, {fmt(s)}", flush=True)
                next_report = now + 60
            time.sleep(script.step())
        if crashed is None:
            script.tidy()
            end = sample(j, counts)
            print(f"end: {fmt(end)}", flush=True)
            j.key("ctrl+x")
            try:
                exit_code = j.proc.wait(10)
            except subprocess.TimeoutExpired:
                exit_code = "hung"
            if exit_code != 0:
                crashed = exit_code
    finally:
        elapsed = time.monotonic() - began
        j.stop()
        time.sleep(1.0)
        pulse.stop()
        bus.stop()

    tracks = counts.tracks(time.monotonic())
    unheard = [(t, u) for t, u in counts.announced if not any(t - 0.2 <= s <= t + START_WITHIN for s in tracks)]
    failed = len(unheard) + len(boxes_seen) + stalls
    print()
    print(f"{elapsed:.0f} s, seed {args.seed}, {ntracks} tunes in the folder; script actions: "
          + ", ".join(f"{k} {v}" for k, v in sorted(script.done.items() if script else [])))
    print(f"tracks sounded {len(tracks)}, announced over MPRIS {len(counts.announced)}")
    for t, u in unheard:
        print(f"  announced, never sounded: {u} at {t - began:.0f} s")
    print()
    print("| Measure | Launch | After warm-up | End | Goal |")
    print("|---|---|---|---|---|")
    if end is not None and warm is not None:
        print(f"| VmRSS | {launch['rss'] / 1024:.2f} MiB | {warm['rss'] / 1024:.2f} MiB | {end['rss'] / 1024:.2f} MiB "
              f"({(end['rss'] - warm['rss']) / 1024:+.2f}) | flat within 1 MiB |")
        print(f"| Open descriptors | {launch['fd']} | {warm['fd']} | {end['fd']} ({end['fd'] - warm['fd']:+d}) | flat |")
        print(f"| Threads | {len(launch['threads'])} | {len(warm['threads'])} | {len(end['threads'])} | |")
        if end["fds"] != warm["fds"]:
            gone = Counter(warm["fds"]) - Counter(end["fds"])
            came = Counter(end["fds"]) - Counter(warm["fds"])
            print(f"| Descriptors that differ | | {listed(gone)} | {listed(came)} | |")
        if series:
            rss = [s["rss"] / 1024 for s in series]
            print(f"| VmRSS, once a minute | | {min(rss):.2f} to {max(rss):.2f} MiB | | |")
    print(f"| Crashes | | | {0 if crashed is None else 1}{'' if crashed is None else f' (exit {crashed})'} | 0 |")
    print(f"| Tracks that failed to start | | | {failed} ({len(unheard)} unheard, {len(boxes_seen)} error boxes, "
          f"{stalls} stalls) | 0 |")
    return 0 if crashed is None and failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
