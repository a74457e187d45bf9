#!/usr/bin/python3
"""compare.py JUBILO_INFO FOLDER: what the two readers make of the benchmark
files, kind by kind (the kinds of gen-files.sh): how many titles, artists,
play times (within 2 %) and bit rates (CBR files) they agree on."""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
tool, folder = sys.argv[1], sys.argv[2]
paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".mp3"))


def lines(argv):
    out = subprocess.run(argv + paths, stdout=subprocess.PIPE, check=True).stdout.decode()
    return {r["path"]: r for r in map(json.loads, out.splitlines())}


ours = lines([tool, "--json"])
theirs = lines(["/usr/bin/python3", os.path.join(here, "mutagen_taginfo.py")])
kinds = [("ID3v1", 1, 100), ("ID3v2", 101, 200), ("APE", 201, 260), ("junk, no tag", 261, 320),
         ("junk, ID3v1", 321, 360), ("VBR, ID3v2", 361, 400)]
print("%-14s %5s %7s %7s %9s %8s" % ("kind", "files", "title", "artist", "duration", "bitrate"))
for name, first, last in kinds:
    agree = [0, 0, 0, 0]
    group = [p for p in paths if first <= int(os.path.basename(p)[:3]) <= last]
    for p in group:
        o, t = ours[p], theirs[p]
        fallback = o.get("ID3v2") or o.get("APE") or {}
        title = o["Tag"].get("Title") if o["Tag"]["Present"] else fallback.get("title")
        artist = o["Tag"].get("Artist") if o["Tag"]["Present"] else fallback.get("artist")
        agree[0] += title == t["title"]
        agree[1] += artist == t["artist"]
        agree[2] += abs(o["Duration"] - t["Duration"]) <= 0.02 * t["Duration"]
        agree[3] += not t["VBR"] and o["Header"]["Bitrate"] == t["Bitrate"]
    cbr = sum(not theirs[p]["VBR"] for p in group)
    print("%-14s %5d %7d %7d %9d %4d of %d" % (name, len(group), *agree, cbr))
