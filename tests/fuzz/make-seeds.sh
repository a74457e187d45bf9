#!/usr/bin/env bash
# make-seeds.sh OUT: the fuzzers' seed corpora, one folder per target. The
# audio is short sox tones encoded by lame (CBR with an Info tag, VBR with a
# Xing tag, MPEG-2 and 2.5, ID3v1 and ID3v2 tags); the rest is written here.
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out"/{audioinfo,pls,m3u,fallbacktags,mpegdll,remote,journal}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tone() { sox -V1 -n -r "$2" -c "$3" -b 16 "$work/$1.wav" synth 0.3 sine 440 vol 0.5; }
enc() { lame --quiet --noreplaygain "$@"; }
tone s44 44100 2
tone m22 22050 1
tone m8 8000 1

enc -b 32 --cbr -m m --id3v1-only --tt "Title" --ta "Artist" --tn 3 "$work/s44.wav" "$work/cbr-v11.mp3"
enc -V 9 --id3v1-only --tt "Vbr" --ta "Xing" "$work/s44.wav" "$work/vbr-xing.mp3"
enc -b 16 --cbr "$work/m22.wav" "$work/mpeg2.mp3"
enc -b 8 --cbr "$work/m8.wav" "$work/mpeg25.mp3"
enc -b 32 --cbr -t "$work/m22.wav" "$work/no-tag.mp3"
enc -b 32 --cbr -m m --id3v2-only --tt "Two Title" --ta "Two Artist" "$work/s44.wav" "$work/id3v2-utf16.mp3"
enc -b 32 --cbr -m m --id3v2-only --id3v2-latin1 --tt "Latin" --ta "One" "$work/s44.wav" "$work/id3v2-latin1.mp3"

cp "$work"/{cbr-v11,vbr-xing,mpeg2,mpeg25,no-tag}.mp3 "$out/audioinfo/"
cp "$work"/{cbr-v11,vbr-xing,mpeg2,mpeg25,no-tag}.mp3 "$out/mpegdll/"
cp "$work"/id3v2-{utf16,latin1}.mp3 "$out/fallbacktags/"

python3 - "$work" "$out" <<'PY'
import os, struct, sys
work, out = sys.argv[1], sys.argv[2]

def write(path, data):
    with open(os.path.join(out, path), "wb") as f:
        f.write(data)

# An APE v2 tag with a header and a footer after the audio.
def ape(items):
    body = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v for k, v in items)
    def block(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(body) + 32, len(items), flags) + bytes(8)
    return block(0xA0000000) + body + block(0x80000000)

audio = open(os.path.join(work, "no-tag.mp3"), "rb").read()
write("fallbacktags/ape.mp3", audio[:2000] + ape([(b"Title", b"Ape Title"), (b"Artist", b"Ape Artist")]))

# An ID3v2.2 tag (three-letter frames) and a 2.4 tag with a footer.
def frame22(fid, text):
    data = b"\0" + text
    return fid + len(data).to_bytes(3, "big") + data
def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
body = frame22(b"TT2", b"Old Title") + frame22(b"TP1", b"Old Artist")
write("fallbacktags/id3v22.mp3", b"ID3\x02\x00\x00" + syncsafe(len(body)) + body + audio[:1000])
def frame24(fid, text):
    data = b"\x03" + text
    return fid + syncsafe(len(data)) + b"\0\0" + data
body = frame24(b"TIT2", b"New Title") + frame24(b"TPE1", b"New Artist")
write("fallbacktags/id3v24-footer.mp3",
      b"ID3\x04\x00\x10" + syncsafe(len(body)) + body + b"3DI\x04\x00\x10" + syncsafe(len(body)) + audio[:1000])

write("pls/basic.pls", b"[playlist]\nNumberOfEntries=3\nFile1=one.mp3\nTitle1=One\nFile2=/music/two.mp3\n"
      b"File3=C:\\Music\\three.mp3\nVersion=2\n")
write("pls/hex-crlf.pls", b"[Other]\r\nFile1=x\r\n[PLAYLIST]\r\n numberofentries = $2 \r\nfile2=b.mp3\r\nFILE1=a.mp3\r\n")
write("pls/repeated.pls", b"[playlist]\nNumberOfEntries=-1\nFile1=a\nFile1=b\n[playlist]\nFile2=c\n")
write("pls/empty-values.pls", b"; comment\n[playlist]\nNumberOfEntries=2\nFile1=\nFile2=  spaced name.mp3  \n")

write("m3u/extm3u.m3u", b"#EXTM3U\n#EXTINF:123,Artist - Title\none.mp3\n\n/abs/two.mp3\n")
write("m3u/bom-crlf.m3u", b"\xef\xbb\xbf#EXTM3U\r\nsub/caf\xc3\xa9.mp3\r\n")
write("m3u/latin1.m3u", b"caf\xe9.mp3\nna\xefve.mp3\n")
write("m3u/urls.m3u", b"file:///music/a%20b.mp3\nfile://localhost/music/c.mp3\nhttp://example.org/x.mp3\n"
      b"file://host/share/d.mp3\nfile:///bad%zzescape%\n")

# What a phone's page sends.
write("remote/queue.json", b'{"type":"queue","number":7}')
write("remote/pin.json", b'{"type":"pin","pin":"048213"}')
write("remote/skip.json", b'{"type":"host","action":"skip","pin":"048213"}')
write("remote/volume.json", b'{"type":"host","action":"volume","value":40,"pin":"048213"}')
write("remote/open.json", b'{"type":"host","action":"open","value":2,"pin":"048213"}')
write("remote/bad.json", b'{"type":"queue","number":"../x","extra":[1,{"a":null}]}')

# A kept session, as the jukebox writes one.
write("journal/session.json", b'''{"format": "jubilo-session", "version": 1, "singleSource": false,
 "jukeboxMode": true, "avoidRecent": true, "levelLoudness": true, "fairTurns": false, "voteSkip": false,
 "sources": ["/music/a", "/music/b%2050%25"], "queue": [{"path": "/music/a/%E9t%E9.mp3", "by": ""},
 {"path": "/music/a/x.mp3", "by": "10.0.0.7"}], "playing": "/music/a/one.mp3", "position": 83500,
 "recent": ["/music/a/one.mp3"], "gains": [{"path": "/music/a/one.mp3", "gain": -7.25}]}''')
PY

# The fallback also meets files that carry only an ID3v1 tag, or nothing.
cp "$work/cbr-v11.mp3" "$out/fallbacktags/"
head -c 300 "$work/vbr-xing.mp3" > "$out/audioinfo/cut.mp3"
