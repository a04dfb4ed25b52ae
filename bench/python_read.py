#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python package's speed, each figure a ratio to a peer in the same run.

    python_read.py [--check] [--runs N] [FILE.mp3]

1. CPU time (process_time: every thread of the process) of
   quaver.read(f, dtype='float32') against soundfile.read(f, dtype='float32')
   on a ten-minute file: FILE's frames repeated (default
   bench/data/bench_60s_128k_stereo.mp3, 128 kbit/s), best of N (7) runs,
   the two taking turns. Goal: at most 0.67.
2. Wall time of quaver.read_many of 32 one-minute files on 8 threads
   against a loop of quaver.read over them, best of 3, taking turns.
   Goal: at least 6 times faster (it needs 8 free cores).
--check exits with 1 when a goal is missed. The library is the one
QUAVER_LIBRARY names, else build/release/libquaver.so.1 of this tree; run
with Debian's /usr/bin/python3, which has NumPy and python3-soundfile.
"""
from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, List, Tuple

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "bench"))
os.environ.setdefault("QUAVER_LIBRARY", str(ROOT / "build" / "release" / "libquaver.so.1"))

import soundfile  # noqa: E402

import quaver  # noqa: E402
from cut_frames import cut  # noqa: E402


def repeated(src: str, seconds: float, dst: str) -> float:
    """Writes src's audio frames (its info frame left out) again and again
    until they last `seconds`; the seconds written."""
    once = dst + ".once"
    length = cut(src, float("inf"), once)
    copies = max(1, int(-(-seconds // length)))
    with open(dst, "wb") as out, open(once, "rb") as f:
        frames = f.read()
        for _ in range(copies):
            out.write(frames)
    os.remove(once)
    return copies * length


def best_of_turns(runs: int, clock: Callable[[], float], *jobs: Callable[[], object]) -> List[float]:
    """The least time of each job over `runs` rounds in which they take turns."""
    best = [float("inf")] * len(jobs)
    for _ in range(runs):
        for i, job in enumerate(jobs):
            start = clock()
            job()
            best[i] = min(best[i], clock() - start)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("file", nargs="?", default=str(ROOT / "bench" / "data" / "bench_60s_128k_stereo.mp3"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quaver-bench-")
    try:
        long_file = os.path.join(work, "long.mp3")
        seconds = repeated(args.file, 600, long_file)
        a, rate = quaver.read(long_file, dtype="float32")
        b, _ = soundfile.read(long_file, dtype="float32")
        assert a.shape == b.shape, (a.shape, b.shape)
        del a, b
        ours, theirs = best_of_turns(args.runs, time.process_time,
                                     lambda: quaver.read(long_file, dtype="float32"),
                                     lambda: soundfile.read(long_file, dtype="float32"))
        cpu_ratio = ours / theirs
        print(f"read of {seconds:.0f} s: quaver {ours:.3f} CPU s, soundfile {theirs:.3f} CPU s, "
              f"ratio {cpu_ratio:.2f} (goal <= 0.67)")

        minute = os.path.join(work, "minute.mp3")
        repeated(args.file, 60, minute)
        files = []
        for i in range(32):
            files.append(os.path.join(work, f"m{i:02d}.mp3"))
            shutil.copy(minute, files[-1])
        loop, many = best_of_turns(3, time.perf_counter,
                                   lambda: [quaver.read(f, dtype="float32") for f in files],
                                   lambda: quaver.read_many(files, dtype="float32", threads=8))
        speedup = loop / many
        # How many cores the threads had: their CPU time over the wall time.
        cpu_start, wall_start = time.process_time(), time.perf_counter()
        quaver.read_many(files, dtype="float32", threads=8)
        cores = (time.process_time() - cpu_start) / (time.perf_counter() - wall_start)
        print(f"32 files of 60 s: loop {loop:.3f} s, read_many on 8 threads {many:.3f} s, "
              f"{speedup:.2f} times faster (goal >= 6), on {cores:.1f} cores at once "
              f"({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f})")
        missed = cpu_ratio > 0.67 or speedup < 6
        print(f"summary: cpu ratio {cpu_ratio:.2f}, read_many {speedup:.2f}x"
              + (" (a goal is missed)" if missed else ""))
        return 1 if args.check and missed else 0
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
