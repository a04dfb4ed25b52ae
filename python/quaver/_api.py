# SPDX-License-Identifier: MIT
"""quaver's Python interface: read, blocks, info, Decoder, read_many."""
from __future__ import annotations

import concurrent.futures
import ctypes
import dataclasses
import io
import os
from typing import Any, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from quaver import _lib
from quaver._source import FileSource, Handle, QuaverError

SEEK_SET, SEEK_CUR, SEEK_END = io.SEEK_SET, io.SEEK_CUR, io.SEEK_END

_DTYPES = ("float64", "float32", "int32", "int16")
# Sample frames decoded at a time when the samples are converted to another type.
_CHUNK = 1 << 16
_VERSIONS = {1: "MPEG-1", 2: "MPEG-2", 25: "MPEG-2.5"}
_MODES = ("stereo", "joint stereo", "dual channel", "mono")
_SUBTYPES = {1: "MPEG_LAYER_I", 2: "MPEG_LAYER_II", 3: "MPEG_LAYER_III"}


def _check_dtype(dtype: Any) -> np.dtype:
    d = np.dtype(dtype)
    if d.name not in _DTYPES:
        raise ValueError(f"dtype must be one of {_DTYPES}, not {d.name!r}")
    return d


def _check_rate(rate: Any) -> int:
    # A negative number would wrap around in the C call's unsigned argument.
    if isinstance(rate, bool) or not isinstance(rate, (int, np.integer)) or rate < 0:
        raise ValueError(f"rate must be a sampling rate in Hz, not {rate!r}")
    return int(rate)


def _convert(src: np.ndarray, dst: np.ndarray) -> None:
    """Writes float samples (full scale 1.0) into `dst` as its type holds
    them; 16-bit integers are what the library's own 16-bit output gives."""
    kind = dst.dtype
    if kind == np.int16:
        # Exact in float32: scaling by a power of two, then truncation.
        np.copyto(dst, np.clip(src * np.float32(32768.0), -32768.0, 32767.0), casting="unsafe")
    elif kind == np.int32:
        wide = src.astype(np.float64) * 2147483648.0
        np.copyto(dst, np.clip(wide, -2147483648.0, 2147483647.0), casting="unsafe")
    else:
        np.copyto(dst, src, casting="same_kind")


@dataclasses.dataclass(frozen=True)
class Tags:
    """A file's tags (ID3v1, ID3v2.2 to 2.4, APEv2), as :func:`info` gives
    them: text as ``str`` ("" where absent), numbers 0 where absent, the
    ReplayGain figures (from the tags, else the encoder's tag) None where
    absent, and the front cover (else the first picture) as ``bytes``. A
    source read forward has only the ID3v2 tag it begins with."""

    kinds: Tuple[str, ...]
    title: str
    artist: str
    album: str
    album_artist: str
    genre: str
    comment: str
    date: str
    year: int
    track: int
    track_total: int
    disc: int
    disc_total: int
    track_gain: Optional[float]
    track_peak: Optional[float]
    album_gain: Optional[float]
    album_peak: Optional[float]
    cover_type: str
    cover_mime: str
    cover: bytes

    @staticmethod
    def _from(t: _lib.TagValues) -> "Tags":
        def text(b: Optional[bytes]) -> str:
            return b.decode("utf-8", errors="replace") if b else ""

        def gain(has: int, value: float) -> Optional[float]:
            return float(value) if has else None

        kinds = tuple(k for k in text(t.kinds).split(", ") if k)
        return Tags(kinds=kinds, title=text(t.title), artist=text(t.artist), album=text(t.album),
                    album_artist=text(t.album_artist), genre=text(t.genre), comment=text(t.comment),
                    date=text(t.date), year=int(t.year), track=int(t.track), track_total=int(t.track_total),
                    disc=int(t.disc), disc_total=int(t.disc_total),
                    track_gain=gain(t.has_track_gain, t.track_gain_db),
                    track_peak=gain(t.has_track_peak, t.track_peak),
                    album_gain=gain(t.has_album_gain, t.album_gain_db),
                    album_peak=gain(t.has_album_peak, t.album_peak),
                    cover_type=text(t.cover_type), cover_mime=text(t.cover_mime),
                    cover=ctypes.string_at(t.cover, t.cover_size) if t.cover_size else b"")

    def __str__(self) -> str:
        fields = [("title", self.title), ("artist", self.artist), ("album", self.album),
                  ("album artist", self.album_artist), ("date", self.date), ("genre", self.genre),
                  ("comment", self.comment)]
        lines = [f"tags: {', '.join(self.kinds) or 'none'}"]
        lines += [f"{label}: {value}" for label, value in fields if value]
        if self.track:
            lines.append(f"track: {self.track}" + (f"/{self.track_total}" if self.track_total else ""))
        if self.disc:
            lines.append(f"disc: {self.disc}" + (f"/{self.disc_total}" if self.disc_total else ""))
        if self.cover:
            lines.append(f"cover: {self.cover_type}, {self.cover_mime}, {len(self.cover)} bytes")
        return "\n".join(lines)


@dataclasses.dataclass(frozen=True)
class Info:
    """What a file is, as :func:`info` tells it.

    ``frames`` and ``duration`` count what the decoding delivers (gapless by
    default); for a source read forward only they are -1 and None. ``bitrate``
    is the first audio frame's, in bit/s; ``average_bitrate`` is the mean
    over all of them (0 for a source read forward). ``delay``, ``padding``,
    ``encoder`` and the ReplayGain figures come from the encoder's (LAME) tag
    and are None without one.
    """

    name: Optional[str]
    samplerate: int
    channels: int
    frames: int
    duration: Optional[float]
    format: str
    subtype: str
    version: str
    layer: int
    mode: str
    bitrate: int
    average_bitrate: float
    vbr: bool
    audio_frames: int
    info_frame: Optional[str]
    info_frames: Optional[int]
    info_samples: Optional[int]
    encoder: Optional[str]
    delay: Optional[int]
    padding: Optional[int]
    track_gain: Optional[float]
    album_gain: Optional[float]
    peak: Optional[float]
    gapless: bool
    # The tags; None where the library was built without a tag reader.
    tags: Optional[Tags] = None

    def __str__(self) -> str:
        def opt(value: Any, unit: str = "") -> str:
            return "none" if value is None else f"{value}{unit}"

        duration = "unknown" if self.duration is None else f"{self.duration:.3f} s"
        frames = "unknown" if self.frames < 0 else str(self.frames)
        lines = [
            self.name or "(stream)",
            f"samplerate: {self.samplerate} Hz",
            f"channels: {self.channels}",
            f"frames: {frames}{' (gapless)' if self.gapless else ''}",
            f"duration: {duration}",
            f"format: {self.version} Layer {'I' * self.layer if self.layer < 3 else 'III'}, {self.mode}",
            "bitrate: " + (f"{self.bitrate // 1000} kbit/s" if self.bitrate else "unknown")
            + (" (VBR)" if self.vbr else "")
            + (f", average {self.average_bitrate / 1000:.1f} kbit/s" if self.average_bitrate else ""),
            f"info frame: {opt(self.info_frame)}",
            f"encoder: {opt(self.encoder)}",
            f"delay: {opt(self.delay)}, padding: {opt(self.padding)}",
            f"ReplayGain: track {opt(self.track_gain, ' dB')}, album {opt(self.album_gain, ' dB')}, "
            f"peak {'none' if self.peak is None else f'{self.peak:.6f}'}",
        ]
        if self.tags is not None and self.tags.kinds:
            lines.append(str(self.tags))
        return "\n".join(lines)


class Decoder:
    """One stream decoded on demand, with soundfile's reading interface.

    ``file`` is a path (str, bytes, os.PathLike), a binary file object
    (with ``read``, and ``seek``/``tell`` to seek; read from where it stands),
    or the stream itself as bytearray, memoryview or bytes (bytes that hold a
    NUL byte, start like a stream or are longer than any path). With
    ``gapless`` (the default) the encoder's delay and padding are left out,
    as libsndfile's MP3 reading does. With ``rate`` (Hz, 1000 to 768000)
    the samples come at that sampling rate, converted by libsoxr: then
    ``samplerate``, ``frames``, positions and seeks count frames at it (a
    QuaverError with the unsupported code in a library built without
    libsoxr, and with the seek-not-possible code for a source read forward
    only). One thread at a time per Decoder; different Decoders may be used
    on different threads at once.
    """

    def __init__(self, file: FileSource, gapless: bool = True, rate: Optional[int] = None) -> None:
        if rate is not None:
            rate = _check_rate(rate)
        self._handle: Optional[Handle] = Handle(file, gapless, rate)
        self.name = self._handle.name
        self.gapless = gapless
        self.rate = rate
        self.samplerate = self._handle.samplerate
        self.channels = self._handle.channels
        #: Sample frames the stream decodes to; -1 for a source read forward only.
        self.frames = self._handle.frames

    def __enter__(self) -> "Decoder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __len__(self) -> int:
        return max(self.frames, 0)

    def __repr__(self) -> str:
        return (f"quaver.Decoder({self.name!r}, samplerate={self.samplerate}, channels={self.channels}, "
                f"frames={self.frames})")

    @property
    def closed(self) -> bool:
        """Whether close() was called."""
        return self._handle is None

    def close(self) -> None:
        """Frees the decoder; a closed decoder cannot read any more."""
        if self._handle is not None:
            self._handle.close()
            self._handle = None

    def _open(self) -> Handle:
        if self._handle is None:
            raise ValueError("I/O operation on a closed quaver.Decoder")
        return self._handle

    def seekable(self) -> bool:
        """Whether the source can seek (its length is then known)."""
        return self.frames >= 0

    @property
    def duration(self) -> Optional[float]:
        """Seconds of audio; None for a source read forward only."""
        return self.frames / self.samplerate if self.frames >= 0 else None

    @property
    def info(self) -> Info:
        """What the stream is (see :func:`info`)."""
        h = self._open()
        d = h.details()
        tag = d.info_tag.decode() or None
        lame = d.delay >= 0
        return Info(
            name=self.name, samplerate=self.samplerate, channels=self.channels, frames=self.frames,
            duration=self.duration, format="MP3", subtype=_SUBTYPES.get(d.layer, "MPEG_LAYER_III"),
            version=_VERSIONS.get(d.version, "MPEG-1"), layer=int(d.layer), mode=_MODES[d.mode & 3],
            bitrate=int(d.bitrate), average_bitrate=float(d.average_bitrate), vbr=bool(d.vbr),
            audio_frames=int(d.audio_frames), info_frame=tag,
            info_frames=int(d.info_frames) if d.info_frames >= 0 else None,
            info_samples=int(d.info_samples) if d.info_samples >= 0 else None,
            encoder=d.encoder.decode(errors="replace") if lame else None,
            delay=int(d.delay) if lame else None, padding=int(d.padding) if lame else None,
            track_gain=round(float(d.track_gain_db), 1) if d.has_track_gain else None,
            album_gain=round(float(d.album_gain_db), 1) if d.has_album_gain else None,
            peak=float(d.peak) if d.has_peak else None, gapless=self.gapless,
            tags=self.tags())

    def tags(self) -> Optional[Tags]:
        """The stream's tags (see :class:`Tags`); None where the library
        reads no tags."""
        t = self._open().tags()
        return Tags._from(t) if t is not None else None

    def tell(self) -> int:
        """The sample frame the next read starts at."""
        return self._open().tell()

    def seek(self, frames: int, whence: int = SEEK_SET) -> int:
        """Moves to a sample frame, counted from the start (SEEK_SET), from
        where the decoder is (SEEK_CUR) or from the end (SEEK_END), and
        returns the new position. Sample-exact: what follows is what a
        decoding from the start gives there. A source read forward only
        refuses (QuaverError); a target outside the stream is a ValueError."""
        h = self._open()
        if whence == SEEK_SET:
            target = frames
        elif whence == SEEK_CUR:
            target = h.tell() + frames
        elif whence == SEEK_END:
            if self.frames < 0:
                raise QuaverError(_lib.ERR_SEEK_NOT_POSSIBLE, self.name)
            target = self.frames + frames
        else:
            raise ValueError(f"invalid whence: {whence!r}")
        if target < 0 or (self.frames >= 0 and target > self.frames):
            raise ValueError(f"seek to frame {target} outside the stream of {self.frames} frames")
        h.seek(int(target))
        return h.tell()

    def _remaining(self) -> int:
        return self.frames - self.tell() if self.frames >= 0 else -1

    def _decode(self, out: np.ndarray) -> int:
        """Fills `out` (frames x channels, any of the dtypes) from the
        stream; the sample frames it could fill."""
        h = self._open()
        if out.dtype == np.float32 and out.flags.c_contiguous:
            return h.read_into(out)
        scratch = np.empty((min(_CHUNK, len(out)), self.channels), np.float32)
        done = 0
        while done < len(out):
            piece = scratch[: min(len(scratch), len(out) - done)]
            got = h.read_into(piece)
            _convert(piece[:got], out[done: done + got])
            done += got
            if got < len(piece):
                break
        return done

    def _read_to_end(self, dtype: np.dtype) -> np.ndarray:
        """Everything that is left of a source of unknown length."""
        pieces = []
        while True:
            piece = np.empty((_CHUNK, self.channels), dtype)
            got = self._decode(piece)
            pieces.append(piece[:got])
            if got < _CHUNK:
                break
        return np.concatenate(pieces) if len(pieces) > 1 else pieces[0]

    def read(self, frames: int = -1, dtype: Any = "float64", always_2d: bool = False,
             fill_value: Optional[float] = None, out: Optional[np.ndarray] = None) -> np.ndarray:
        """Reads `frames` sample frames (all that are left by default) from
        where the decoder is, as soundfile.SoundFile.read does: an array of
        `dtype` ('float64', 'float32', 'int32', 'int16'), frames x channels,
        or one dimension for one channel unless `always_2d`. Fewer frames
        when the stream ends first, unless `fill_value` fills the rest. With
        `out` the samples go there (its dtype and length rule) and the part
        filled is returned."""
        self._open()
        if out is None:
            kind = _check_dtype(dtype)
            remaining = self._remaining()
            if remaining >= 0 and (frames < 0 or (frames > remaining and fill_value is None)):
                frames = remaining
            if frames < 0:
                data = self._read_to_end(kind)
                return data if always_2d or self.channels > 1 else data[:, 0]
            out = np.empty((frames, self.channels) if always_2d or self.channels > 1 else frames, kind)
        else:
            _check_dtype(out.dtype)
            if frames < 0 or frames > len(out):
                frames = len(out)
        frames_2d = out.reshape(len(out), self.channels) if out.ndim == 1 else out
        if frames_2d.shape[1:] != (self.channels,):
            raise ValueError(f"out must have {self.channels} channels, not shape {out.shape}")
        got = self._decode(frames_2d[:frames])
        if len(out) > got:
            if fill_value is None:
                out = out[:got]
            else:
                out[got:] = fill_value
        return out

    def blocks(self, blocksize: Optional[int] = None, overlap: int = 0, frames: int = -1,
               dtype: Any = "float64", always_2d: bool = False, fill_value: Optional[float] = None,
               out: Optional[np.ndarray] = None) -> Iterator[np.ndarray]:
        """Yields the stream from where the decoder is in blocks of
        `blocksize` frames (or of len(out), into `out`), each beginning with
        the last `overlap` frames of the one before, as soundfile's blocks
        does; the last block is shorter unless `fill_value` fills it."""
        if (blocksize is None) == (out is None):
            raise TypeError("one of blocksize and out must be given, not both")
        if out is None:
            assert blocksize is not None
            kind = _check_dtype(dtype)
            buffer = np.empty((blocksize, self.channels) if always_2d or self.channels > 1 else blocksize, kind)
            copy = True
        else:
            buffer, blocksize, copy = out, len(out), False
        if not 0 <= overlap < blocksize:
            raise ValueError("overlap must be at least 0 and less than blocksize")
        remaining = self._remaining()
        if remaining >= 0 and (frames < 0 or (frames > remaining and fill_value is None)):
            frames = remaining
        kept = 0  # frames at the block's start carried over from the one before
        while frames != 0:
            want = blocksize - kept if frames < 0 else min(blocksize - kept, frames)
            got = len(self.read(want, always_2d=always_2d, out=buffer[kept: kept + want]))
            if got == 0 and fill_value is None:
                return
            if fill_value is not None:
                # Padded to the full block, as many blocks as `frames` asks for.
                buffer[kept + got:] = fill_value
                block = buffer
            else:
                block = buffer[: kept + got]
            yield block.copy() if copy else block
            if got < want and (fill_value is None or frames < 0):
                return
            if frames > 0:
                frames -= want
            if overlap:
                buffer[:overlap] = buffer[blocksize - overlap: blocksize]
            kept = overlap


def _slice_frames(d: Decoder, frames: int, start: int, stop: Optional[int]) -> int:
    """Moves `d` to `start` and returns how many frames to read, by
    soundfile's rules (negative positions count from the end, as slices do)."""
    if frames >= 0 and stop is not None:
        raise TypeError("only one of frames and stop may be given")
    if d.frames < 0:
        if start < 0 or (stop is not None and stop < 0):
            raise ValueError("positions from the end need a source that can seek")
        if start > 0:
            d.read(start, dtype="float32")
        if stop is not None:
            frames = max(stop - start, 0)
        return frames
    start, stop, _ = slice(start, stop).indices(d.frames)
    stop = max(stop, start)
    if frames < 0:
        frames = stop - start
    d.seek(start)
    return frames


def read(file: FileSource, frames: int = -1, start: int = 0, stop: Optional[int] = None,
         dtype: Any = "float64", always_2d: bool = False, fill_value: Optional[float] = None,
         out: Optional[np.ndarray] = None, gapless: bool = True,
         rate: Optional[int] = None) -> Tuple[np.ndarray, int]:
    """Decodes an MP3 file as soundfile.read reads one: ``(data,
    samplerate)``, `data` frames x channels (one dimension for one channel
    unless `always_2d`) of `dtype`. `start`, `stop` and `frames` choose the
    part as soundfile's do; `fill_value` pads a short read to `frames`; with
    `out` the samples go into it. `rate` converts to that sampling rate (see
    :class:`Decoder`); the positions count frames at it."""
    with Decoder(file, gapless=gapless, rate=rate) as d:
        n = _slice_frames(d, frames, start, stop)
        return d.read(n, dtype, always_2d, fill_value, out), d.samplerate


def blocks(file: FileSource, blocksize: Optional[int] = None, overlap: int = 0, frames: int = -1,
           start: int = 0, stop: Optional[int] = None, dtype: Any = "float64", always_2d: bool = False,
           fill_value: Optional[float] = None, out: Optional[np.ndarray] = None,
           gapless: bool = True, rate: Optional[int] = None) -> Iterator[np.ndarray]:
    """Yields the part of a file that read() would return, in blocks of
    `blocksize` frames that overlap by `overlap` frames (soundfile.blocks)."""
    with Decoder(file, gapless=gapless, rate=rate) as d:
        n = _slice_frames(d, frames, start, stop)
        yield from d.blocks(blocksize, overlap, n, dtype, always_2d, fill_value, out)


def info(file: FileSource, gapless: bool = True, rate: Optional[int] = None) -> Info:
    """What an MP3 file is: its PCM format and length (at `rate`, when
    given, as read() with it delivers), its frames' MPEG version, layer,
    mode and bit rates, and what its info frame and encoder tag state, and
    its tags (``.tags``)."""
    with Decoder(file, gapless=gapless, rate=rate) as d:
        return d.info


Result = Union[Tuple[np.ndarray, int], BaseException]


def read_many(files: Sequence[FileSource], dtype: Any = "float64", threads: Optional[int] = None,
              errors: str = "raise", **options: Any) -> List[Result]:
    """Decodes every file, `threads` at a time (by default one per core),
    and returns their ``(data, samplerate)`` in the order given. The decoding
    runs without the interpreter lock. With ``errors='raise'`` the first
    failing file's exception (in the order given) is raised, as read()
    raises it; with ``errors='return'`` it stands in that file's place.
    Further keyword arguments (`rate`, `gapless`, ...) go to read()."""
    if errors not in ("raise", "return"):
        raise ValueError("errors must be 'raise' or 'return'")
    _check_dtype(dtype)
    files = list(files)
    if not files:
        return []
    workers = max(1, min(threads or os.cpu_count() or 1, len(files)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers, thread_name_prefix="quaver") as pool:
        futures = [pool.submit(read, f, dtype=dtype, **options) for f in files]
        results: List[Result] = []
        for future in futures:
            failure = future.exception()
            if failure is None:
                results.append(future.result())
            elif errors == "return":
                results.append(failure)
            else:
                for rest in futures:
                    rest.cancel()
                raise failure
        return results
