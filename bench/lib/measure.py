#!/usr/bin/env python3
"""measure.py wall|cpu RUNS CMD...: runs CMD RUNS times and prints the wall
time and the CPU (user+sys) of its best run, in seconds; best is the
shortest wall time or the least CPU, as the first argument says."""
import resource
import subprocess
import sys
import time

by, runs, cmd = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
key = 0 if by == "wall" else 1
best = None
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if best is None or (wall, cpu)[key] < best[key]:
        best = (wall, cpu)
print(f"{best[0]:.4f} {best[1]:.3f}")
