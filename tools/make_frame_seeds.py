#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes fuzz seeds for the frame target (fuzz/fuzz_targets.h, run_frame) from
whole MPEG audio streams: the stream's first header gives the choice byte, each
frame gives its bit-rate/padding/protection/extension byte and its body (the
checksum word left out, as the header reader takes it off). With --any-layer
the choice byte's top bit is set, a kind byte follows (1: MPEG-2.5) and each
frame is preceded by its layer byte (layer - 1).

usage: make_frame_seeds.py [--any-layer] STREAM SEED [MAX_FRAMES]
"""
import sys

BITRATES = {  # (mpeg1, layer) -> kbit/s by index
    (True, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (True, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (True, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (False, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (False, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (False, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frames(data):
    i = 0
    while i + 4 <= len(data):
        h = int.from_bytes(data[i:i + 4], "big")
        if h >> 21 != 0x7FF:
            i += 1
            continue
        version = (h >> 19) & 3
        layer = 4 - ((h >> 17) & 3)
        index = (h >> 12) & 15
        sf = (h >> 10) & 3
        if version == 1 or layer == 4 or index in (0, 15) or sf == 3:
            i += 1
            continue
        mpeg1 = version == 3
        rate = RATES[version][sf]
        kbps = BITRATES[(mpeg1, layer)][index]
        pad = (h >> 9) & 1
        if layer == 1:
            n = (12 * kbps * 1000 // rate + pad) * 4
        else:
            n = (72 if layer == 3 and not mpeg1 else 144) * kbps * 1000 // rate + pad
        yield h, data[i + 4:i + n]
        i += n


def main(argv):
    any_layer = "--any-layer" in argv
    argv = [a for a in argv if a != "--any-layer"]
    src, dst = argv[1], argv[2]
    limit = int(argv[3]) if len(argv) > 3 else 12
    out = bytearray()
    for k, (h, body) in enumerate(frames(open(src, "rb").read())):
        if k == limit:
            break
        if k == 0:
            mpeg1 = (h >> 19) & 1
            choice = mpeg1 | ((h >> 10) & 3) << 1 | ((h >> 6) & 3) << 3
            out.append(choice | (0x80 if any_layer else 0))
            if any_layer:
                out.append(1 if (h >> 19) & 3 == 0 else 0)
        if any_layer:
            out.append(4 - ((h >> 17) & 3) - 1)
        index = (h >> 12) & 15
        protected = ((h >> 16) & 1) == 0
        out.append((index - 1) | ((h >> 9) & 1) << 4 | ((h >> 16) & 1) << 5 | ((h >> 4) & 3) << 6)
        out += body[2:] if protected else body
    open(dst, "wb").write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
