# SPDX-License-Identifier: MIT
"""quaver.read against soundfile.read and `quaver pcm`, and its slicing."""
from __future__ import annotations

import numpy as np
import pytest
import soundfile

import quaver
from conftest import FILES, data, quaver_pcm


@pytest.mark.parametrize("name", FILES)
def test_read_equals_soundfile(name: str) -> None:
    path = data(name)
    ours, rate = quaver.read(path, dtype="float32")
    theirs, their_rate = soundfile.read(path, dtype="float32")
    assert rate == their_rate
    assert ours.shape == theirs.shape and ours.dtype == theirs.dtype
    np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-6)
    wide, _ = quaver.read(path)
    assert wide.dtype == np.float64 and wide.shape == theirs.shape
    np.testing.assert_array_equal(wide, ours.astype(np.float64))


@pytest.mark.parametrize("name", FILES[:3] + ["l3_l2_l3_switch_44k_mono.mp3"])
def test_read_equals_the_command(name: str) -> None:
    path = data(name)
    pcm, line = quaver_pcm(path, "s16")
    floats, _ = quaver_pcm(path, "f32")
    ints, rate = quaver.read(path, dtype="int16", always_2d=True, gapless=False)
    assert line.startswith(f"{rate} Hz, {ints.shape[1]} channel")
    np.testing.assert_array_equal(ints.ravel(), pcm)
    f32, _ = quaver.read(path, dtype="float32", always_2d=True, gapless=False)
    np.testing.assert_array_equal(f32.ravel(), floats)
    i32, _ = quaver.read(path, dtype="int32", always_2d=True, gapless=False)
    # 32-bit integers keep the floats' resolution; their top half is close
    # to the 16-bit samples.
    np.testing.assert_allclose(i32 / 2.0**31, np.clip(f32, -1, 1 - 2.0**-31), rtol=0, atol=2.0**-31)


def test_gapless_leaves_out_what_the_info_frame_states(short_file: str) -> None:
    whole, _ = quaver.read(short_file, dtype="float32", gapless=False)
    kept, _ = quaver.read(short_file, dtype="float32")
    i = quaver.info(short_file)
    lead = 1152 + i.delay + 529  # the info frame, the encoder's and the decoder's delay
    assert len(kept) == i.info_samples
    np.testing.assert_array_equal(kept, whole[lead: lead + len(kept)])


# (frames, start, stop, fill_value): soundfile's own results are the reference.
SLICES = [
    (-1, 0, None, None),
    (1000, 0, None, None),
    (-1, 5000, None, None),
    (-1, 1234, 2345, None),
    (-1, -3000, None, None),
    (-1, 100, -100, None),
    (-1, -100, 50, None),       # stop before start: nothing
    (-1, 0, 10**9, None),       # stop past the end
    (500, 28500, None, None),   # fewer than asked at the end
    (500, 28500, None, 0.25),   # filled up
    (10, 10**9, None, None),    # start past the end
]


@pytest.mark.parametrize("frames,start,stop,fill", SLICES)
@pytest.mark.parametrize("always_2d", [False, True])
def test_slices_as_soundfile_takes_them(short_file: str, frames: int, start: int, stop: int, fill: float,
                                        always_2d: bool) -> None:
    for name in (short_file, data("l3_24k_mono_48_crc.mp3")):
        args = dict(frames=frames, start=start, stop=stop, fill_value=fill, always_2d=always_2d, dtype="float32")
        ours, _ = quaver.read(name, **args)
        theirs, _ = soundfile.read(name, **args)
        assert ours.shape == theirs.shape
        np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-6)


def test_read_into_out(short_file: str) -> None:
    full, _ = quaver.read(short_file, dtype="int16")
    out = np.full((1000, 2), 7, np.int16)
    got, _ = quaver.read(short_file, start=200, out=out)
    assert got is out
    np.testing.assert_array_equal(out, full[200:1200])
    # A short read returns the part filled; with fill_value the rest is filled.
    got, _ = quaver.read(short_file, start=len(full) - 10, out=out)
    assert got.shape == (10, 2) and np.shares_memory(got, out)
    got, _ = quaver.read(short_file, start=len(full) - 10, out=out, fill_value=3)
    assert got is out and (out[10:] == 3).all()


@pytest.mark.parametrize("kwargs,error", [
    (dict(frames=10, stop=20), TypeError),
    (dict(dtype="uint8"), ValueError),
    (dict(dtype="complex64"), ValueError),
])
def test_bad_arguments(short_file: str, kwargs: dict, error: type) -> None:
    with pytest.raises(error):
        quaver.read(short_file, **kwargs)
