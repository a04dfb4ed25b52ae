# SPDX-License-Identifier: MIT
"""Shared fixtures of the Python package's tests.

They run on the library and command of a build tree: QUAVER_LIBRARY names
libquaver.so.1 and QUAVER_COMMAND the `quaver` command (ctest sets both;
by default those of build/release), and the package is imported from
python/ of the source tree.
"""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import Tuple

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data"
sys.path.insert(0, str(ROOT / "python"))
os.environ.setdefault("QUAVER_LIBRARY", str(ROOT / "build" / "release" / "libquaver.so.1"))

# Streams libsndfile reads as Quaver does (the ones that switch layers it
# stops reading at the switch); mono and stereo, MPEG-1 and MPEG-2, CBR and
# VBR, with and without an info frame.
FILES = [
    "l3_44k_js_128_cbr.mp3",
    "l3_24k_mono_48_crc.mp3",
    "l3_22k_js_vbr_v5.mp3",
    "gapless/l3_44k_js_vbr_v0_30s.mp3",
    "gapless/l3_44k_stereo_96_lavc.mp3",
    "corpus/l3_44k_stereo_192_cbr_noinfo.mp3",
    "corpus/l3_32k_dual_128_cbr.mp3",
    "corpus/l3_16k_mono_8_cbr.mp3",
]


def data(name: str) -> str:
    """The path of a test file, which must be there."""
    path = DATA / name
    assert path.is_file(), f"test data missing: {path}"
    return str(path)


def quaver_command() -> str:
    command = os.environ.get("QUAVER_COMMAND") or str(ROOT / "build" / "release" / "quaver")
    assert os.access(command, os.X_OK), f"no quaver command at {command} (set QUAVER_COMMAND)"
    return command


def quaver_pcm(path: str, fmt: str = "s16") -> Tuple[np.ndarray, str]:
    """What `quaver pcm` writes for a file: its samples and its format line."""
    run = subprocess.run([quaver_command(), "pcm", "--format", fmt, path], capture_output=True, check=True)
    return np.frombuffer(run.stdout, np.int16 if fmt == "s16" else np.float32), run.stderr.decode()


@pytest.fixture(scope="session")
def short_file() -> str:
    """A short stereo file with a LAME tag."""
    return data("l3_44k_js_128_cbr.mp3")
