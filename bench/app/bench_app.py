#!/usr/bin/env python3
"""Whole-program measurements of a running jubilo, heard on a PulseAudio null sink.

Needs DISPLAY, PULSE_SERVER, JUBILO_SINK and XDG_RUNTIME_DIR set (run.sh does
that) and the folders made by gen-audio.sh.

    bench_app.py BIN_DIR AUDIO_DIR [--rounds N] [--window S]
                 [--only cpu,gap,rss,peers,changes,startup,peergaps,exactgaps]
                 [--peers jubilo,jubilo-window,mpg123,audacious-H,mpv,audacious,qmmp,cvlc,qt-tick,qt-floor]
                 [--files one,music] [--clients defaults,shm off] [--changes N]

peers, changes, startup and peergaps also need BENCH_PEER_DIR (a folder the
unprivileged user may enter, with a second server socket `native` and a
`client.conf`), DBUS_SESSION_BUS_ADDRESS (playerctl), and PULSE_PID and
XVFB_PID for the servers' share.

Sound is taken from the sink's monitor through parec. Each chunk parec hands
over is stamped with the monotonic clock when it arrives; start-up runs from
just before the program is started to the arrival of the chunk holding its
first loud sample, so it includes the monitor's delivery latency (20 ms
asked) and can only come out late, never early. Gaps are counted in recorded
frames and need no clock. CPU and wake-ups are taken with no recorder running:
it stops at the first sound, and a short one afterwards checks that the
program still plays.
"""

import argparse
import array
import os
import tempfile
import wave
import signal
import statistics
import subprocess
import sys
import threading
import time

RATE = 44100
FRAME_BYTES = 4          # s16le stereo
LOUD = 1000              # of 32768; the tones peak at 16384
MIN_SILENCE = 44         # frames (1 ms): shorter dips are a sine's zero crossings
TONE_SECONDS = 1.5       # the length of each track in the tones folder
PACED_LATENCY_MS = 250   # a recorder that does not set the sink's pace


class Recorder:
    """parec on the sink's monitor, read into memory with arrival times."""

    def __init__(self, latency_ms=20):
        # 20 ms stamps the first sound closely but makes the sink render every
        # 10 ms, which wakes every client with it: CPU and wake-ups are taken
        # with PACED_LATENCY_MS, which does not set the pace.
        sink = os.environ["JUBILO_SINK"]
        env = dict(os.environ)
        if os.environ.get("BENCH_RECORDER_CONFIG"):
            env["PULSE_CLIENTCONFIG"] = os.environ["BENCH_RECORDER_CONFIG"]
        self.proc = subprocess.Popen(
            ["parec", f"--latency-msec={latency_ms}", f"--device={sink}.monitor", "--raw",
             "--format=s16le", f"--rate={RATE}", "--channels=2"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.data = bytearray()
        self.arrivals = []   # (monotonic time, frames recorded by then)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            if not chunk:
                return
            with self.lock:
                self.data += chunk
                self.arrivals.append((now, len(self.data) // FRAME_BYTES))

    def frames(self):
        with self.lock:
            return len(self.data) // FRAME_BYTES

    def wait_for_data(self, timeout=5.0):
        # parec's first data can come up to 2 s late; then let a few chunks
        # arrive so the clock tie has something to work with.
        end = time.monotonic() + timeout
        while self.frames() == 0:
            if time.monotonic() > end:
                raise RuntimeError("parec recorded nothing")
            time.sleep(0.01)
        time.sleep(0.3)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join()

    def mono(self, start=0, end=None):
        with self.lock:
            raw = bytes(self.data[start * FRAME_BYTES:(len(self.data) if end is None else end * FRAME_BYTES)])
        s = array.array("h")
        s.frombytes(raw[:len(raw) - len(raw) % FRAME_BYTES])
        if sys.byteorder != "little":
            s.byteswap()
        return [(a + b) >> 1 for a, b in zip(s[0::2], s[1::2])]

    def arrival_of(self, frame):
        """Monotonic time at which parec handed over `frame`."""
        with self.lock:
            return next((ta for ta, n in self.arrivals if n > frame), None)


def sound_segments(mono):
    """[(first, last)] frame ranges of sound, split at silences of MIN_SILENCE or more."""
    segments = []
    first = last = None
    for i, v in enumerate(mono):
        if v > LOUD or v < -LOUD:
            if first is None:
                first = i
            elif i - last > MIN_SILENCE:
                segments.append((first, last))
                first = i
            last = i
    if first is not None:
        segments.append((first, last))
    return segments


def pitch(mono, first, last):
    """Dominant frequency of a tone from its rising zero crossings, middle half only."""
    a = first + (last - first) // 4
    b = last - (last - first) // 4
    ups = [i for i in range(a + 1, b) if mono[i - 1] < 0 <= mono[i]]
    if len(ups) < 2:
        return 0.0
    return (len(ups) - 1) * RATE / (ups[-1] - ups[0])


def cpu_seconds(pid):
    """CPU time of all of pid's threads, from each one's schedstat (in ns): /proc/PID/stat
    counts in 10 ms ticks, too coarse for players that use half a percent of a core. A
    thread that ends inside a window takes its time with it; the players measured keep
    theirs while one track plays."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass    # a thread that ended meanwhile
    return total / 1e9


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])    # kB
    raise KeyError(key)


# Where a program's resident memory lies, by what mapped it: the groups of the
# memory table (bench/app/README.md), first match wins.
MEMORY_GROUPS = (
    ("fonts", ("libfreetype", "libharfbuzz", "libfontconfig", "libgraphite2", ".ttf", ".otf", "/fontconfig/")),
    ("network", ("libQt6Network", "libQt6HttpServer", "libQt6WebSockets", "libkrb5", "libgssapi", "libk5crypto",
                 "libproxy", "libcom_err", "libkeyutils", "libresolv", "libqrencode")),
    ("sound", ("pulse", "libsndfile", "libFLAC", "libvorbis", "libopus", "libogg", "libmp3lame", "libmpg123",
               "libout123", "/mpg123/", "libmpegdll", "libasound", "libasyncns", "libebur128")),
    ("tags", ("libtag",)),
    ("Qt", ("libQt6", "/qt6/plugins/", "libicu")),
    ("X and GL", ("libX", "libxcb", "libxkb", "libGL", "libEGL", "libOpenGL")),
    ("C and C++ runtime", ("libc.so", "libstdc++", "libm.so", "libgcc_s", "ld-linux", "libpthread")),
    ("heap, stacks", ("[heap]", "[stack]", "[anon]")),
)


def memory_groups(pid):
    """Resident KiB by group of mapping (MEMORY_GROUPS; the program's own file,
    everything else "other")."""
    out, name = {}, None
    exe = os.path.realpath(f"/proc/{pid}/exe")
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and len(head) >= 5 and ":" in head[3]:
                name = head[5] if len(head) > 5 else "[anon]"
            elif head[0] == "Rss:":
                group = "program" if name == exe else next(
                    (g for g, keys in MEMORY_GROUPS if any(k in name for k in keys)), "other")
                out[group] = out.get(group, 0) + int(head[1])
    return out


def wakeups(pid):
    """Context switches (voluntary and not) summed over all of pid's threads."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass    # a thread that ended meanwhile
    return total


class Program:
    """One started program, ended by its own pid."""

    def __init__(self, argv, cwd, log, env_set=None, env_drop=(), pass_fds=()):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        for k in env_drop:
            env.pop(k, None)
        env.update(env_set or {})
        self.log = open(log, "ab")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, pass_fds=pass_fds)
        self.pid = self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def wait_first_sound(rec, from_frame, timeout=5.0, prog=None):
    """Frame of the first loud sample at or after from_frame, polling as it records."""
    end = time.monotonic() + timeout
    checked = int(max(0, from_frame))
    while time.monotonic() < end:
        n = rec.frames()
        if n > checked:
            mono = rec.mono(checked, n)
            for i, v in enumerate(mono):
                if v > LOUD or v < -LOUD:
                    return checked + i
            checked = n
        if prog is not None and not prog.running():
            raise RuntimeError(f"program ended early (code {prog.proc.returncode})")
        time.sleep(0.02)
    return None


def launch_and_hear(argv, cwd, log, rec, env_set=None, env_drop=()):
    """Starts a program and returns (Program, first sound frame, start-up to first sound in ms)."""
    before = rec.frames()   # at most the frame of the launch: parec lags
    prog = Program(argv, cwd, log, env_set, env_drop)
    first = wait_first_sound(rec, before, prog=prog)
    if first is None:
        prog.stop()
        raise RuntimeError(f"no sound within 5 s from {argv[0]} in {cwd}")
    return prog, first, (rec.arrival_of(first) - prog.started) * 1000.0


def settle():
    # Let the previous stream leave the server and the instance lock go.
    time.sleep(0.5)


def measure_cpu(args, jubilo, one, log, window):
    track = os.path.join(one, sorted(os.listdir(one))[0])
    pulse_pid = os.environ.get("PULSE_PID")
    result = {}
    timer = os.path.join(os.path.dirname(jubilo), "bench_app_timer")
    for name, argv in (("jubilo", [jubilo]), ("mpg123", ["mpg123", "-q", "-o", "pulse", track]), ("timer", [timer])):
        if name == "timer":
            # Silent: only its CPU over the same window.
            prog = Program(argv, one, log)
            try:
                time.sleep(2.0)
                t0, c0 = time.monotonic(), cpu_seconds(prog.pid)
                time.sleep(window)
                t1, c1 = time.monotonic(), cpu_seconds(prog.pid)
            finally:
                prog.stop()
            result[name] = {"cpu": (c1 - c0) / (t1 - t0) * 100.0}
            continue
        rec = Recorder()
        try:
            rec.wait_for_data()
            prog, first, startup = launch_and_hear(argv, one, log, rec)
        finally:
            rec.stop()
        try:
            time.sleep(2.0)    # past start-up work: only playback is timed
            t0, c0 = time.monotonic(), cpu_seconds(prog.pid)
            s0 = cpu_seconds(pulse_pid) if pulse_pid else 0
            time.sleep(window)
            t1, c1 = time.monotonic(), cpu_seconds(prog.pid)
            s1 = cpu_seconds(pulse_pid) if pulse_pid else 0
            hwm = proc_status(prog.pid, "VmHWM")
            if not prog.running():
                raise RuntimeError(f"{name} ended inside the window")
            # Playback must not have stopped or stalled while we measured.
            heard = heard_after() / 100.0
        finally:
            prog.stop()
        secs = t1 - t0
        result[name] = {
            "cpu": (c1 - c0) / secs * 100.0,
            "server": (s1 - s0) / secs * 100.0 if pulse_pid else float("nan"),
            "heard": heard * 100.0,
            "startup": startup,
            "hwm": hwm / 1024.0,
        }
        settle()
    return result


def measure_gaps(args, jubilo, tones, log, seconds=8.0):
    rec = Recorder()
    try:
        rec.wait_for_data()
        prog, first, startup = launch_and_hear([jubilo], tones, log, rec)
        try:
            end = first + int(seconds * RATE)
            while rec.frames() < end and prog.running():
                time.sleep(0.05)
        finally:
            prog.stop()
        mono = rec.mono(first, end)
    finally:
        rec.stop()
    segments = sound_segments(mono)
    # The last one is usually cut by the end of the recording.
    whole = segments[:-1]
    gaps, tracks, joined = [], [], 0
    for (a, b), (c, _) in zip(whole, segments[1:]):
        gaps.append((c - b - 1) * 1000.0 / RATE)
    for a, b in whole:
        n = round((b - a + 1) / RATE / TONE_SECONDS)
        if n > 1:
            # Two tracks played with no silence between them at all.
            joined += n - 1
            gaps.extend([0.0] * (n - 1))
        tracks.append(((b - a + 1) * 1000.0 / RATE, pitch(mono, a, b)))
    if segments:
        # The last one, cut by the end of the recording, still holds every
        # track that followed the one before with no silence at all.
        a, b = segments[-1]
        n = int((b - a + 1) / RATE / TONE_SECONDS)
        joined += n
        gaps.extend([0.0] * n)
    settle()
    # The same start-up measure on the smallest client there is: paplay of a
    # WAV file. What it shows is the server's and the recorder's share.
    rec = Recorder()
    try:
        rec.wait_for_data()
        ref = os.path.join(os.path.dirname(tones), "ref")
        prog, _, floor = launch_and_hear(["paplay", os.path.join(ref, "tone.wav")], ref, log, rec)
        prog.proc.wait(5)
        prog.stop()
    finally:
        rec.stop()
    settle()
    return {"startup": startup, "gaps": gaps, "tracks": tracks, "joined": joined, "floor": floor}


def measure_rss(args, jubilo, many, log, after=5.0):
    rec = Recorder()
    try:
        rec.wait_for_data()
        prog, first, startup = launch_and_hear([jubilo], many, log, rec)
        try:
            time.sleep(after)
            if not prog.running():
                raise RuntimeError("jubilo ended while playing the 400-track folder")
            hwm = proc_status(prog.pid, "VmHWM")
            rss = proc_status(prog.pid, "VmRSS")
        finally:
            prog.stop()
    finally:
        rec.stop()
    settle()
    return {"startup": startup, "hwm": hwm / 1024.0, "rss": rss / 1024.0}


STATE_NAMES = {"pause": "paused", "stop": "stopped"}
PEERS = ("jubilo", "jubilo-window", "mpg123", "audacious-H", "mpv", "audacious", "qmmp", "cvlc")
# Not a player: an idle Qt loop ticking every 100 ms, as the jukebox's status
# update does, with no sound: the floor of what that tick can cost.
QT_TICK = "qt-tick"
EXEC_HELPER = "bench_app_exec"   # set from BIN_DIR
# Not a player either: a Qt Widgets program with a hidden label and a tray icon,
# no timer and no sound: the floor of a tray program's memory.
QT_FLOOR = "qt-floor"
IDLE = {QT_TICK: ("bench_app_timer", "100"), QT_FLOOR: ("bench_app_floor",)}


def peer_home(name, tag=""):
    """A private HOME per player, kept across rounds (a warm configuration)."""
    home = os.path.join(os.environ["BENCH_PEER_DIR"], "home-" + name + tag)
    if not os.path.isdir(home):
        os.makedirs(home)
        if name.startswith("audacious"):
            os.makedirs(os.path.join(home, ".config", "audacious"))
            with open(os.path.join(home, ".config", "audacious", "config"), "w") as f:
                f.write("[audacious]\noutput_plugin=pulse_audio\n")
        elif name == "qmmp":
            os.makedirs(os.path.join(home, ".config", "qmmp"))
            with open(os.path.join(home, ".config", "qmmp", "qmmprc"), "w") as f:
                f.write("[Output]\nCurrent_plugin=pulseaudio\n")
        elif name == "cvlc":
            os.chown(home, 65534, 65534)
    return home


def peer_launch(name, jubilo, what, tag=""):
    """(argv, cwd, env_set, env_drop) that play `what`: a file or a list of files, or a
    folder for jubilo and audacious."""
    home = peer_home(name, tag)
    env = {"HOME": home}
    drop = ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")
    if isinstance(what, list):
        folder = os.path.dirname(what[0])
        what = what if not name.startswith("jubilo") else folder
        files = what
    else:
        folder = what if os.path.isdir(what) else os.path.dirname(what)
        files = [what]
    if name in ("jubilo", "jubilo-window"):
        return [jubilo], folder, env, drop
    if name == "mpg123":
        return ["mpg123", "-q", "-o", "pulse", *files], folder, env, drop
    if name == "mpv":
        return (["mpv", "--no-config", "--no-video", "--ao=pulse", "--no-terminal", *files], folder, env,
                drop + ("DISPLAY",))
    if name == "audacious":
        return ["audacious", *files], folder, env, drop
    if name == "audacious-H":
        return ["audacious", "-H", *files], folder, env, drop + ("DISPLAY",)
    if name == "qmmp":
        return ["qmmp", *files], folder, env, drop
    if name == "cvlc":
        # VLC refuses to run as root. The server's second socket is in a
        # folder the unprivileged user may enter.
        peer = os.environ["BENCH_PEER_DIR"]
        env.update({"PULSE_SERVER": f"unix:{peer}/native", "PULSE_CLIENTCONFIG": f"{peer}/client.conf",
                    "XDG_RUNTIME_DIR": home})
        return (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 "cvlc", "-q", "--no-video", "--aout=pulse", "--play-and-exit", *files], folder, env,
                drop + ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"))
    raise ValueError(name)


def servers():
    """The sound server's processes and the X server's."""
    if os.environ.get("BENCH_SERVER_PIDS"):
        return [int(p) for p in os.environ["BENCH_SERVER_PIDS"].split()]
    return [int(os.environ[k]) for k in ("PULSE_PID", "XVFB_PID") if os.environ.get(k)]


def sample(pids):
    """(monotonic time, [cpu seconds], [wake-ups]) of each pid."""
    return time.monotonic(), [cpu_seconds(p) for p in pids], [wakeups(p) for p in pids]


def rates(a, b):
    """Per pid: (% of a core, wake-ups a second) between two samples."""
    secs = b[0] - a[0]
    return [((c1 - c0) / secs * 100.0, (w1 - w0) / secs) for c0, c1, w0, w1 in zip(a[1], b[1], a[2], b[2])]


def mpris(cmd):
    subprocess.run(["playerctl", "-p", "jubilo", cmd], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=5)


def raise_jubilo():
    """Shows jubilo's window (MPRIS Raise), as a click on its tray icon does."""
    subprocess.run(["dbus-send", "--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.jubilo",
                    "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Raise"], check=True, timeout=5)


def rotated(names, rnd):
    """The players in another order each round, so none always goes first."""
    k = (rnd - 1) % len(names)
    return names[k:] + names[:k]


def client_configs(wanted=("defaults", "shm off")):
    """[(label, client.conf)] of the sound-server settings to measure under."""
    out = []
    for label, key in (("defaults", "BENCH_CLIENT_DEFAULT"), ("shm off", "BENCH_CLIENT_NOSHM")):
        if label in wanted and os.environ.get(key):
            out.append((label, os.environ[key]))
    return out or [("as set", os.environ.get("PULSE_CLIENTCONFIG", ""))]


def measure_peers(args, jubilo, folders, log, window, names, rnd=1):
    """Each player on the same file and sink: CPU, wake-ups and memory while playing, with
    the sound and X servers' share; jubilo also paused and stopped. Once per file (a folder
    holding one track) and client setting, the players in a rotated order. The programs
    that play nothing are measured once, under the first file."""
    result = {}
    for k, folder in enumerate(folders):
        for label, conf in client_configs(args.clients):
            playing = [n for n in rotated(names, rnd) if k == 0 or n not in IDLE]
            for name, r in measure_peers_once(args, jubilo, folder, log, window, playing, conf).items():
                result[(os.path.basename(folder), label, name)] = r
    return result


def heard_after(seconds=1.0):
    """Share of 100 ms blocks that held sound over `seconds` recorded now: a recorder
    only outside the measuring window, since one on the monitor wakes the sink and the
    players with it."""
    rec = Recorder(PACED_LATENCY_MS)
    try:
        rec.wait_for_data()
        start = rec.frames()
        while rec.frames() < start + int(seconds * RATE):
            time.sleep(0.05)
        mono = rec.mono(start, start + int(seconds * RATE))
    finally:
        rec.stop()
    block = RATE // 10
    blocks = [mono[i:i + block] for i in range(0, len(mono) - block + 1, block)]
    return sum(1 for b in blocks if max(b) > LOUD) / max(1, len(blocks)) * 100.0


def measure_peers_once(args, jubilo, one, log, window, names, conf):
    track = os.path.join(one, sorted(os.listdir(one))[0])
    result = {}
    for name in names:
        if name in IDLE:
            result[name] = measure_idle(jubilo, log, window, IDLE[name])
            settle()
            continue
        argv, cwd, env, drop = peer_launch(name, jubilo, one if name.startswith("jubilo") else track)
        if conf:
            env = dict(env, PULSE_CLIENTCONFIG=conf)
        r = {}
        rec = Recorder(PACED_LATENCY_MS)
        try:
            rec.wait_for_data()
            prog, first, r["startup"] = launch_and_hear(argv, cwd, log, rec, env, drop)
        finally:
            rec.stop()
        try:
            if name == "jubilo-window":
                time.sleep(0.5)
                raise_jubilo()
            time.sleep(2.0)
            pids = [prog.pid] + servers()
            a = sample(pids)
            time.sleep(window)
            b = sample(pids)
            r.update(window_figures(prog.pid, a, b))
            if not prog.running():
                raise RuntimeError(f"{name} ended inside the window")
            r["heard"] = heard_after()
            if name == "jubilo" and args.states:
                idle = min(window, 10.0)
                for state in ("pause", "stop"):
                    if state == "stop":
                        # The jukebox's Stop acts on a playing track only.
                        mpris("play")
                        time.sleep(0.5)
                    mpris(state)
                    time.sleep(1.0)
                    status = subprocess.run(["playerctl", "-p", "jubilo", "status"], capture_output=True,
                                            text=True, timeout=5).stdout.strip()
                    if status != {"pause": "Paused", "stop": "Stopped"}[state]:
                        raise RuntimeError(f"jubilo reports {status!r} after {state}")
                    a = sample(pids)
                    time.sleep(idle)
                    (c, w), *srv = rates(a, sample(pids))
                    r[state] = (c, w, sum(x for _, x in srv))
        finally:
            prog.stop()
        result[name] = r
        settle()
    return result


def window_figures(pid, a, b):
    """A program's memory now, and its CPU and wake-ups with the servers' between two
    samples of [pid] + servers()."""
    (cpu, wake), *srv = rates(a, b)
    return {"hwm": proc_status(pid, "VmHWM") / 1024.0, "rss": proc_status(pid, "VmRSS") / 1024.0,
            "memory": memory_groups(pid), "cpu": cpu, "wake": wake, "srv_cpu": sum(c for c, _ in srv), "srv_wake": sum(w for _, w in srv)}


def measure_idle(jubilo, log, window, argv):
    prog = Program([os.path.join(os.path.dirname(jubilo), argv[0]), *argv[1:]], os.path.dirname(jubilo), log)
    try:
        time.sleep(2.0)
        pids = [prog.pid] + servers()
        a = sample(pids)
        time.sleep(window)
        b = sample(pids)
        r = dict(window_figures(prog.pid, a, b), heard=0.0)
    finally:
        prog.stop()
    return r


def measure_peer_gaps(args, jubilo, tones, log, names, rnd):
    """Each player on the three tones: the silent runs between them (0 ms where two
    follow each other with no silence of 1 ms or more). A fresh HOME each time, so no
    player adds the files to a playlist it kept."""
    files = [os.path.join(tones, f) for f in sorted(os.listdir(tones))]
    out = {}
    for name in names:
        argv, cwd, env, drop = peer_launch(name, jubilo, files, f"-gaps{rnd}")
        rec = Recorder()
        try:
            rec.wait_for_data()
            prog, first, _ = launch_and_hear(argv, cwd, log, rec, env, drop)
            try:
                end = first + int((3 * TONE_SECONDS + 0.5) * RATE)
                while rec.frames() < end and prog.running():
                    time.sleep(0.05)
                time.sleep(0.1)
            finally:
                prog.stop()
            mono = rec.mono(first, min(end, rec.frames()))
        finally:
            rec.stop()
        segments = sound_segments(mono)
        gaps, heard = [], 0
        for i, (a, b) in enumerate(segments):
            n = max(1, round((b - a + 1) / RATE / TONE_SECONDS))
            heard += n
            gaps.extend([0.0] * (n - 1))
            if i + 1 < len(segments):
                gaps.append((segments[i + 1][0] - b - 1) * 1000.0 / RATE)
        # In order of play; only the changes from the first tone to the third
        # count, as jubilo goes on where the others end.
        out[name] = {"gaps": gaps[:2], "tracks": heard, "raw": gaps}
        settle()
    return out


EXACT_PEERS = ("jubilo", "mpg123", "mpv", "audacious-H", "audacious")
_decoded = {}


def decoded(path):
    """The frames libmpg123 decodes from path, gapless (mpg123 -w), as s16le stereo bytes."""
    if path not in _decoded:
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "d.wav")
            subprocess.run(["mpg123", "-q", "-w", out, path], check=True)
            with wave.open(out) as w:
                _decoded[path] = w.readframes(w.getnframes())
    return _decoded[path]


def find_frames(recording, track, at, after=0, key_frames=32):
    """Recording frame where track's frame 0 would be, found from key_frames exact frames at
    track frame `at`, searching from recording frame `after` + at (the tracks carry noise,
    so a short run is unique); None if not heard."""
    key = track[at * FRAME_BYTES:(at + key_frames) * FRAME_BYTES]
    i = recording.find(key, max(0, after + at) * FRAME_BYTES)
    while i >= 0 and i % FRAME_BYTES:
        i = recording.find(key, i + 1)
    return None if i < 0 else i // FRAME_BYTES - at


def differing(recording, r0, track, t0, n):
    """Frames of track[t0:t0+n] not heard exactly at recording[r0:r0+n]."""
    a = recording[r0 * FRAME_BYTES:(r0 + n) * FRAME_BYTES]
    b = track[t0 * FRAME_BYTES:(t0 + n) * FRAME_BYTES]
    if len(a) < len(b):
        return n
    return sum(1 for i in range(0, len(b), FRAME_BYTES) if a[i:i + FRAME_BYTES] != b[i:i + FRAME_BYTES])


def trace_changes(recording, tracks):
    """Each change from one track to the next in the order heard (any order, repeats
    too), traced sample by sample: where each track's frame 0 lies in the recording (found
    from its middle), the frames of the outgoing track's last 100 ms and the incoming one's
    first 100 ms not heard exactly, and the frames between the two that belong to neither."""
    edge = RATE // 10
    lengths = [len(t) // FRAME_BYTES for t in tracks]

    def next_start(after):
        found = [(find_frames(recording, t, n // 2, after), k) for k, (t, n) in enumerate(zip(tracks, lengths))]
        found = [(b, k) for b, k in found if b is not None]
        return min(found) if found else (None, None)

    a, k = next_start(-max(lengths))
    changes = []
    while a is not None:
        end = a + lengths[k]   # where the next track should begin
        if end + edge > len(recording) // FRAME_BYTES:
            break
        b, nk = next_start(a + 1)
        if b is None:
            break   # the last track heard
        n = lengths[k]
        tail = min(edge, max(0, b - (end - edge)))   # the outgoing end heard before the next began
        lost = max(0, end - b) + differing(recording, end - edge, tracks[k], n - edge, tail)
        lost += differing(recording, b, tracks[nk], 0, edge)
        changes.append({"found": True, "lost": lost, "added": max(0, b - end), "tracks": (k, nk)})
        a, k = b, nk
    return changes


def change_text(c):
    if not c.get("found"):
        return "not found"
    if c["lost"] == 0 and c["added"] == 0:
        return "exact"
    return f"{c['lost']} lost/{c['added']} added"


def measure_exact_gaps(args, jubilo, marked, log, names, rnd):
    """Each player on the marked tones (a constant 440 Hz with a noise mark of each track's
    own): every change traced sample by sample against what libmpg123 decodes."""
    files = [os.path.join(marked, f) for f in sorted(os.listdir(marked))]
    tracks = [decoded(f) for f in files]
    seconds = sum(len(t) for t in tracks) / FRAME_BYTES / RATE
    out = {}
    for name in names:
        argv, cwd, env, drop = peer_launch(name, jubilo, files, f"-exact{rnd}")
        rec = Recorder(PACED_LATENCY_MS)
        try:
            rec.wait_for_data()
            prog, first, _ = launch_and_hear(argv, cwd, log, rec, env, drop)
            try:
                end = first + int((seconds + 0.5) * RATE)
                while rec.frames() < end and prog.running():
                    time.sleep(0.05)
                time.sleep(0.3)
            finally:
                prog.stop()
            with rec.lock:
                recording = bytes(rec.data[first * FRAME_BYTES:])
        finally:
            rec.stop()
        out[name] = trace_changes(recording, tracks)
        settle()
    return out


def measure_changes(args, jubilo, many, log, changes=200):
    """RSS before and after `changes` MPRIS Next calls on the 400-track folder."""
    argv, cwd, env, drop = peer_launch("jubilo", jubilo, many)
    rec = Recorder()
    try:
        rec.wait_for_data()
        prog, _, _ = launch_and_hear(argv, cwd, log, rec, env, drop)
        try:
            time.sleep(2.0)
            before = proc_status(prog.pid, "VmRSS") / 1024.0
            shm0 = proc_status(prog.pid, "RssShmem") / 1024.0
            for _ in range(changes):
                mpris("next")
                time.sleep(0.05)
            time.sleep(2.0)
            after = proc_status(prog.pid, "VmRSS") / 1024.0
            shm1 = proc_status(prog.pid, "RssShmem") / 1024.0
            hwm = proc_status(prog.pid, "VmHWM") / 1024.0
            title = subprocess.run(["playerctl", "-p", "jubilo", "metadata", "xesam:title"],
                                   capture_output=True, text=True, timeout=5).stdout.strip()
            if not prog.running():
                raise RuntimeError("jubilo ended during the track changes")
        finally:
            prog.stop()
    finally:
        rec.stop()
    settle()
    return {"before": before, "after": after, "hwm": hwm, "title": title, "shm": (shm0, shm1)}


STARTUP_PLAYERS = ("jubilo", "jubilo-arg", "audacious", "audacious-H", "paplay")
STARTUP_NAMES = {"jubilo": "jubilo, started in the folder", "jubilo-arg": "jubilo, given the folder",
                 "audacious": "audacious (window)", "audacious-H": "`audacious -H`", "paplay": "`paplay` of a WAV"}
STARTUP_LATENCY_MS = 2   # the recorder's fragment, which also sets the null sink's render step


def exec_stamped(argv, cwd, log, env_set=None, env_drop=()):
    """Starts argv through bench_app_exec and returns (Program, monotonic time of its exec)."""
    r, w = os.pipe()
    prog = Program([EXEC_HELPER, str(w), *argv], cwd, log, env_set, env_drop, pass_fds=(w,))
    os.close(w)
    with os.fdopen(r) as f:
        line = f.readline()
    if not line:
        prog.stop()
        raise RuntimeError(f"{argv[0]} did not start")
    return prog, int(line) / 1e9


def first_sound_after(rec, frame):
    """First recorded frame at or after `frame` with any sample not 0, or None."""
    with rec.lock:
        raw = bytes(rec.data[frame * FRAME_BYTES:])
    i = len(raw) - len(raw.lstrip(b"\0"))
    return None if i == len(raw) else frame + i // FRAME_BYTES


def startup_launch(name, jubilo, folder, ref):
    """(argv, cwd, env_set, env_drop) for the start-up measure: the audacious players get the
    folder as their argument, as the desktop's "Open with" does; jubilo is started in it
    (`jubilo-arg`: given it); paplay plays the reference WAV."""
    if name == "paplay":
        return ["paplay", ref], os.path.dirname(ref), {}, ()
    if name == "jubilo-arg":
        argv, cwd, env, drop = peer_launch("jubilo", jubilo, folder, "-startup")
        return argv + [folder], os.path.dirname(folder), env, drop
    return peer_launch(name, jubilo, folder, "-startup")


def startup_once(name, jubilo, folder, ref, log, timeout=5.0):
    """Exec to the first sample not 0 on the sink's monitor, in ms. The frame is placed on
    the monotonic clock from the recording's own pace: the null sink renders in real time,
    so the lowest (arrival - frames / rate) over the chunks is when a frame leaves the
    sink, free of the recorder's fragment and of this process's wake-up delays."""
    argv, cwd, env, drop = startup_launch(name, jubilo, folder, ref)
    env = dict(env, PULSE_CLIENTCONFIG=os.environ.get("BENCH_CLIENT_DEFAULT", ""))
    rec = Recorder(STARTUP_LATENCY_MS)
    try:
        rec.wait_for_data()
        before = rec.frames()
        prog, t_exec = exec_stamped(argv, cwd, log, env, drop)
        try:
            first, end = None, time.monotonic() + timeout
            while first is None and time.monotonic() < end:
                # Asleep while the program starts: a driver polling on the
                # same cores would take CPU from it.
                time.sleep(0.25)
                first = first_sound_after(rec, before)
            time.sleep(0.1)   # a few chunks past the first sound for the clock
        finally:
            prog.stop()
        if first is None:
            raise RuntimeError(f"no sound within {timeout:.0f} s from {name} on {folder}")
        with rec.lock:
            offset = min(t - n / RATE for t, n in rec.arrivals if n > before)
    finally:
        rec.stop()
    return (offset + first / RATE - t_exec) * 1000.0


def measure_startup(args, jubilo, folders, ref, log, names, rnd=1):
    """Start-up to first sound for each player and folder, in another order each round."""
    out = {}
    for label, folder in folders:
        for name in rotated(names, rnd):
            out[(label, name)] = startup_once(name, jubilo, folder, ref, log)
            settle()
    return out


def warm_up(jubilo, folders, ref, log, names):
    """One start of each not counted: its configuration made and its files in the page
    cache, as for a user's second start."""
    for _, folder in folders:
        for name in names:
            startup_once(name, jubilo, folder, ref, log)
            settle()


def peer_ratio(p, key, to):
    """A player's CPU over `to`'s under the same file and client setting, or None."""
    other = p.get((key[0], key[1], to), {}).get("cpu")
    return p[key]["cpu"] / other if other else None


def print_peer_round(r, p):
    for key, v in p.items():
        f, label, n = key
        extra = "".join(f", {STATE_NAMES[st]} {v[st][0]:.2f} % {v[st][1]:.1f}/s (servers {v[st][2]:.1f}/s)"
                        for st in ("pause", "stop") if st in v)
        ratios = "".join(f", x{x:.2f} {to}" for to in ("mpg123", "audacious-H")
                         if (x := peer_ratio(p, key, to)) is not None)
        print(f"round {r} peers ({f}, {label}): {n} {v['cpu']:.2f} %{ratios}, "
              f"{v['wake']:.1f} wake-ups/s, servers {v['srv_cpu']:.2f} % {v['srv_wake']:.0f}/s, "
              f"VmRSS {v['rss']:.1f} MiB (HWM {v['hwm']:.1f}), heard {v['heard']:.0f} %{extra}", flush=True)


def print_peer_table(args, peers):
    print()
    print(f"Players, medians of {len(peers)} rounds (ranges in brackets; {args.window:.0f} s window with no "
          f"recorder, order rotated each round):")
    print()
    print("| File | Client settings | Player | CPU | x mpg123 | x audacious -H | Wake-ups/s | Servers' CPU "
          "| Servers' wake-ups/s | VmRSS | Heard |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")

    def cell(values, fmt, unit=""):
        return f"{fmt.format(med(values))}{unit} ({span(values, fmt)})" if values else "-"

    for key in peers[0]:
        rs = [p[key] for p in peers if key in p]
        ratio = {to: [x for p in peers if key in p and (x := peer_ratio(p, key, to)) is not None]
                 for to in ("mpg123", "audacious-H")}
        print(f"| {key[0]} | {key[1]} | {key[2]} | {cell([x['cpu'] for x in rs], '{:.2f}', ' %')} "
              f"| {cell(ratio['mpg123'], '{:.2f}')} | {cell(ratio['audacious-H'], '{:.2f}')} "
              f"| {cell([x['wake'] for x in rs], '{:.0f}')} | {med([x['srv_cpu'] for x in rs]):.2f} % "
              f"| {med([x['srv_wake'] for x in rs]):.0f} | {cell([x['rss'] for x in rs], '{:.1f}', ' MiB')} "
              f"| {min(x['heard'] for x in rs):.0f} % |")
        for st in ("pause", "stop"):
            if st in rs[0]:
                v = [x[st] for x in rs]
                print(f"| {key[0]} | {key[1]} | {key[2]} {STATE_NAMES[st]} | {med([x[0] for x in v]):.2f} % | | "
                      f"| {med([x[1] for x in v]):.0f} | | {med([x[2] for x in v]):.0f} | | |")


def print_memory_table(peers):
    """Each program's resident memory by what mapped it, medians over the rounds, with
    the first file and client setting measured."""
    first = next(iter(peers[0]))
    keys = [k for k in peers[0] if k[0] == first[0] and k[1] == first[1]]
    groups = ["program"] + [g for g, _ in MEMORY_GROUPS] + ["other"]
    print()
    print(f"Resident memory by what mapped it, MiB, medians ({first[0]}, {first[1]}; from /proc/PID/smaps):")
    print()
    print("| Player | " + " | ".join(groups) + " | VmRSS |")
    print("|---|" + "---|" * (len(groups) + 1))
    for key in keys:
        rs = [p[key] for p in peers if key in p and "memory" in p[key]]
        if not rs:
            continue
        cells = [f"{med([x['memory'].get(g, 0) / 1024.0 for x in rs]):.1f}" for g in groups]
        print(f"| {key[2]} | " + " | ".join(cells) + f" | {med([x['rss'] for x in rs]):.1f} |")


def med(values):
    return statistics.median(values) if values else float("nan")


def span(values, fmt):
    if not values:
        return "-"
    return f"{fmt.format(min(values))} to {fmt.format(max(values))}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("audio")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--window", type=float, default=30.0)
    ap.add_argument("--only", default="cpu,gap,rss")
    ap.add_argument("--log", default=None)
    ap.add_argument("--changes", type=int, default=200)
    ap.add_argument("--peers", default=",".join(PEERS))
    ap.add_argument("--startup-players", default=",".join(STARTUP_PLAYERS))
    ap.add_argument("--files", default="one",
                    help="peers: folders of AUDIO_DIR holding one track each (one: a tone at 128 kbit/s, "
                         "music: tones and noise at 192 kbit/s)")
    ap.add_argument("--clients", default="defaults,shm off",
                    help="peers: client settings to measure under (defaults, shm off)")
    ap.add_argument("--no-states", dest="states", action="store_false",
                    help="peers: leave out jubilo paused and stopped")
    args = ap.parse_args()
    jubilo = os.path.join(args.bin, "jubilo")
    global EXEC_HELPER
    EXEC_HELPER = os.path.join(args.bin, "bench_app_exec")
    one, tones, many = (os.path.join(args.audio, d) for d in ("one", "tones", "many"))
    log = args.log or os.path.join(args.audio, "programs.log")
    only = set(args.only.split(","))

    names = args.peers.split(",")
    demo = os.path.join(os.path.dirname(args.bin), "demo-tunes")
    cpu, gaps, rss, peers, changes, starts, peergaps, exact = [], [], [], [], [], [], [], []
    marked = os.path.join(args.audio, "marked")
    startup_folders = (("12", demo), ("400", many))
    startup_names = args.startup_players.split(",")
    ref = os.path.join(args.audio, "ref", "tone.wav")
    for r in range(1, args.rounds + 1):
        if "cpu" in only:
            c = measure_cpu(args, jubilo, one, log, args.window)
            cpu.append(c)
            j, m = c["jubilo"], c["mpg123"]
            print(f"round {r} cpu: jubilo {j['cpu']:.2f} % (server {j['server']:.2f} %, heard {j['heard']:.0f} %), "
                  f"mpg123 {m['cpu']:.2f} % (server {m['server']:.2f} %, heard {m['heard']:.0f} %), "
                  f"ratio {j['cpu'] / m['cpu'] if m['cpu'] else float('inf'):.2f}; "
                  f"start-up jubilo {j['startup']:.0f} ms, mpg123 {m['startup']:.0f} ms; "
                  f"one-track VmHWM {j['hwm']:.1f} MiB; bare 1 ms Qt timer {c['timer']['cpu']:.2f} %", flush=True)
        if "gap" in only:
            g = measure_gaps(args, jubilo, tones, log)
            gaps.append(g)
            heard = ", ".join(f"{ms:.0f} ms@{hz:.0f} Hz" for ms, hz in g["tracks"])
            print(f"round {r} gap: start-up {g['startup']:.0f} ms (paplay {g['floor']:.0f} ms); gaps "
                  f"{', '.join(f'{x:.1f}' for x in g['gaps'])} ms; tracks heard: {heard}", flush=True)
        if "rss" in only:
            s = measure_rss(args, jubilo, many, log)
            rss.append(s)
            print(f"round {r} rss: 400 tracks, start-up {s['startup']:.0f} ms, VmHWM {s['hwm']:.1f} MiB, "
                  f"VmRSS {s['rss']:.1f} MiB", flush=True)

        if "peers" in only:
            folders = [os.path.join(args.audio, f) for f in args.files.split(",")]
            p = measure_peers(args, jubilo, folders, log, args.window, names, r)
            peers.append(p)
            print_peer_round(r, p)
        if "exactgaps" in only:
            g = measure_exact_gaps(args, jubilo, marked, log, [n for n in rotated(names, r) if n in EXACT_PEERS], r)
            exact.append(g)
            for n, v in g.items():
                print(f"round {r} exactgaps: {n} " + ", ".join(change_text(c) for c in v), flush=True)
        if "peergaps" in only:
            g = measure_peer_gaps(args, jubilo, tones, log, [n for n in names if n not in IDLE], r)
            peergaps.append(g)
            print(f"round {r} gaps: " + "; ".join(
                f"{n} {', '.join(f'{x:.1f}' for x in v['raw'])} ms ({v['tracks']} tones heard)" for n, v in g.items()),
                flush=True)
        if "changes" in only:
            c = measure_changes(args, jubilo, many, log, args.changes)
            changes.append(c)
            print(f"round {r} changes: VmRSS {c['before']:.1f} -> {c['after']:.1f} MiB after {args.changes} Next "
                  f"(HWM {c['hwm']:.1f}; shared memory {c['shm'][0]:.1f} -> {c['shm'][1]:.1f}), now playing {c['title']!r}", flush=True)
        if "startup" in only:
            if r == 1:
                warm_up(jubilo, startup_folders, ref, log, startup_names)
            st = measure_startup(args, jubilo, startup_folders, ref, log, startup_names, r)
            starts.append(st)
            for label, _ in startup_folders:
                print(f"round {r} start-up, {label} tracks: "
                      + ", ".join(f"{n} {st[(label, n)]:.1f} ms" for n in rotated(startup_names, r)), flush=True)

    if peers:
        print_peer_table(args, peers)
        print_memory_table(peers)
    if exact:
        print()
        print(f"Track changes traced sample by sample ({args.rounds} rounds):")
        print()
        print("| Player | Changes | Sample-exact | Samples lost (median, range) | Samples added (median, range) |")
        print("|---|---|---|---|---|")
        for n in exact[0]:
            cs = [c for g in exact for c in g[n] if c.get("found")]
            lost = [c["lost"] for c in cs]
            added = [c["added"] for c in cs]
            missing = sum(1 for g in exact for c in g[n] if not c.get("found"))
            print(f"| {n} | {len(cs)}{f' (+{missing} not found)' if missing else ''} "
                  f"| {sum(1 for c in cs if c['lost'] == 0 and c['added'] == 0)} "
                  f"| {med(lost):.0f} ({span(lost, '{:.0f}')}) | {med(added):.0f} ({span(added, '{:.0f}')}) |")
    if peergaps:
        print()
        for n in peergaps[0]:
            v = [x for g in peergaps for x in g[n]["gaps"]]
            print(f"Gap between tracks, {n}: median {med(v):.1f} ms ({span(v, '{:.1f}')} ms, {len(v)} changes)")
    if changes:
        d = [c["after"] - c["before"] for c in changes]
        print()
        print(f"VmRSS growth over {args.changes} track changes: median {med(d):+.2f} MiB ({span(d, '{:+.2f}')}), "
              f"before {med([c['before'] for c in changes]):.1f} MiB")
    if starts:
        print()
        print(f"Start-up, exec to the first sound on the sink, medians of {args.rounds} rounds (ranges), "
              f"the players in a rotated order, recorder at {STARTUP_LATENCY_MS} ms:")
        print()
        labels = [label for label, _ in startup_folders]
        print("| Player | " + " | ".join(f"{label} tracks" for label in labels) + " |")
        print("|---|" + "---|" * len(labels))
        for n in startup_names:
            cells = []
            for label in labels:
                v = [st[(label, n)] for st in starts]
                cells.append(f"{med(v):.1f} ms ({span(v, '{:.1f}')})")
            print(f"| {STARTUP_NAMES.get(n, n)} | " + " | ".join(cells) + " |")
        if "jubilo" in startup_names and "audacious" in startup_names:
            print()
            for label in labels:
                d = [st[(label, "jubilo")] - st[(label, "audacious")] for st in starts]
                wins = sum(1 for x in d if x < 0)
                print(f"jubilo against the audacious window, {label} tracks: {med(d):+.1f} ms by the median of "
                      f"the rounds' differences, faster in {wins} of {len(d)} rounds")

    if not (cpu or gaps or rss):
        return
    print()
    print(f"Medians of {args.rounds} rounds:")
    print()
    print("| Measure | Median | Range | Goal |")
    print("|---|---|---|---|")
    if cpu:
        jc = [c["jubilo"]["cpu"] for c in cpu]
        mc = [c["mpg123"]["cpu"] for c in cpu]
        ratio = [c["jubilo"]["cpu"] / c["mpg123"]["cpu"] for c in cpu if c["mpg123"]["cpu"] > 0]
        js = [c["jubilo"]["server"] for c in cpu]
        ms = [c["mpg123"]["server"] for c in cpu]
        print(f"| CPU, jubilo playing ({args.window:.0f} s) | {med(jc):.2f} % | {span(jc, '{:.2f}')} % | <= 1 % |")
        print(f"| CPU, mpg123 -q -o pulse, same file | {med(mc):.2f} % | {span(mc, '{:.2f}')} % | |")
        print(f"| CPU ratio jubilo / mpg123 | {med(ratio):.2f} | {span(ratio, '{:.2f}')} | <= 2 |")
        tc = [c["timer"]["cpu"] for c in cpu]
        print(f"| CPU, bare Qt loop with a 1 ms timer | {med(tc):.2f} % | {span(tc, '{:.2f}')} % | |")
        print(f"| PulseAudio server CPU, jubilo / mpg123 | {med(js):.2f} / {med(ms):.2f} % | | |")
        print(f"| Peak RSS, one track | {med([c['jubilo']['hwm'] for c in cpu]):.1f} MiB | | |")
    if gaps:
        all_gaps = [x for g in gaps for x in g["gaps"]]
        su = [g["startup"] for g in gaps]
        print(f"| Gap between tracks ({len(all_gaps)} transitions) | {med(all_gaps):.1f} ms "
              f"| {span(all_gaps, '{:.1f}')} ms | < 150 ms |")
        fl = [g["floor"] for g in gaps]
        print(f"| Start-up to first sound, 3 tracks | {med(su):.0f} ms | {span(su, '{:.0f}')} ms | < 300 ms |")
        print(f"| Same measure, paplay of a WAV (floor) | {med(fl):.0f} ms | {span(fl, '{:.0f}')} ms | |")
    if rss:
        su = [s["startup"] for s in rss]
        hw = [s["hwm"] for s in rss]
        print(f"| Start-up to first sound, 400 tracks | {med(su):.0f} ms | {span(su, '{:.0f}')} ms | < 300 ms |")
        print(f"| Peak RSS (VmHWM), 400 tracks | {med(hw):.1f} MiB | {span(hw, '{:.1f}')} MiB | < 50 MB |")


if __name__ == "__main__":
    main()
