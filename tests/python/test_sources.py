# SPDX-License-Identifier: MIT
"""Every kind of source quaver reads gives the same samples."""
from __future__ import annotations

import io
import os
import pathlib
import threading
from typing import Any, Callable

import numpy as np
import pytest

import quaver
from conftest import data


class ForwardOnly:
    """A file object with read() alone, handing out odd-sized pieces."""

    def __init__(self, payload: bytes) -> None:
        self._data = io.BytesIO(payload)

    def read(self, size: int = -1) -> bytes:
        return self._data.read(min(size, 777) if size > 0 else size)


class Failing(io.RawIOBase):
    """A seekable file object whose reads fail after `budget` bytes."""

    def __init__(self, payload: bytes, budget: int) -> None:
        self._data = io.BytesIO(payload)
        self._budget = budget

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._data.seek(offset, whence)

    def tell(self) -> int:
        return self._data.tell()

    def readinto(self, b: Any) -> int:
        left = self._budget - self._data.tell()
        if left <= 0 and len(b) > 0 and self._data.tell() < len(self._data.getbuffer()):
            raise OSError(5, "the disk failed")
        return self._data.readinto(memoryview(b)[: max(left, 0)])


NAME = "l3_22k_js_vbr_v5.mp3"

SOURCES: dict[str, Callable[[str, bytes], Any]] = {
    "str": lambda p, b: p,
    "bytes path": lambda p, b: os.fsencode(p),
    "pathlib": lambda p, b: pathlib.Path(p),
    "open file": lambda p, b: open(p, "rb"),
    "unbuffered file": lambda p, b: open(p, "rb", buffering=0),
    "BytesIO": lambda p, b: io.BytesIO(b),
    "BytesIO after a prefix": lambda p, b: _after_prefix(b),
    "forward only": lambda p, b: ForwardOnly(b),
    "bytes": lambda p, b: b,
    "bytearray": lambda p, b: bytearray(b),
    "memoryview": lambda p, b: memoryview(b),
}


def _after_prefix(payload: bytes) -> io.BytesIO:
    """A stream that starts part way into a file object: read from there."""
    f = io.BytesIO(b"\x00" * 999 + payload)
    f.seek(999)
    return f


@pytest.mark.parametrize("kind", list(SOURCES))
def test_every_source_gives_the_same_samples(kind: str) -> None:
    path = data(NAME)
    payload = pathlib.Path(path).read_bytes()
    reference, rate = quaver.read(path, dtype="float32")
    source = SOURCES[kind](path, payload)
    got, got_rate = quaver.read(source, dtype="float32")
    assert got_rate == rate
    np.testing.assert_array_equal(got, reference)
    if hasattr(source, "close"):
        source.close()


def test_forward_only_source_reads_but_does_not_seek() -> None:
    payload = pathlib.Path(data(NAME)).read_bytes()
    reference, _ = quaver.read(data(NAME), dtype="float32")
    with quaver.Decoder(ForwardOnly(payload)) as d:
        assert d.frames == -1 and not d.seekable() and d.duration is None
        first = d.read(1000, dtype="float32")
        with pytest.raises(quaver.QuaverError) as e:
            d.seek(0)
        assert e.value.code == 7
        rest = d.read(dtype="float32")
    np.testing.assert_array_equal(np.concatenate([first, rest]), reference)
    # Slices from the start work forward; from the end they cannot.
    part, _ = quaver.read(ForwardOnly(payload), start=300, stop=800, dtype="float32")
    np.testing.assert_array_equal(part, reference[300:800])
    with pytest.raises(ValueError):
        quaver.read(ForwardOnly(payload), start=-10)


def test_a_pipe_is_read_forward() -> None:
    payload = pathlib.Path(data(NAME)).read_bytes()
    r, w = os.pipe()

    def write() -> None:
        with open(w, "wb") as f:
            f.write(payload)

    writer = threading.Thread(target=write)
    writer.start()
    with open(r, "rb") as f:
        got, _ = quaver.read(f, dtype="float32")
    writer.join()
    np.testing.assert_array_equal(got, quaver.read(data(NAME), dtype="float32")[0])


def test_the_file_objects_own_failure_is_raised() -> None:
    payload = pathlib.Path(data("gapless/l3_44k_js_vbr_v0_30s.mp3")).read_bytes()
    # At open, during the walk for the length...
    with pytest.raises(OSError, match="the disk failed"):
        quaver.read(Failing(payload, len(payload) // 2))
    # ...and while decoding, after a read from a source that has since failed.
    source = Failing(payload, len(payload))
    with quaver.Decoder(source) as d:
        d.read(1000)
        source._budget = 0
        with pytest.raises(OSError, match="the disk failed"):
            d.read()


def test_not_a_source() -> None:
    with pytest.raises(TypeError):
        quaver.read(12345)  # type: ignore[arg-type]
