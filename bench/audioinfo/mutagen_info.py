#!/usr/bin/python3
"""mutagen_info.py FILE...: what `jubilo-info --json` prints, read with
python3-mutagen: one JSON line a file with the first frame's facts, the play
time, the ID3v1 texts (mutagen shows them as ID3 frames) and size, time and
mode."""
import json
import os
import sys

from mutagen.mp3 import MP3


def facts(path):
    f = MP3(path)
    st = os.stat(path)
    i = f.info
    out = {"path": path, "IsVBR": i.bitrate_mode != 1,
           "Duration": int(i.length * 1000), "FileSize": st.st_size, "FileAge": int(st.st_mtime),
           "FileAttributes": st.st_mode,
           "Header": {"Valid": not i.sketchy, "Version": i.version, "Layer": i.layer,
                      "Bitrate": i.bitrate // 1000, "Frequency": i.sample_rate, "ChannelMode": i.mode}}
    tag = {"Present": f.tags is not None}
    if f.tags is not None:
        for key, frame in (("Title", "TIT2"), ("Artist", "TPE1"), ("Album", "TALB"), ("Year", "TDRC"),
                           ("Comment", "COMM:ID3v1 Comment:eng"), ("Track", "TRCK"), ("GenreName", "TCON")):
            if frame in f.tags:
                tag[key] = str(f.tags[frame])
    out["Tag"] = tag
    return json.dumps(out, ensure_ascii=False)


def main():
    status = 0
    lines = []
    for path in sys.argv[1:]:
        try:
            lines.append(facts(path))
        except Exception as e:  # one bad file does not stop the others
            print(e, file=sys.stderr)
            status = 1
    sys.stdout.write("\n".join(lines) + "\n")
    return status


sys.exit(main())
