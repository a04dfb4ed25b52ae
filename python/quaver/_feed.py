# SPDX-License-Identifier: MIT
"""quaver.Feeder: a stream whose bytes the program pushes in as they come."""
from __future__ import annotations

import ctypes
from typing import Any, Optional

import numpy as np

from quaver import _lib
from quaver._api import _check_dtype, _convert
from quaver._lib import lib
from quaver._source import raise_for

# Bytes of float samples asked for at a time.
_PIECE = 1 << 18


class Feeder:
    """MPEG audio fed in pieces of any size (a network stream, another
    program's output): ``feed`` copies bytes in, ``read`` gives the sample
    frames the bytes fed so far decode to (perhaps none yet), ``end`` says
    that no more will come, after which ``read`` gives the rest. The samples
    are those of the same bytes in a file, however they are split.
    ``samplerate`` and ``channels`` are None until the first frame has come.
    Where the stream goes on in another format, ``read`` ends at the change
    and the next one gives the new format's samples. One thread at a time.
    """

    def __init__(self, gapless: bool = True) -> None:
        self._ptr = ctypes.c_void_p()
        options = _lib.Options(_lib.F32, 1 if gapless else 0, 0, 0.0)
        raise_for(lib.quaver_open_feed(ctypes.byref(self._ptr), ctypes.byref(options)), None)
        self.gapless = gapless
        self.samplerate: Optional[int] = None
        self.channels: Optional[int] = None

    def __enter__(self) -> "Feeder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _open(self) -> ctypes.c_void_p:
        if not self._ptr:
            raise ValueError("I/O operation on a closed quaver.Feeder")
        return self._ptr

    def feed(self, data: Any) -> None:
        """Copies the bytes of `data` (bytes, bytearray, memoryview, ...)."""
        view = memoryview(data).cast("B")
        chunk = np.frombuffer(view if view.contiguous else view.tobytes(), np.uint8)
        raise_for(lib.quaver_feed(self._open(), chunk.ctypes.data, chunk.nbytes), None)

    def end(self) -> None:
        """No more bytes will come."""
        raise_for(lib.quaver_feed_end(self._open()), None)

    def read(self, dtype: Any = "float64", always_2d: bool = False) -> np.ndarray:
        """Every sample frame that can be decoded now, as soundfile's read
        shapes them: frames x channels of `dtype`, or one dimension for one
        channel unless `always_2d`."""
        kind = _check_dtype(dtype)
        ptr = self._open()
        pieces = []
        buffer = np.empty(_PIECE, np.uint8)
        done = ctypes.c_size_t()
        while True:
            code = lib.quaver_read(ptr, buffer.ctypes.data, buffer.nbytes, ctypes.byref(done))
            if self.channels is None and done.value:
                self._take_format()
            pieces.append(buffer[:done.value].copy())
            if code in (_lib.NEED_MORE, _lib.NEW_FORMAT) or (code == _lib.OK and done.value < buffer.nbytes):
                break
            raise_for(code, None, lib.quaver_os_error(ptr))
        data = np.concatenate(pieces).view(np.float32) if pieces else np.zeros(0, np.float32)
        channels = self.channels or 1
        samples = data.reshape(-1, channels)
        out = np.empty(samples.shape, kind)
        _convert(samples, out)
        if code == _lib.NEW_FORMAT:
            self._take_format()
        return out if always_2d or channels > 1 else out[:, 0]

    def _take_format(self) -> None:
        fmt = _lib.FormatInfo()
        if lib.quaver_format(self._ptr, ctypes.byref(fmt)) == _lib.OK:
            self.samplerate = int(fmt.sample_rate)
            self.channels = int(fmt.channels)

    def close(self) -> None:
        """Frees the decoder."""
        if self._ptr:
            lib.quaver_close(self._ptr)
            self._ptr = ctypes.c_void_p()

    def __del__(self) -> None:
        if lib is not None:
            self.close()
