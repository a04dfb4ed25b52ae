#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the tagged streams of tests/data/tags from one untagged stream:
# ID3v1 with id3v2, ID3v2.3 and ID3v2.4 with eyeD3 (Debian's id3v2 and
# eyed3 packages), and the tags no packaged tool writes (ID3v2.2, APEv2,
# the damaged ones) byte by byte here.
#   tools/make_tag_fixtures.sh    (from the top of the tree)
set -euo pipefail
cd "$(dirname "$0")/.."
out=tests/data/tags
base=tests/data/l3_44k_mono_64_cbr.mp3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# Two small pictures: a 1x1 PNG and the frame of a JPEG file.
python3 - "$tmp" <<'PY'
import struct, sys, zlib
d = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(b"\x00\xff\x80\x00")) + chunk(b"IEND", b""))
open(d + "/cover.png", "wb").write(png)
open(d + "/back.jpg", "wb").write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + bytes(40) + b"\xff\xd9")
PY

cp "$base" "$out/id3v1.mp3"
id3v2 -1 -t "One Title" -a "One Artist" -A "One Album" -T 7 -y 1999 -g 17 -c "One comment" "$out/id3v1.mp3"

eyed3() { eyeD3 --quiet --no-color "$@" >/dev/null; }
cp "$base" "$out/id3v23.mp3"
eyed3 --to-v2.3 -t "Three Title" -a "Three Artist" -A "Three Album" -n 3 -N 12 --recording-date 2003 -G Jazz \
    -c "Three comment" --user-text-frame "REPLAYGAIN_TRACK_GAIN:-6.20 dB" \
    --user-text-frame "REPLAYGAIN_TRACK_PEAK:0.988525" --add-image "$tmp/cover.png:FRONT_COVER" "$out/id3v23.mp3"

cp "$base" "$out/id3v24_id3v1.mp3"
eyed3 --to-v2.4 -t "Vier Stücke" -a "Four Artist" -A "Four Album" -n 4 --recording-date 2004 -G Ambient \
    --user-text-frame "REPLAYGAIN_ALBUM_GAIN:+1.50 dB" --user-text-frame "REPLAYGAIN_ALBUM_PEAK:1.000000" \
    --add-image "$tmp/back.jpg:BACK_COVER" "$out/id3v24_id3v1.mp3"
id3v2 -1 -t "Four v1 Title" -a "Four v1 Artist" "$out/id3v24_id3v1.mp3"

python3 - "$base" "$out" "$tmp" <<'PY'
import struct, sys
base, out, tmp = sys.argv[1:4]
audio = open(base, "rb").read()
png = open(tmp + "/cover.png", "rb").read()

def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

# ID3v2.2: three-letter frame names with three-byte sizes; text in Latin-1.
def v22_frame(name, body):
    return name + struct.pack(">I", len(body))[1:] + body
def v22_text(name, text):
    return v22_frame(name, b"\x00" + text.encode("latin-1"))
frames = (v22_text(b"TT2", "Two Title") + v22_text(b"TP1", "Two Artist") + v22_text(b"TAL", "Two Album")
          + v22_text(b"TRK", "2/9") + v22_text(b"TYE", "2002") + v22_text(b"TCO", "(8)")
          + v22_frame(b"COM", b"\x00eng\x00Two comment")
          + v22_frame(b"TXX", b"\x00REPLAYGAIN_TRACK_GAIN\x00-3.10 dB")
          + v22_frame(b"PIC", b"\x00PNG\x03\x00" + png))
body = frames + bytes(32)  # padding
open(out + "/id3v22.mp3", "wb").write(b"ID3\x02\x00\x00" + syncsafe(len(body)) + body + audio)

# APEv2 at the end of the file, with a header and a footer.
def ape_item(key, value, flags=0):
    return struct.pack("<II", len(value), flags) + key.encode() + b"\x00" + value
items = [ape_item("Title", b"Ape Title"), ape_item("Artist", b"Ape Artist"), ape_item("Album", b"Ape Album"),
         ape_item("Track", b"5"), ape_item("Year", b"2005"), ape_item("Genre", b"Electronic"),
         ape_item("Comment", b"Ape comment"), ape_item("REPLAYGAIN_TRACK_GAIN", b"-7.25 dB"),
         ape_item("REPLAYGAIN_TRACK_PEAK", b"0.750000"),
         ape_item("Cover Art (Front)", b"cover.png\x00" + png, flags=1 << 1)]
data = b"".join(items)
def ape_block(is_header, size, count):
    flags = (1 << 31) | (1 << 29 if is_header else 0)
    return b"APETAGEX" + struct.pack("<IIII", 2000, size, count, flags) + bytes(8)
size = len(data) + 32
tag = ape_block(True, size, len(items)) + data + ape_block(False, size, len(items))
open(out + "/ape.mp3", "wb").write(audio + tag)

# Damaged tags. An ID3v2.3 tag of the right size whose second frame claims
# more bytes than the tag holds.
def v23_frame(name, body, size=None):
    return name + struct.pack(">I", len(body) if size is None else size) + b"\x00\x00" + body
frames = v23_frame(b"TIT2", b"\x00Broken Title") + v23_frame(b"TPE1", b"\x00Broken Artist", size=0x7FFFFF)
body = frames + bytes(16)
open(out + "/damaged_id3v2.mp3", "wb").write(b"ID3\x03\x00\x00" + syncsafe(len(body)) + body + audio)
# An APE footer that claims a tag larger than the file and more items than it holds.
garbage = ape_item("Title", b"Lost") + b"\xff" * 20
footer = b"APETAGEX" + struct.pack("<IIII", 2000, 0x00FFFFFF, 100000, 1 << 31) + bytes(8)
open(out + "/damaged_ape.mp3", "wb").write(audio + garbage + footer)
PY
ls -l "$out"
