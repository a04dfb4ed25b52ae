# SPDX-License-Identifier: MIT
"""quaver.Feeder: bytes pushed in pieces give the samples of quaver.read."""
from __future__ import annotations

import random

import numpy as np
import pytest

import quaver
from conftest import FILES, data


@pytest.mark.parametrize("name", FILES[:4])
@pytest.mark.parametrize("seed", [0, 1])
def test_pieces_give_the_samples_of_read(name: str, seed: int) -> None:
    path = data(name)
    expected, rate = quaver.read(path, dtype="float32", always_2d=True)
    payload = open(path, "rb").read()
    rng = random.Random(seed)
    parts = []
    with quaver.Feeder() as f:
        at = 0
        while at < len(payload):
            n = rng.choice([1, 7, 300, 5000, 70000])
            f.feed(memoryview(payload)[at:at + n])
            at += n
            parts.append(f.read(dtype="float32", always_2d=True))
        assert sum(len(p) for p in parts) > 0  # decoded as the bytes came
        f.end()
        parts.append(f.read(dtype="float32", always_2d=True))
        assert f.samplerate == rate
        assert f.channels == expected.shape[1]
    # Before the first frame the channels are not known: empty reads have one.
    got = np.concatenate([p for p in parts if len(p)])
    assert got.shape == expected.shape
    assert np.array_equal(got, expected)


def test_types_and_shapes_follow_read() -> None:
    path = data("l3_24k_mono_48_crc.mp3")
    expected, _ = quaver.read(path, dtype="int16")
    with quaver.Feeder() as f:
        assert f.samplerate is None
        f.feed(open(path, "rb").read())
        f.end()
        got = f.read(dtype="int16")
    assert got.ndim == 1
    assert np.array_equal(got, expected)


def test_failures_are_raised() -> None:
    f = quaver.Feeder()
    f.feed(b"x" * 5000)
    assert len(f.read()) == 0
    f.end()
    with pytest.raises(quaver.QuaverError):
        f.read()
    with pytest.raises(quaver.QuaverError):
        f.feed(b"more")
    f.close()
    with pytest.raises(ValueError):
        f.read()
