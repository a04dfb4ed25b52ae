# SPDX-License-Identifier: MIT
"""quaver.Decoder: seeking, telling, blocks, and soundfile's rules for them."""
from __future__ import annotations

import numpy as np
import pytest
import soundfile

import quaver
from conftest import data

VBR = "gapless/l3_44k_js_vbr_v0_30s.mp3"


@pytest.fixture(scope="module")
def whole() -> np.ndarray:
    return quaver.read(data(VBR), dtype="float32")[0]


@pytest.mark.parametrize("gapless", [True, False])
def test_seek_is_sample_exact(gapless: bool) -> None:
    reference, _ = quaver.read(data(VBR), dtype="float32", gapless=gapless)
    n = len(reference)
    with quaver.Decoder(data(VBR), gapless=gapless) as d:
        assert d.frames == n
        # Frame edges, inside the bit reservoir, backwards and forwards.
        for target in (0, 1, 575, 576, 1151, 1152, 1153, 700001, 12345, n - 1, n // 2, 3):
            assert d.seek(target) == target == d.tell()
            np.testing.assert_array_equal(d.read(300, dtype="float32"), reference[target: target + 300])
        assert d.seek(-1000, quaver.SEEK_END) == n - 1000
        assert d.seek(-200, quaver.SEEK_CUR) == n - 1200
        np.testing.assert_array_equal(d.read(dtype="float32"), reference[n - 1200:])
        assert d.tell() == n and d.read().shape == (0, 2)
        for bad in ((-1, quaver.SEEK_SET), (1, quaver.SEEK_END), (-n - 1, quaver.SEEK_END)):
            with pytest.raises(ValueError):
                d.seek(*bad)


def test_positions_agree_with_soundfile(whole: np.ndarray) -> None:
    with quaver.Decoder(data(VBR)) as ours, soundfile.SoundFile(data(VBR)) as theirs:
        assert (ours.frames, ours.samplerate, ours.channels) == (theirs.frames, theirs.samplerate, theirs.channels)
        for frames, whence in ((5000, quaver.SEEK_SET), (-300, quaver.SEEK_CUR), (-4000, quaver.SEEK_END)):
            assert ours.seek(frames, whence) == theirs.seek(frames, whence)
            a = ours.read(700, dtype="float32", always_2d=True)
            b = theirs.read(700, dtype="float32", always_2d=True)
            np.testing.assert_allclose(a, b, rtol=0, atol=1e-6)
            assert ours.tell() == theirs.tell()


# (blocksize, overlap, frames, start, fill_value)
BLOCKS = [(4096, 0, -1, 1500, None), (1000, 100, -1, 1500, None), (777, 776, 5000, 1500, None),
          (4096, 0, 10000, 1500, 0.0), (1000, 250, 3333, 1500, -1.0), (10**7, 0, -1, 1500, None),
          (1000, 250, -1, -2100, None), (1000, 250, 9000, -2100, 0.5), (4096, 0, -1, -3000, 0.0)]


@pytest.mark.parametrize("blocksize,overlap,frames,start,fill", BLOCKS)
def test_blocks_are_pieces_of_read(whole: np.ndarray, blocksize: int, overlap: int, frames: int, start: int,
                                   fill: float) -> None:
    begin = start % len(whole)
    expected = whole[begin:] if frames < 0 else whole[begin: begin + frames]
    got = list(quaver.blocks(data(VBR), blocksize, overlap, frames, start=start, dtype="float32",
                             fill_value=fill))
    theirs = list(soundfile.blocks(data(VBR), blocksize, overlap, frames, start=start, dtype="float32",
                                   fill_value=fill))
    assert [b.shape for b in got] == [b.shape for b in theirs]
    step = blocksize - overlap
    for i, block in enumerate(got):
        part = expected[i * step: i * step + blocksize]
        np.testing.assert_array_equal(block[: len(part)], part)
        assert (block[len(part):] == fill).all()
        np.testing.assert_allclose(block, theirs[i], rtol=0, atol=1e-6)


def test_blocks_into_out_reuse_it(whole: np.ndarray) -> None:
    out = np.empty((4096, 2), np.float32)
    with quaver.Decoder(data(VBR)) as d:
        pieces = [b.copy() for b in d.blocks(out=out) if np.shares_memory(b, out)]
    np.testing.assert_array_equal(np.concatenate(pieces), whole)
    with pytest.raises(TypeError):
        next(quaver.blocks(data(VBR)))
    with pytest.raises(ValueError):
        next(quaver.blocks(data(VBR), 100, overlap=100))


def test_a_closed_decoder_refuses() -> None:
    with quaver.Decoder(data(VBR)) as d:
        assert not d.closed
    assert d.closed
    for call in (d.read, d.tell, lambda: d.seek(0)):
        with pytest.raises(ValueError):
            call()
