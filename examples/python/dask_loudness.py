#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The duration and loudness of every MP3 file under a folder, on a Dask
cluster.

    dask_loudness.py DIR [--scheduler ADDRESS] [--workers N] [--out OUT] [--json]
    dask_loudness.py DIR --in-process [--out OUT] [--json]

Each file is decoded with quaver on a worker of a `distributed` cluster:
the one at ADDRESS (`dask scheduler` and `dask worker ADDRESS` on as many
machines as there are, each with python3-quaver and the files at the same
path), or else a LocalCluster of N worker processes on this machine.
--in-process decodes in this process, without Dask. For each file it prints
the duration and the RMS level of each channel in dBFS (a full-scale sine
is -3.01 dBFS; silence is -inf), one line per file in the order of the
paths, or one JSON object per line with --json; with --out it also writes
each file's samples (float32, frames x channels) to OUT/PATH.npy, PATH
being the file's path under DIR.
"""
from __future__ import annotations

import argparse
import json
import math
import os
import sys
from typing import Any, Dict, List, Optional

import numpy as np

import quaver


def measure(path: str, root: str, out: Optional[str] = None) -> Dict[str, Any]:
    """Decodes one file and measures it; writes its samples under `out`."""
    data, rate = quaver.read(path, dtype="float32", always_2d=True)
    rms = np.sqrt(np.mean(np.square(data, dtype=np.float64), axis=0)) if len(data) else np.zeros(data.shape[1])
    name = os.path.relpath(path, root)
    if out is not None:
        target = os.path.join(out, name + ".npy")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        np.save(target, data)
    return {
        "file": name,
        "samplerate": rate,
        "channels": int(data.shape[1]),
        "duration": len(data) / rate,
        # None for silence, whose level is -inf (not a JSON number).
        "rms_dbfs": [round(20 * math.log10(r), 6) if r > 0 else None for r in rms.tolist()],
    }


def mp3_files(root: str) -> List[str]:
    """Every *.mp3 under `root`, sorted."""
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, n) for n in names if n.lower().endswith(".mp3")]
    return sorted(found)


def run_on_cluster(paths: List[str], root: str, out: Optional[str], scheduler: Optional[str],
                   workers: int) -> List[Dict[str, Any]]:
    """The measurements, made by the workers of a distributed cluster."""
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        sys.exit("dask_loudness: needs Dask's distributed (apt-get install python3-distributed)")
    cluster = None
    if scheduler is None:
        # On the loopback interface only: nothing outside this machine needs it.
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None)
    try:
        with Client(scheduler if scheduler is not None else cluster) as client:
            futures = client.map(measure, paths, root=root, out=out, pure=False)
            return client.gather(futures)
    finally:
        if cluster is not None:
            cluster.close()


def line(m: Dict[str, Any]) -> str:
    levels = "  ".join("-inf" if db is None else f"{db:.2f}" for db in m["rms_dbfs"])
    return f"{m['file']}\t{m['duration']:.3f} s\t{levels} dBFS"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dir", help="folder searched for *.mp3 files")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--in-process", action="store_true", help="decode here, without Dask")
    parser.add_argument("--out", metavar="OUT", help="write each file's samples as OUT/PATH.npy")
    parser.add_argument("--json", action="store_true", help="one JSON object per file")
    args = parser.parse_args()
    root = os.path.abspath(args.dir)
    out = os.path.abspath(args.out) if args.out else None
    paths = mp3_files(root)
    if not paths:
        print(f"dask_loudness: no .mp3 files under {args.dir}", file=sys.stderr)
        return 1
    if args.in_process:
        results = [measure(p, root, out) for p in paths]
    else:
        results = run_on_cluster(paths, root, out, args.scheduler, max(1, args.workers))
    for m in results:
        print(json.dumps(m, sort_keys=True) if args.json else line(m))
    return 0


if __name__ == "__main__":
    sys.exit(main())
