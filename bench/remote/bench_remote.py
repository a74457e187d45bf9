#!/usr/bin/env python3
"""The phone remote's figures (run.sh starts the session): BIN MUSIC SECONDS [SEED].

The jukebox runs with --remote=127.0.0.1:0 and --avoid-recent (so a skip
always brings another track); remote_clients plays the phones."""
import os
import re
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise KeyError("VmRSS")


def wakeups(pid):
    """Context switches (voluntary and not) of each of pid's threads."""
    counts = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                counts[tid] = sum(int(line.split()[1]) for line in f
                                  if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
        except FileNotFoundError:
            pass    # a thread that ended meanwhile
    return counts


def window(pid, seconds):
    """CPU (% of a core) and wake-ups a second of pid over seconds; a thread
    started meanwhile counts whole, one that ended is not counted."""
    t0, w0, s0 = ticks(pid), wakeups(pid), time.monotonic()
    time.sleep(seconds)
    t1, w1, s1 = ticks(pid), wakeups(pid), time.monotonic()
    switches = sum(n - w0.get(tid, 0) for tid, n in w1.items())
    return 100.0 * (t1 - t0) / TICK / (s1 - s0), switches / (s1 - s0)


def start_jukebox(binary, music, runtime, log):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    process = subprocess.Popen([os.path.join(binary, "jubilo"), "--remote=127.0.0.1:0", "--avoid-recent", music],
                               stdout=subprocess.PIPE, stderr=log, env=env, text=True)
    url = pin = None
    while not (url and pin):
        line = process.stdout.readline()
        if not line:
            sys.exit("jubilo ended before its remote listened")
        if m := re.match(r"remote: (http://127\.0\.0\.1:\d+/)$", line.strip()):
            url = m.group(1)
        elif m := re.match(r"remote: host PIN (\d+)$", line.strip()):
            pin = m.group(1)
    return process, url, pin


def clients(binary, url, pin, *args, **kw):
    return subprocess.Popen([os.path.join(binary, "remote_clients"), url, pin, *map(str, args)],
                            stdout=subprocess.PIPE, text=True, **kw)


def fresh_track(binary, url, pin):
    """The host skips, so a whole 40 s track lies ahead of the next window."""
    subprocess.run([os.path.join(binary, "remote_clients"), url, pin, "latency", "1", "1"],
                   check=True, stdout=subprocess.DEVNULL, timeout=30)
    time.sleep(3)


def stop(process):
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main(binary, music, seconds, seed="1"):
    # Each window lies within one 40 s track, after a skip and 3 s to settle.
    seconds = min(int(seconds), 30)
    work = tempfile.mkdtemp(prefix="jubilo-bench-remote-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    log = open(os.path.join(work, "jubilo.log"), "w")

    # mpg123 on the same track: the wake-up floor.
    track = os.path.join(music, sorted(os.listdir(music))[0])
    mpg = subprocess.Popen(["mpg123", "-q", track], stderr=subprocess.DEVNULL)
    time.sleep(2)
    mpg_cpu, mpg_wake = window(mpg.pid, seconds)
    stop(mpg)

    jukebox, url, pin = start_jukebox(binary, music, runtime, log)
    try:
        time.sleep(2)
        fresh_track(binary, url, pin)
        cpu0, wake0 = window(jukebox.pid, seconds)
        rss0 = rss_kib(jukebox.pid)

        idle = clients(binary, url, pin, "idle", 300, seconds + 30)
        if idle.stdout.readline().strip() != "ready":
            sys.exit("the 300 pages did not connect")
        fresh_track(binary, url, pin)
        cpu1, wake1 = window(jukebox.pid, seconds)
        rss1 = rss_kib(jukebox.pid)
        stop(idle)
        time.sleep(2)

        print(f"mpg123 playing:             {mpg_cpu:5.2f} % CPU, {mpg_wake:6.1f} wake-ups/s")
        print(f"jubilo playing, no pages:   {cpu0:5.2f} % CPU, {wake0:6.1f} wake-ups/s, VmRSS {rss0 / 1024:.1f} MiB")
        print(f"jubilo playing, 300 idle:   {cpu1:5.2f} % CPU, {wake1:6.1f} wake-ups/s, VmRSS {rss1 / 1024:.1f} MiB")
        print(f"memory per connected page:  {(rss1 - rss0) / 300:.1f} KiB")

        # Skips 300 to 500 ms apart at random, seeded: each lands anywhere
        # in the output's cycle of writes.
        latency = clients(binary, url, pin, "latency", 300, 100, seed)
        out, _ = latency.communicate(timeout=300)
        print(out.strip().splitlines()[-1] if latency.returncode == 0 else "latency: FAILED\n" + out)

        # MPRIS Next, no page connected, skips spaced the same way.
        mpris = subprocess.run([os.path.join(binary, "remote_clients"), "mpris", "100", str(seed)],
                               stdout=subprocess.PIPE, text=True, timeout=300)
        print(mpris.stdout.strip() if mpris.returncode == 0 else "mpris: FAILED\n" + mpris.stdout)

        queue = clients(binary, url, pin, "queue", 50)
        out, _ = queue.communicate(timeout=120)
        print(out.strip() if queue.returncode == 0 else "queue: FAILED\n" + out)
        return 0 if latency.returncode == 0 and queue.returncode == 0 and mpris.returncode == 0 else 1
    finally:
        stop(jukebox)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
