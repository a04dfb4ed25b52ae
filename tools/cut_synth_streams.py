#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cuts the synthesized Layer III test streams and their reference decodes
to their first frames, for tests/data/synth.

    python3 tools/cut_synth_streams.py SUITE_DIR tests/data/synth [--full]

SUITE_DIR holds <case>.mp3, <case>.mpg123.f32, <case>.ffmpeg.f32 and the
case table cases.md, whose note names the reference decode where the two
decoders differ (and "No reference" where neither is one). The streams have
no tags and main_data_begin never reaches before the first frame, so the
first N frames of a stream decode to the first N frames of its reference.

Writes <case>.mp3 (cut), the reference <case>.<decoder>.f32 (cut; a second
stream of an equivalence pair shares the first one's) and cases.tsv.
--full copies every stream and reference whole (for a local measurement).
"""
import os
import sys

MPEG1_FRAMES = 20  # 1152 samples per channel each
LSF_FRAMES = 40    # 576 samples per channel each

BITRATES = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0],
            0: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0]}
RATES = {1: [44100, 48000, 32000], 0: [22050, 24000, 16000]}


def frame_offsets(data):
    """Byte offset of every frame, and the stream's version and channels."""
    offsets, pos = [], 0
    first = int.from_bytes(data[0:4], 'big')
    version = (first >> 19) & 1
    channels = 1 if (first >> 6) & 3 == 3 else 2
    while pos + 4 <= len(data):
        h = int.from_bytes(data[pos:pos + 4], 'big')
        if h >> 21 != 0x7FF:
            raise SystemExit('no frame header at byte %d' % pos)
        v = (h >> 19) & 1
        size = 144 * BITRATES[v][(h >> 12) & 15] * 1000 // RATES[v][(h >> 10) & 3]
        if v == 0:
            size //= 2
        offsets.append(pos)
        pos += size + ((h >> 9) & 1)
    return offsets, version, channels


def read_cases(suite):
    cases = []
    for line in open(os.path.join(suite, 'cases.md')):
        if not line.startswith('| ') or line.startswith('| case'):
            continue
        cols = [c.strip() for c in line.strip().strip('|').split('|')]
        name, note = cols[0], cols[-1]
        if note.startswith('No reference'):
            ref = '-'
        elif note.startswith('FFmpeg is the reference'):
            ref = 'ffmpeg'
        else:
            ref = 'mpg123'
        cases.append((name, ref))
    return cases


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    suite, out = sys.argv[1], sys.argv[2]
    full = '--full' in sys.argv[3:]
    os.makedirs(out, exist_ok=True)
    rows = ['case\tsamples\treference']
    for name, ref in read_cases(suite):
        data = open(os.path.join(suite, name + '.mp3'), 'rb').read()
        offsets, version, channels = frame_offsets(data)
        keep = len(offsets) if full or ref == '-' else min(len(offsets), MPEG1_FRAMES if version else LSF_FRAMES)
        end = offsets[keep] if keep < len(offsets) else len(data)
        open(os.path.join(out, name + '.mp3'), 'wb').write(data[:end])
        samples = keep * (1152 if version else 576)
        ref_file = '-'
        if ref != '-':
            # The second stream of an equivalence pair decodes like the first.
            owner = name[:-2] + '_a' if name.startswith('eq_') and name.endswith('_b') else name
            ref_file = '%s.%s.f32' % (owner, ref)
            if owner == name:
                pcm = open(os.path.join(suite, ref_file), 'rb').read()
                open(os.path.join(out, ref_file), 'wb').write(pcm[:samples * channels * 4])
        rows.append('%s\t%d\t%s' % (name, samples, ref_file))
    open(os.path.join(out, 'cases.tsv'), 'w').write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    main()
