#!/usr/bin/python3
"""python3-mutagen reading the same facts: MPEG audio info and the ID3v1 tag."""
import os
import sys
import time

from mutagen.mp3 import MP3


def one_pass(paths):
    check = 0
    for path in paths:
        f = MP3(path)
        check += int(f.info.length)
        if f.tags is not None and "TIT2" in f.tags:
            check += 1000000 + len(str(f.tags["TIT2"])) + len(str(f.tags.get("TPE1", "")))
    return check


def main():
    folder = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".mp3"))
    check = one_pass(paths)
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        check = one_pass(paths)
        best = min(best, (time.perf_counter() - t0) * 1000)
    print("%-8s %d files  best of %d: %8.3f ms  (%.2f us/file)  check %d"
          % ("mutagen", len(paths), rounds, best, best * 1000 / len(paths), check))


main()
