#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a copy of a file with a share of its bytes changed, the same for
the same seed: the damaged streams of tests/data/damaged.

    python3 tools/damage_bytes.py IN OUT FRACTION SEED

FRACTION of the bytes (at least one), at distinct positions drawn with
Python's random.Random(SEED), each get a different value.
"""
import random
import sys


def main():
    src, dst, fraction, seed = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    data = bytearray(open(src, 'rb').read())
    rng = random.Random(seed)
    for pos in rng.sample(range(len(data)), max(1, round(len(data) * fraction))):
        data[pos] = (data[pos] + rng.randrange(1, 256)) % 256
    with open(dst, 'wb') as out:
        out.write(bytes(data))


if __name__ == '__main__':
    main()
