# SPDX-License-Identifier: MIT
"""The C handle interface of libquaver.so.1, declared for ctypes.

ctypes releases the interpreter lock for the length of every call into the
library, so decodings on several threads run side by side.
"""
from __future__ import annotations

import ctypes
import os
from typing import Optional

SONAME = "libquaver.so.1"

# Error codes of <quaver/handle.h>.
OK = 0
ERR_CANNOT_OPEN = 1
ERR_NOT_MPEG_AUDIO = 2
ERR_READ_FAILED = 6
ERR_SEEK_NOT_POSSIBLE = 7
ERR_BAD_ARGUMENT = 9
NEW_FORMAT = 11
ERR_UNSUPPORTED = 12
ERR_NO_TAG_READER = 13
NEED_MORE = 14

F32 = 1
SEEK_SET, SEEK_CUR, SEEK_END = 0, 1, 2


class Options(ctypes.Structure):
    """quaver_options."""

    _fields_ = [
        ("sample_format", ctypes.c_int),
        ("gapless", ctypes.c_int),
        ("channels", ctypes.c_int),
        ("scale", ctypes.c_float),
    ]


class FormatInfo(ctypes.Structure):
    """quaver_format_info."""

    _fields_ = [
        ("sample_rate", ctypes.c_uint32),
        ("channels", ctypes.c_uint32),
        ("sample_format", ctypes.c_int32),
        ("bytes_per_frame", ctypes.c_uint32),
    ]


class StreamDetails(ctypes.Structure):
    """quaver_stream_details."""

    _fields_ = [
        ("version", ctypes.c_int32),
        ("layer", ctypes.c_int32),
        ("mode", ctypes.c_int32),
        ("sample_rate", ctypes.c_uint32),
        ("channels", ctypes.c_uint32),
        ("bitrate", ctypes.c_uint32),
        ("vbr", ctypes.c_int32),
        ("average_bitrate", ctypes.c_double),
        ("audio_frames", ctypes.c_int64),
        ("has_info_frame", ctypes.c_int32),
        ("info_tag", ctypes.c_char * 5),
        ("info_frames", ctypes.c_int64),
        ("info_bytes", ctypes.c_int64),
        ("info_samples", ctypes.c_int64),
        ("encoder", ctypes.c_char * 10),
        ("delay", ctypes.c_int32),
        ("padding", ctypes.c_int32),
        ("has_track_gain", ctypes.c_int32),
        ("track_gain_db", ctypes.c_float),
        ("has_album_gain", ctypes.c_int32),
        ("album_gain_db", ctypes.c_float),
        ("has_peak", ctypes.c_int32),
        ("peak", ctypes.c_float),
    ]


class TagValues(ctypes.Structure):
    """quaver_tag_values; its strings and cover are the handle's."""

    _fields_ = [(name, ctypes.c_char_p) for name in (
        "kinds", "title", "artist", "album", "album_artist", "genre", "comment", "date")] + [
        (name, ctypes.c_uint32) for name in ("year", "track", "track_total", "disc", "disc_total")] + [
        ("has_track_gain", ctypes.c_int32),
        ("track_gain_db", ctypes.c_float),
        ("has_track_peak", ctypes.c_int32),
        ("track_peak", ctypes.c_float),
        ("has_album_gain", ctypes.c_int32),
        ("album_gain_db", ctypes.c_float),
        ("has_album_peak", ctypes.c_int32),
        ("album_peak", ctypes.c_float),
        ("cover_type", ctypes.c_char_p),
        ("cover_mime", ctypes.c_char_p),
        ("cover", ctypes.POINTER(ctypes.c_ubyte)),
        ("cover_size", ctypes.c_size_t),
    ]


READ_FN = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)
SEEK_FN = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int)
TELL_FN = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p)


class IO(ctypes.Structure):
    """quaver_io."""

    _fields_ = [
        ("read", READ_FN),
        ("seek", SEEK_FN),
        ("tell", TELL_FN),
        ("user", ctypes.c_void_p),
    ]


def _candidates() -> list[str]:
    """Where the library may be, the first that loads wins."""
    explicit = os.environ.get("QUAVER_LIBRARY")
    if explicit:
        return [explicit]
    found = []
    try:
        # Written at install: the library's place relative to this package.
        from quaver import _install  # type: ignore[attr-defined]

        found.append(os.path.normpath(os.path.join(os.path.dirname(__file__), _install.LIBRARY)))
    except ImportError:
        pass
    found.append(SONAME)
    return found


def _load() -> ctypes.CDLL:
    reasons = []
    for name in _candidates():
        try:
            return ctypes.CDLL(name, use_errno=True)
        except OSError as e:
            reasons.append(str(e))
    raise ImportError(
        f"quaver: cannot load {SONAME} ({'; '.join(reasons)}); install libquaver1, "
        "or set QUAVER_LIBRARY to the library's path"
    )


lib = _load()
_p = ctypes.c_void_p
_handle_out = ctypes.POINTER(ctypes.c_void_p)
_signatures = {
    "quaver_open_path": [_handle_out, ctypes.c_char_p, ctypes.POINTER(Options)],
    "quaver_open_memory": [_handle_out, _p, ctypes.c_size_t, ctypes.POINTER(Options)],
    "quaver_open_io": [_handle_out, ctypes.POINTER(IO), ctypes.POINTER(Options)],
    "quaver_set_rate": [_p, ctypes.c_uint],
    "quaver_close": [_p],
    "quaver_format": [_p, ctypes.POINTER(FormatInfo)],
    "quaver_length": [_p, ctypes.POINTER(ctypes.c_int64)],
    "quaver_read": [_p, _p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)],
    "quaver_seek": [_p, ctypes.c_uint64],
    "quaver_tell": [_p, ctypes.POINTER(ctypes.c_uint64)],
    "quaver_os_error": [_p],
    "quaver_stream_info": [_p, ctypes.POINTER(StreamDetails)],
    "quaver_tags": [_p, ctypes.POINTER(TagValues)],
    "quaver_open_feed": [_handle_out, ctypes.POINTER(Options)],
    "quaver_feed": [_p, _p, ctypes.c_size_t],
    "quaver_feed_end": [_p],
}
for _name, _args in _signatures.items():
    _f = getattr(lib, _name)
    _f.argtypes = _args
    _f.restype = ctypes.c_int
lib.quaver_strerror.argtypes = [ctypes.c_int]
lib.quaver_strerror.restype = ctypes.c_char_p
lib.quaver_version.argtypes = []
lib.quaver_version.restype = ctypes.c_char_p


def strerror(code: int) -> str:
    """The library's text for an error code."""
    text: Optional[bytes] = lib.quaver_strerror(code)
    return text.decode() if text else "unknown error"


def version() -> str:
    """The version of the library loaded."""
    return lib.quaver_version().decode()
