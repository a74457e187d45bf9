#!/usr/bin/python3
"""bench_process.py JUBILO_INFO FOLDER [ROUNDS]: the whole process, as a
script or a shell uses the tool: one exec of `jubilo-info --json` on the
folder's MP3 files against python3-mutagen printing the same facts
(mutagen_info.py) and against mutagen's own `mutagen-inspect`. The commands
take turns, each round runs each once after one warm-up round; standard
output goes to a pipe that is read to the end. Prints medians and best."""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
tool, folder = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 11
paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".mp3"))
commands = [("jubilo-info --json", [tool, "--json"] + paths),
            ("mutagen_info.py", ["/usr/bin/python3", os.path.join(here, "mutagen_info.py")] + paths)]
if os.path.exists("/usr/bin/mutagen-inspect"):
    commands.append(("mutagen-inspect", ["/usr/bin/mutagen-inspect"] + paths))

times = {name: [] for name, _ in commands}
for r in range(rounds + 1):
    for name, argv in commands:
        t0 = time.perf_counter()
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
        elapsed = (time.perf_counter() - t0) * 1000
        if not done.stdout:
            sys.exit(name + " printed nothing")
        if r > 0:
            times[name].append(elapsed)

base = statistics.median(times[commands[0][0]])
for name, _ in commands:
    med = statistics.median(times[name])
    print("%-20s %d files, %d runs: median %8.2f ms  best %8.2f ms  %6.1f x jubilo-info's median"
          % (name, len(paths), rounds, med, min(times[name]), med / base))
print("jubilo-info takes %.1f %% of mutagen_info.py's median time"
      % (100 * base / statistics.median(times["mutagen_info.py"])))
