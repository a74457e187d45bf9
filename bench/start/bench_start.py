#!/usr/bin/env python3
"""bench_start.py BIN_DIR FOLDER... [--rounds N] [--log FILE]: the CPU the
jukebox spends from its start to its event loop, started in each folder and
with it as an argument, and how often it opens the folder on the way.

The event loop is seen from outside: the running copy takes what a later
copy hands it (one frame on its single-instance socket) only from its event
loop, and hangs up once it has read it. It is killed the moment it hangs
up, and its CPU is what the kernel counts for it (all threads, in
microseconds) when it is reaped."""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import tempfile
import time


class Start:
    """One jubilo started with a private runtime folder (its instance lock
    and socket) and an empty home (no music folder of the caller's)."""

    def __init__(self, argv, cwd, log, wrap=()):
        self.runtime = tempfile.mkdtemp(prefix="jubilo-start.")
        self.home = tempfile.mkdtemp(prefix="jubilo-home.")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.home)
        env.pop("QT_QPA_PLATFORM", None)
        self.log = open(log, "ab")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(list(wrap) + argv, cwd=cwd, env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def wait_event_loop(self, timeout=60.0):
        """Wall seconds from the start until the event loop took a hand-off."""
        path = os.path.join(self.runtime, "Jubilo.OneInstance.Socket")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                raise RuntimeError(f"jubilo ended with {self.proc.returncode} before its event loop")
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
            except OSError:
                s.close()
                time.sleep(0.002)
                continue
            # An empty frame: come forward, nothing to load.
            s.sendall(b"\0\0\0\0")
            s.settimeout(max(0.1, end - time.monotonic()))
            while s.recv(64):
                pass
            s.close()
            return time.monotonic() - self.started
        raise RuntimeError("no event loop within the time allowed")

    def kill_and_reap(self):
        """User and system CPU seconds of the whole process, killed now."""
        os.kill(self.proc.pid, signal.SIGKILL)
        usage = os.wait4(self.proc.pid, 0)[2]
        self.proc.returncode = -signal.SIGKILL
        return usage.ru_utime + usage.ru_stime

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        subprocess.run(["rm", "-rf", self.runtime, self.home], check=False)


def cases(jubilo, folder, empty):
    return (("in the folder", [jubilo], folder), ("as an argument", [jubilo, folder], empty))


def timed(argv, cwd, log):
    s = Start(argv, cwd, log)
    try:
        wall = s.wait_event_loop()
        cpu = s.kill_and_reap()
    finally:
        s.stop()
    return cpu, wall


def folder_opens(argv, cwd, log, folder):
    """Opens of the folder and getdents64 calls, under strace."""
    trace = tempfile.NamedTemporaryFile(prefix="jubilo-strace.", delete=False).name
    s = Start(argv, cwd, log, ["strace", "-f", "-qq", "-e", "trace=openat,getdents64", "-o", trace])
    try:
        s.wait_event_loop(timeout=300.0)
    finally:
        s.stop()
    opens = getdents = 0
    with open(trace, errors="replace") as f:
        for line in f:
            if "openat(" in line and f'"{folder}"' in line and "O_DIRECTORY" in line:
                opens += 1
            elif "getdents64(" in line:
                getdents += 1
    os.unlink(trace)
    return opens, getdents


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("folders", nargs="+")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--log", default=os.devnull)
    args = ap.parse_args()
    jubilo = os.path.join(args.bin, "jubilo")
    empty = tempfile.mkdtemp(prefix="jubilo-cwd.")
    rows = []
    for folder in args.folders:
        folder = os.path.realpath(folder)
        names = sum(1 for n in os.listdir(folder) if n.lower().endswith(".mp3"))
        ways = cases(jubilo, folder, empty)
        opens = {name: folder_opens(argv, cwd, args.log, folder) for name, argv, cwd in ways}
        cpus = {name: [] for name, _, _ in ways}
        walls = {name: [] for name, _, _ in ways}
        # Each round starts both ways in turn, so neither always runs first.
        for r in range(args.rounds):
            for name, argv, cwd in ways[r % 2:] + ways[:r % 2]:
                cpu, wall = timed(argv, cwd, args.log)
                cpus[name].append(cpu)
                walls[name].append(wall)
                print(f"{names} names, {name}, round {r + 1}: CPU {cpu * 1000:.1f} ms, wall {wall * 1000:.0f} ms",
                      flush=True)
                time.sleep(0.3)
        for name, _, _ in ways:
            rows.append((names, name, statistics.median(cpus[name]), statistics.median(walls[name])) + opens[name])
    os.rmdir(empty)
    # What each name costs: over the fewest names measured, the start's own cost.
    base = {name: (names, cpu) for names, name, cpu, *_ in sorted(rows, reverse=True)}
    print()
    print("| Names | Started | CPU to the event loop | Wall | CPU per name more | Folder opened | getdents64 |")
    print("|---|---|---|---|---|---|---|")
    for names, name, cpu, wall, opens, getdents in rows:
        n0, c0 = base[name]
        more = f"{(cpu - c0) / (names - n0) * 1e6:.1f} us" if names > n0 else "(base)"
        print(f"| {names:,} | {name} | {cpu * 1000:.1f} ms | {wall * 1000:.0f} ms | {more} | {opens} | {getdents} |")

if __name__ == "__main__":
    main()
