#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Copies the first SECONDS of an MPEG audio Layer III file, in whole frames.

    cut_frames.py IN.mp3 SECONDS OUT.mp3
    cut_frames.py --seconds FILE.mp3      (prints the audio length of its frames)

Used by bench/run.sh to make the 10 s and 1 s pieces whose difference in
instruction count is the cost of 9 s of audio with start-up cancelled. Any
ID3v2 tag in front is skipped; frames are found by their headers. So is an
Xing/Info frame: the frame count it states is the whole file's, which a
piece of it does not have (and a decoder that trusts it plans for the wrong
length).
"""
import sys

BITRATES = {  # (MPEG-1?, index) -> kbit/s, Layer III
    True: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    False: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {True: [44100, 48000, 32000], False: [22050, 24000, 16000]}


def cut(src, seconds, dst):
    data = open(src, "rb").read()
    pos = 0
    if data[:3] == b"ID3":
        size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
        pos = 10 + size
    out = bytearray()
    audio = 0.0
    while pos + 4 <= len(data) and audio < seconds:
        h = int.from_bytes(data[pos:pos + 4], "big")
        if (h >> 21) & 0x7FF != 0x7FF or (h >> 17) & 3 != 1:
            sys.exit(f"{src}: no Layer III frame header at byte {pos}")
        mpeg1 = bool((h >> 19) & 1)
        bitrate = BITRATES[mpeg1][(h >> 12) & 15] * 1000
        rate = RATES[mpeg1][(h >> 10) & 3]
        samples = 1152 if mpeg1 else 576
        size = samples // 8 * bitrate // rate + ((h >> 9) & 1)
        if bitrate == 0:
            sys.exit(f"{src}: free-format frames are not supported here")
        frame = data[pos:pos + size]
        pos += size
        if not out and audio == 0.0 and (b"Xing" in frame[:48] or b"Info" in frame[:48]):
            continue
        out += frame
        audio += samples / rate
    if dst is not None:
        open(dst, "wb").write(out)
    return audio


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--seconds":
        print(f"{cut(sys.argv[2], float('inf'), None):.6f}")
    elif len(sys.argv) == 4:
        cut(sys.argv[1], float(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)
