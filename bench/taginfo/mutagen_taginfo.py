#!/usr/bin/python3
"""mutagen_taginfo.py FILE...: the facts a catalogue shows, read with
python3-mutagen: one JSON line a file with the play time, the bit rate, and
title and artist from the ID3 tags (mutagen merges ID3v1 into its ID3v2
view), else from an APE tag."""
import json
import sys

from mutagen.apev2 import APEv2, APENoHeaderError
from mutagen.mp3 import MP3


def facts(path):
    f = MP3(path)
    title = artist = None
    source = None
    if f.tags is not None:
        title, artist = f.tags.get("TIT2"), f.tags.get("TPE1")
        source = "ID3"
    if title is None and artist is None:
        try:
            ape = APEv2(path)
            title, artist = ape.get("Title"), ape.get("Artist")
            source = "APE"
        except APENoHeaderError:
            source = None
    return json.dumps({"path": path, "Duration": int(f.info.length * 1000), "Bitrate": f.info.bitrate // 1000,
                       "VBR": f.info.bitrate_mode == 2, "source": source,
                       "title": str(title) if title is not None else None,
                       "artist": str(artist) if artist is not None else None}, ensure_ascii=False)


def main():
    status = 0
    lines = []
    for path in sys.argv[1:]:
        try:
            lines.append(facts(path))
        except Exception as e:  # one bad file does not stop the others
            print(path, e, file=sys.stderr)
            status = 1
    sys.stdout.write("\n".join(lines) + "\n")
    return status


sys.exit(main())
