#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the float reference decodes that the float-output accuracy test
compares against, beside the streams in tests/data:

    python3 tools/make_float_references.py SYNTH_SUITE_DIR

- conformance/: each compliance stream decoded by mpg123 and by FFmpeg to
  32-bit floats (the commands of tests/data/corpus/README.md), both cut to the
  first FRAMES_MPEG1 (MPEG-1) or FRAMES_MPEG2 (MPEG-2) frames of samples:
  <stream>.mpg123.f32 and <stream>.ffmpeg.f32.
- synth/: the second decoder's reference of each case (the one cases.tsv does
  not name) taken from the full suite in SYNTH_SUITE_DIR and cut to the
  samples of the first one, so every case has both.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'tests', 'data')

COMPLIANCE = ['l3-compl', 'l3-he_32khz', 'l3-he_44khz', 'l3-he_48khz', 'l3-hecommon', 'l3-si', 'l3-si_block',
              'l3-si_huff', 'l3-sin1k0db', 'M2L3_bitrate_16_all', 'M2L3_bitrate_22_all', 'M2L3_bitrate_24_all',
              'M2L3_compl24', 'M2L3_noise']
FRAMES_MPEG1 = 40  # 1152 samples per channel each
FRAMES_MPEG2 = 80  # 576 samples per channel each


def first_header(data):
    for i in range(len(data) - 3):
        if data[i] == 0xFF and (data[i + 1] & 0xE6) == 0xE2:
            return int.from_bytes(data[i:i + 4], 'big')
    raise SystemExit('no Layer III header')


def conformance():
    d = os.path.join(DATA, 'conformance')
    for name in COMPLIANCE:
        bit = os.path.join(d, name + '.bit')
        h = first_header(open(bit, 'rb').read())
        mpeg1 = (h >> 19) & 1
        channels = 1 if (h >> 6) & 3 == 3 else 2
        samples = FRAMES_MPEG1 * 1152 if mpeg1 else FRAMES_MPEG2 * 576
        keep = 4 * samples * channels
        with tempfile.TemporaryDirectory() as tmp:
            m = os.path.join(tmp, 'm.f32')
            f = os.path.join(tmp, 'f.f32')
            subprocess.run(['mpg123', '-q', '--no-gapless', '--no-infoframe', '-e', 'f32', '-O', m, bit], check=True)
            subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-flags2', '+skip_manual', '-f', 'mp3', '-i', bit,
                            '-map', '0:a:0', '-c:a', 'pcm_f32le', '-f', 'f32le', '-y', f], check=True)
            for src, dst in ((m, 'mpg123'), (f, 'ffmpeg')):
                with open(src, 'rb') as fh:
                    raw = fh.read(keep)
                with open(os.path.join(d, '%s.%s.f32' % (name, dst)), 'wb') as out:
                    out.write(raw)


def synth(suite):
    d = os.path.join(DATA, 'synth')
    rows = [line.rstrip('\n').split('\t') for line in open(os.path.join(d, 'cases.tsv'))][1:]
    for case, _samples, ref in rows:
        if ref in ('', '-'):
            continue
        have = os.path.join(d, ref)
        other = 'ffmpeg' if '.mpg123.' in ref else 'mpg123'
        src = os.path.join(suite, '%s.%s.f32' % (ref.split('.')[0], other))
        if not os.path.exists(src):
            continue
        size = os.path.getsize(have)
        with open(src, 'rb') as fh:
            raw = fh.read(size)
        with open(os.path.join(d, '%s.%s.f32' % (ref.split('.')[0], other)), 'wb') as out:
            out.write(raw)


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    conformance()
    synth(sys.argv[1])


if __name__ == '__main__':
    main()
