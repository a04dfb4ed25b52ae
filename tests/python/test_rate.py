# SPDX-License-Identifier: MIT
"""The `rate` argument: the handle's converted floats, lengths and slices
counted at the output rate, and the unsupported code without libsoxr."""
from __future__ import annotations

import ctypes
import io

import numpy as np
import pytest

import quaver
from quaver import _lib
from conftest import data


def handle_floats(path: str, rate: int, gapless: bool) -> tuple:
    """What a handle opened on `path` with `rate` set gives as float32:
    (sample frames x channels, the output rate, the stream's length)."""
    lib = _lib.lib
    h = ctypes.c_void_p()
    options = _lib.Options(_lib.F32, 1 if gapless else 0, 0, 0.0)
    assert lib.quaver_open_path(ctypes.byref(h), path.encode(), ctypes.byref(options)) == 0
    try:
        code = lib.quaver_set_rate(h, rate)
        if code != 0:
            return code, None, None
        fmt = _lib.FormatInfo()
        lib.quaver_format(h, ctypes.byref(fmt))
        length = ctypes.c_int64()
        lib.quaver_length(h, ctypes.byref(length))
        pieces = []
        buffer = ctypes.create_string_buffer(1 << 16)
        done = ctypes.c_size_t()
        while True:
            assert lib.quaver_read(h, buffer, len(buffer), ctypes.byref(done)) == 0
            pieces.append(buffer.raw[: done.value])
            if done.value < len(buffer):
                break
        samples = np.frombuffer(b"".join(pieces), np.float32).reshape(-1, fmt.channels)
        return samples, int(fmt.sample_rate), int(length.value)
    finally:
        lib.quaver_close(h)


def conversion_available() -> bool:
    code, _, _ = handle_floats(data("l3_44k_js_128_cbr.mp3"), 48000, False)
    return not isinstance(code, int)


needs_soxr = pytest.mark.skipif(not conversion_available(), reason="the library was built without libsoxr")


# Down and up, two channels and one, whole and gapless.
CASES = [
    ("l3_44k_js_128_cbr.mp3", 16000, True),
    ("l3_24k_mono_48_crc.mp3", 44100, False),
    ("l3_22k_js_vbr_v5.mp3", 8000, True),
]


@needs_soxr
@pytest.mark.parametrize("name,rate,gapless", CASES)
def test_read_gives_the_handles_floats_at_the_rate(name: str, rate: int, gapless: bool) -> None:
    path = data(name)
    want, want_rate, length = handle_floats(path, rate, gapless)
    got, got_rate = quaver.read(path, dtype="float32", always_2d=True, gapless=gapless, rate=rate)
    assert got_rate == want_rate == rate
    np.testing.assert_array_equal(got, want)
    # The input's length times the ratio, rounded up.
    plain = quaver.info(path, gapless=gapless)
    assert len(got) == length == -(-plain.frames * rate // plain.samplerate)
    described = quaver.info(path, gapless=gapless, rate=rate)
    assert (described.samplerate, described.frames) == (rate, len(got))
    # Every kind of source: memory, a file object that seeks, read_many.
    with open(path, "rb") as f:
        whole = f.read()
    from_memory, _ = quaver.read(bytearray(whole), dtype="float32", always_2d=True, gapless=gapless, rate=rate)
    np.testing.assert_array_equal(from_memory, want)
    from_object, _ = quaver.read(io.BytesIO(whole), dtype="float32", always_2d=True, gapless=gapless, rate=rate)
    np.testing.assert_array_equal(from_object, want)
    [(many, many_rate)] = quaver.read_many([path], dtype="float32", always_2d=True, gapless=gapless, rate=rate)
    assert many_rate == rate
    np.testing.assert_array_equal(many, want)


# (frames, start, stop): positions in frames at the output rate.
SLICES = [(-1, 0, None), (1000, 0, None), (-1, 5001, None), (-1, 1234, 2345), (-1, -3000, None), (-1, 100, -100)]


@needs_soxr
@pytest.mark.parametrize("frames,start,stop", SLICES)
def test_slices_count_frames_at_the_output_rate(frames: int, start: int, stop) -> None:
    path = data("l3_44k_js_128_cbr.mp3")
    want, _, _ = handle_floats(path, 16000, True)
    got, _ = quaver.read(path, frames=frames, start=start, stop=stop, dtype="float32", always_2d=True, rate=16000)
    end = stop if frames < 0 else start + frames
    np.testing.assert_array_equal(got, want[start:end])
    # The same part in blocks, as float64 from the same floats.
    parts = list(quaver.blocks(path, blocksize=999, frames=frames, start=start, stop=stop, always_2d=True,
                               rate=16000))
    joined = np.concatenate(parts) if parts else np.zeros((0, 2))
    np.testing.assert_array_equal(joined, want[start:end].astype(np.float64))


@needs_soxr
def test_decoder_seeks_and_counts_at_the_rate() -> None:
    path = data("l3_44k_js_128_cbr.mp3")
    want, _, length = handle_floats(path, 22050, True)
    with quaver.Decoder(path, rate=22050) as d:
        assert (d.samplerate, d.frames, len(d)) == (22050, length, length)
        assert d.duration == length / 22050
        for target in (length // 2, 0, 7, length - 1, length):
            assert d.seek(target) == target
            np.testing.assert_array_equal(d.read(dtype="float32", always_2d=True), want[target:])


@needs_soxr
def test_a_rate_the_library_refuses_raises_its_code() -> None:
    path = data("l3_44k_js_128_cbr.mp3")
    for rate in (999, 768001):
        with pytest.raises(quaver.QuaverError) as refused:
            quaver.read(path, rate=rate)
        assert refused.value.code == _lib.ERR_BAD_ARGUMENT
    # A source read forward has lost its first bytes by the time the rate is set.
    with open(path, "rb") as f:
        stream = io.BytesIO(f.read())
    stream.seekable = lambda: False  # type: ignore[method-assign]
    with pytest.raises(quaver.QuaverError) as refused:
        quaver.read(stream, rate=16000)
    assert refused.value.code == _lib.ERR_SEEK_NOT_POSSIBLE


@pytest.mark.parametrize("rate", [-1, 1.5, "16000", True])
def test_rate_must_be_a_whole_number_of_hz(rate) -> None:
    with pytest.raises(ValueError):
        quaver.read(data("l3_44k_js_128_cbr.mp3"), rate=rate)


def test_the_streams_own_rate_or_none_converts_nothing() -> None:
    path = data("l3_44k_js_128_cbr.mp3")
    plain, _ = quaver.read(path, dtype="float32")
    for rate in (None, 0, 44100):
        same, got_rate = quaver.read(path, dtype="float32", rate=rate)
        assert got_rate == 44100
        np.testing.assert_array_equal(same, plain)


@pytest.mark.skipif(conversion_available(), reason="the library converts rates (built with libsoxr)")
def test_without_libsoxr_another_rate_raises_the_unsupported_code() -> None:
    path = data("l3_44k_js_128_cbr.mp3")
    for call in (lambda: quaver.read(path, rate=16000), lambda: quaver.Decoder(path, rate=16000),
                 lambda: quaver.info(path, rate=16000), lambda: list(quaver.blocks(path, 1000, rate=16000))):
        with pytest.raises(quaver.QuaverError) as refused:
            call()
        assert refused.value.code == _lib.ERR_UNSUPPORTED
