#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Joins runs of whole MPEG audio frames taken from several files into one
stream, for the mixed-layer test streams under tests/data/layers.

    python3 tools/splice_frames.py OUT FILE:FIRST-LAST [FILE:FIRST-LAST ...]

Frames are counted from 0 in each file (a leading ID3v2 tag is passed over);
FIRST and LAST are both included. Only frames with a tabled bit rate are
walked (no free format), which is all the test streams need.
"""
import sys

KBITS = {
    (1, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (2, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (2, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
KBITS[(2, 3)] = KBITS[(2, 2)]
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frames(data):
    """(offset, length) of each frame, walking from header to header."""
    pos = 0
    if data[:3] == b"ID3":
        pos = 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9])
    found = []
    while pos + 4 <= len(data):
        h = int.from_bytes(data[pos:pos + 4], "big")
        version, layer = (h >> 19) & 3, 4 - ((h >> 17) & 3)
        index, rate_index, padding = (h >> 12) & 15, (h >> 10) & 3, (h >> 9) & 1
        if (h >> 21) != 0x7FF or layer == 4 or index in (0, 15) or rate_index == 3 or version == 1:
            pos += 1
            continue
        mpeg1 = version == 3
        bits = KBITS[(1 if mpeg1 else 2, layer)][index] * 1000
        rate = RATES[version][rate_index]
        if layer == 1:
            length = (12 * bits // rate + padding) * 4
        elif layer == 3 and not mpeg1:
            length = 72 * bits // rate + padding
        else:
            length = 144 * bits // rate + padding
        found.append((pos, length))
        pos += length
    return found


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out = bytearray()
    for run in argv[2:]:
        name, span = run.rsplit(":", 1)
        first, last = (int(x) for x in span.split("-"))
        data = open(name, "rb").read()
        walked = frames(data)
        if last >= len(walked):
            sys.exit(f"{name} has {len(walked)} frames")
        for offset, length in walked[first:last + 1]:
            out += data[offset:offset + length]
    open(argv[1], "wb").write(out)


if __name__ == "__main__":
    main(sys.argv)
