# SPDX-License-Identifier: MIT
"""examples/python/dask_loudness.py on a LocalCluster of two worker
processes gives what it gives in one process."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np

from conftest import DATA, ROOT

SCRIPT = ROOT / "examples" / "python" / "dask_loudness.py"


def run(folder: Path, out: Path, *mode: str) -> list[dict]:
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    done = subprocess.run([sys.executable, str(SCRIPT), str(folder), "--json", "--out", str(out), *mode],
                          capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def test_cluster_equals_one_process(tmp_path: Path) -> None:
    files = sorted((DATA / "corpus").glob("l3_*.mp3"))[-20:]
    assert len(files) == 20
    folder = tmp_path / "music"
    for i, f in enumerate(files):
        (folder / f"disc{i % 3}").mkdir(parents=True, exist_ok=True)
        shutil.copy(f, folder / f"disc{i % 3}" / f.name)
    cluster = run(folder, tmp_path / "cluster", "--workers", "2")
    local = run(folder, tmp_path / "local", "--in-process")
    assert len(cluster) == 20 and cluster == local
    for m in local:
        a = np.load(tmp_path / "cluster" / (m["file"] + ".npy"))
        b = np.load(tmp_path / "local" / (m["file"] + ".npy"))
        assert a.shape == (round(m["duration"] * m["samplerate"]), m["channels"])
        np.testing.assert_array_equal(a, b)
    # Silence has no level in dB.
    silent = [m for m in local if "silence" in m["file"]]
    assert silent and silent[0]["rms_dbfs"] == [None]
