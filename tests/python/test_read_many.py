# SPDX-License-Identifier: MIT
"""quaver.read_many against a loop of quaver.read."""
from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

import quaver
from conftest import FILES, data


@pytest.mark.parametrize("threads", [None, 1, 3])
def test_read_many_equals_a_loop(threads: int) -> None:
    files = [data(n) for n in FILES] * 2
    got = quaver.read_many(files, dtype="float32", threads=threads)
    assert len(got) == len(files)
    for path, result in zip(files, got):
        expected, rate = quaver.read(path, dtype="float32")
        assert isinstance(result, tuple) and result[1] == rate
        np.testing.assert_array_equal(result[0], expected)


def test_read_many_passes_options() -> None:
    files = [data(n) for n in FILES[:3]]
    for (got, _), path in zip(quaver.read_many(files, dtype="int16", start=100, frames=500, always_2d=True), files):
        np.testing.assert_array_equal(got, quaver.read(path, dtype="int16", always_2d=True)[0][100:600])


def test_read_many_errors(tmp_path: Path) -> None:
    good = data(FILES[0])
    files = [good, str(tmp_path / "missing.mp3"), data("corpus/random_bytes.mp3"), good]
    with pytest.raises(FileNotFoundError):
        quaver.read_many(files)
    got = quaver.read_many(files, errors="return")
    assert isinstance(got[1], FileNotFoundError)
    assert isinstance(got[2], quaver.QuaverError) and got[2].code == 2
    for ok in (got[0], got[3]):
        assert isinstance(ok, tuple)
        np.testing.assert_array_equal(ok[0], quaver.read(good)[0])
    assert quaver.read_many([]) == []
    with pytest.raises(ValueError):
        quaver.read_many([good], errors="ignore")
