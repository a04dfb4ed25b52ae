# SPDX-License-Identifier: MIT
"""Opening a handle on any kind of source: a path, a file object, bytes."""
from __future__ import annotations

import ctypes
import errno as errno_codes
import io
import os
import stat
from typing import Any, Optional, Protocol, Union

import numpy as np

from quaver import _lib
from quaver._lib import lib

class Readable(Protocol):
    """A binary file object: read() at least; seek() and tell() to seek."""

    def read(self, size: int = ..., /) -> bytes: ...


FileSource = Union[str, bytes, "os.PathLike[Any]", bytearray, memoryview, Readable]


class QuaverError(Exception):
    """A failure the library reports: the stream is not MPEG audio, it is of
    a kind not decoded, a seek on a source read forward only, ...

    ``code`` is the library's error code (``QUAVER_ERR_...`` of
    ``<quaver/handle.h>``), ``text`` its text, ``name`` the file's name when
    there is one.
    """

    def __init__(self, code: int, name: Optional[str] = None) -> None:
        self.code = code
        self.text = _lib.strerror(code)
        self.name = name
        super().__init__(f"{name}: {self.text}" if name else self.text)


def source_name(file: Any) -> Optional[str]:
    """What errors call the source: a path as given, a file object's name."""
    if isinstance(file, (str, os.PathLike)):
        return os.fsdecode(file)
    if isinstance(file, (bytes, bytearray, memoryview)):
        return None
    name = getattr(file, "name", None)
    return name if isinstance(name, str) else None


def raise_for(code: int, name: Optional[str], os_error: int = 0,
              pending: Optional[BaseException] = None) -> None:
    """Raises what a non-zero result means: the file object's own exception,
    an OSError (FileNotFoundError, PermissionError, ...) for the system's
    failures, else a QuaverError."""
    if code == _lib.OK:
        return
    if pending is not None:
        raise pending
    if code in (_lib.ERR_CANNOT_OPEN, _lib.ERR_READ_FAILED) and os_error:
        raise OSError(os_error, os.strerror(os_error), name)
    if code == _lib.ERR_CANNOT_OPEN:
        raise OSError(errno_codes.EIO, _lib.strerror(code), name)
    raise QuaverError(code, name)


class _Callbacks:
    """The read/seek/tell functions over a Python file object, with offsets
    counted from where the object stood at open. An exception the object
    raises is kept and raised again once the library's call returns."""

    def __init__(self, file: Any, seekable: bool) -> None:
        self.file = file
        self.pending: Optional[BaseException] = None
        self.base = file.tell() if seekable else 0
        self.readinto = getattr(file, "readinto", None)
        self.io = _lib.IO()
        # The function objects must live as long as the handle does.
        self._read = _lib.READ_FN(self._read_cb)
        # Null functions make a source read forward only.
        self._seek = _lib.SEEK_FN(self._seek_cb) if seekable else _lib.SEEK_FN(0)
        self._tell = _lib.TELL_FN(self._tell_cb) if seekable else _lib.TELL_FN(0)
        self.io.read, self.io.seek, self.io.tell = self._read, self._seek, self._tell

    def _read_cb(self, _user: int, buffer: int, size: int) -> int:
        try:
            view = (ctypes.c_char * size).from_address(buffer)
            if self.readinto is not None:
                got = self.readinto(memoryview(view).cast("B"))
                return 0 if got is None else int(got)
            data = self.file.read(size)
            if not data:
                return 0
            ctypes.memmove(buffer, data, len(data))
            return len(data)
        except BaseException as e:  # noqa: BLE001 - handed back to the caller after the C call
            self.pending = e
            return -1

    def _seek_cb(self, _user: int, offset: int, whence: int) -> int:
        try:
            if whence == _lib.SEEK_SET:
                self.file.seek(self.base + offset, io.SEEK_SET)
            else:
                self.file.seek(offset, whence)
            return self.file.tell() - self.base
        except BaseException as e:  # noqa: BLE001
            self.pending = e
            return -1

    def _tell_cb(self, _user: int) -> int:
        try:
            return self.file.tell() - self.base
        except BaseException as e:  # noqa: BLE001
            self.pending = e
            return -1

    def take_pending(self) -> Optional[BaseException]:
        e, self.pending = self.pending, None
        return e


def _is_data(b: bytes) -> bool:
    """Whether bytes hold a stream rather than a path: no path holds a NUL
    byte or is longer than the system's limit, and a stream starts with a
    tag or a frame header."""
    return b"\0" in b or len(b) > 4096 or b.startswith((b"ID3", b"\xff"))


# Files up to this size are read whole before decoding; larger ones the
# library reads as it goes.
_READ_WHOLE_LIMIT = 512 << 20


def _read_whole(path: Union[str, bytes, "os.PathLike[Any]"]) -> Optional[np.ndarray]:
    """A regular, non-empty file's bytes, read at once, or None for the
    library to open it itself (a FIFO, a device, an empty or very large
    file, and any failure, which the library then reports as it meets it).
    One read of the whole file costs a fraction of the library's reads in
    pieces, and unlike a mapping it cannot fault if the file is cut short
    while it is decoded."""
    try:
        with open(path, "rb", buffering=0) as f:
            st = os.fstat(f.fileno())
            if not stat.S_ISREG(st.st_mode) or not 0 < st.st_size <= _READ_WHOLE_LIMIT:
                return None
            data = np.empty(st.st_size, np.uint8)
            view = data.data
            got = 0
            while got < len(data):
                n = f.readinto(view[got:])
                if not n:
                    break
                got += n
    except (OSError, ValueError):
        return None
    return data[:got]


def _seekable(file: Any) -> bool:
    if not (hasattr(file, "seek") and hasattr(file, "tell")):
        return False
    check = getattr(file, "seekable", None)
    try:
        return bool(check()) if check is not None else True
    except (OSError, ValueError):
        return False


class Handle:
    """One open quaver_decoder and what must stay alive beside it."""

    def __init__(self, file: FileSource, gapless: bool, rate: Optional[int] = None) -> None:
        self.ptr = ctypes.c_void_p()
        self.name = source_name(file)
        self.callbacks: Optional[_Callbacks] = None
        self._keep: Any = None
        options = _lib.Options(_lib.F32, 1 if gapless else 0, 0, 0.0)
        out = ctypes.byref(self.ptr)
        if isinstance(file, bytes) and _is_data(file):
            file = memoryview(file)
        if isinstance(file, (str, bytes, os.PathLike)):
            whole = _read_whole(file)
            if whole is not None:
                self._keep = whole
                code = lib.quaver_open_memory(out, whole.ctypes.data, whole.nbytes, ctypes.byref(options))
            else:
                code = lib.quaver_open_path(out, os.fsencode(file), ctypes.byref(options))
        elif isinstance(file, (bytearray, memoryview)):
            view = memoryview(file)
            data = np.frombuffer(view if view.contiguous else view.tobytes(), dtype=np.uint8) \
                if view.nbytes else np.zeros(0, np.uint8)
            self._keep = data
            code = lib.quaver_open_memory(out, data.ctypes.data, data.nbytes, ctypes.byref(options))
        elif hasattr(file, "read"):
            self.callbacks = _Callbacks(file, _seekable(file))
            code = lib.quaver_open_io(out, ctypes.byref(self.callbacks.io), ctypes.byref(options))
        else:
            raise TypeError(f"quaver: not a path, a binary file object or a buffer: {type(file).__name__}")
        if code != _lib.OK:
            self.ptr = ctypes.c_void_p()
            raise_for(code, self.name, ctypes.get_errno(), self.pending())
        if rate is not None:
            # quaver_options has no room for the rate: it is set on the handle
            # just opened, before anything is read.
            code = lib.quaver_set_rate(self.ptr, rate)
            if code != _lib.OK:
                pending = self.pending()
                self.close()
                raise_for(code, self.name, ctypes.get_errno(), pending)
        fmt = _lib.FormatInfo()
        lib.quaver_format(self.ptr, ctypes.byref(fmt))
        self.samplerate = int(fmt.sample_rate)
        self.channels = int(fmt.channels)
        length = ctypes.c_int64()
        lib.quaver_length(self.ptr, ctypes.byref(length))
        self.frames = int(length.value)  # -1: read forward, the length is unknown

    def pending(self) -> Optional[BaseException]:
        """The exception a file object raised in the latest call, if any."""
        return self.callbacks.take_pending() if self.callbacks is not None else None

    def check(self, code: int) -> None:
        """Raises for the result of a read or seek."""
        if code != _lib.OK:
            raise_for(code, self.name, lib.quaver_os_error(self.ptr) or ctypes.get_errno(), self.pending())

    def read_into(self, out: np.ndarray) -> int:
        """Fills the float32 array `out` (frames x channels, C order) as far
        as the stream goes; the sample frames read."""
        done = ctypes.c_size_t()
        code = lib.quaver_read(self.ptr, out.ctypes.data, out.nbytes, ctypes.byref(done))
        self.check(code)
        return done.value // (4 * self.channels)

    def seek(self, frame: int) -> None:
        self.check(lib.quaver_seek(self.ptr, frame))

    def tell(self) -> int:
        at = ctypes.c_uint64()
        lib.quaver_tell(self.ptr, ctypes.byref(at))
        return int(at.value)

    def details(self) -> _lib.StreamDetails:
        d = _lib.StreamDetails()
        lib.quaver_stream_info(self.ptr, ctypes.byref(d))
        return d

    def tags(self) -> Optional[_lib.TagValues]:
        """The stream's tags, None where the library reads none."""
        t = _lib.TagValues()
        code = lib.quaver_tags(self.ptr, ctypes.byref(t))
        if code == _lib.ERR_NO_TAG_READER:
            return None
        if code != 0:
            raise QuaverError(code, self.name)
        return t

    def close(self) -> None:
        if self.ptr:
            lib.quaver_close(self.ptr)
            self.ptr = ctypes.c_void_p()

    def __del__(self) -> None:
        # At the interpreter's exit the module's globals may be gone already.
        if lib is not None:
            self.close()
