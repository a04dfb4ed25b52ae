# SPDX-License-Identifier: MIT
"""quaver.info(...).tags against ffprobe -show_format on files tagged in
set-up by Debian's tools: id3v2, mid3v2 (ID3v2.4), lame --tt... and ffmpeg
-metadata; an APEv2 tag (mutagen's writer) against mutagen's reading of it,
as ffprobe shows no APE tag of an MP3 file. Each kind of source gives the
same."""
from __future__ import annotations

import io
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable, Dict, List

import pytest

from conftest import ROOT, data

import quaver

BASE = "l3_44k_js_128_cbr.mp3"

with quaver.Decoder(data(BASE)) as _d:
    READS_TAGS = _d.tags() is not None


def test_without_a_tag_reader_there_are_no_tags() -> None:
    """A library built without TagLib says so: .tags is None, not empty tags."""
    if READS_TAGS:
        pytest.skip("this library reads tags")
    assert quaver.info(data(BASE)).tags is None


def cover_png() -> bytes:
    """A 1x1 PNG."""
    import struct
    import zlib

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00\xff\x80\x00")) + chunk(b"IEND", b""))


def run(*args: str) -> None:
    subprocess.run(list(args), check=True, capture_output=True)


def with_id3v2(src: Path, out: Path, cover: Path) -> None:
    shutil.copy(src, out)
    run("id3v2", "-t", "Id Title", "-a", "Id Artist", "-A", "Id Album", "-T", "3/12", "-y", "2001",
        "-g", "17", "-c", "Id comment", "--TPE2", "Id Band", "--TPOS", "1/2",
        "--TXXX", "REPLAYGAIN_TRACK_GAIN:-6.20 dB", str(out))


def with_mid3v2(src: Path, out: Path, cover: Path) -> None:
    shutil.copy(src, out)
    run("mid3v2", "-t", "Mü Title", "-a", "Mü Artist", "-A", "Mü Album", "-T", "4/9", "-y", "2004-05-06",
        "-g", "Jazz", "--TPE2", "Mü Band", "--TPOS", "2/3", "-c", "Mü comment",
        "--TXXX", "REPLAYGAIN_ALBUM_GAIN:+1.50 dB", "-p", f"{cover}::3:image/png", str(out))


def with_lame(src: Path, out: Path, cover: Path) -> None:
    wav = out.with_suffix(".wav")
    run("lame", "--quiet", "--decode", str(src), str(wav))
    run("lame", "--quiet", "-b", "96", "--add-id3v2", "--tt", "Lame Title", "--ta", "Lame Artist",
        "--tl", "Lame Album", "--ty", "2010", "--tn", "5/10", "--tg", "Blues", "--tc", "Lame comment",
        "--ti", str(cover), str(wav), str(out))


def with_ffmpeg(src: Path, out: Path, cover: Path) -> None:
    run("ffmpeg", "-v", "error", "-y", "-i", str(src), "-c", "copy", "-metadata", "title=Ff Title",
        "-metadata", "artist=Ff Artist", "-metadata", "album=Ff Album", "-metadata", "album_artist=Ff Band",
        "-metadata", "track=6/11", "-metadata", "disc=1/1", "-metadata", "date=2012",
        "-metadata", "genre=Ambient", "-metadata", "comment=Ff comment", str(out))


def with_ape(src: Path, out: Path, cover: Path) -> None:
    from mutagen.apev2 import APEv2, APEValue, BINARY

    shutil.copy(src, out)
    tag = APEv2()
    for key, value in (("Title", "Ape Title"), ("Artist", "Ape Artist"), ("Album", "Ape Album"),
                       ("Album Artist", "Ape Band"), ("Track", "7/13"), ("Disc", "2/2"), ("Year", "2015"),
                       ("Genre", "Electronic"), ("Comment", "Ape comment"),
                       ("REPLAYGAIN_TRACK_GAIN", "-7.25 dB"), ("REPLAYGAIN_TRACK_PEAK", "0.750000")):
        tag[key] = value
    tag["Cover Art (Front)"] = APEValue(b"cover.png\x00" + cover.read_bytes(), BINARY)
    tag.save(str(out))


WRITERS: Dict[str, Callable[[Path, Path, Path], None]] = {
    "id3v2": with_id3v2, "mid3v2": with_mid3v2, "lame": with_lame, "ffmpeg": with_ffmpeg, "ape": with_ape,
}


@pytest.fixture(scope="module")
def tagged(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Path]:
    if not READS_TAGS:
        pytest.skip("this library was built without a tag reader")
    d = tmp_path_factory.mktemp("tags")
    cover = d / "cover.png"
    cover.write_bytes(cover_png())
    files = {}
    for name, write in WRITERS.items():
        out = d / f"{name}.mp3"
        write(Path(data(BASE)), out, cover)
        files[name] = out
    return files


def ffprobe_tags(path: Path) -> Dict[str, str]:
    if path.name == "ape.mp3":
        from mutagen.apev2 import APEv2

        ape = APEv2(str(path))
        names = {"year": "date", "album artist": "album_artist"}
        return {names.get(k.lower(), k.lower()): str(v) for k, v in ape.items() if not k.startswith("Cover")}
    out = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json", str(path)],
                         capture_output=True, check=True).stdout
    return {k.lower(): v for k, v in json.loads(out)["format"].get("tags", {}).items()}


def count(number: int, total: int) -> str:
    return f"{number}/{total}" if total else str(number)


def as_ffprobe(t: quaver.Tags, keys: List[str]) -> Dict[str, str]:
    """The library's values under ffprobe's names, for the names ffprobe gives."""
    values = {"title": t.title, "artist": t.artist, "album": t.album, "album_artist": t.album_artist,
              "genre": t.genre, "comment": t.comment, "date": t.date, "year": str(t.year),
              "track": count(t.track, t.track_total), "disc": count(t.disc, t.disc_total)}
    return {k: values[k] for k in keys if k in values}


@pytest.mark.parametrize("writer", list(WRITERS))
def test_the_values_ffprobe_reports(tagged: Dict[str, Path], writer: str) -> None:
    path = tagged[writer]
    expected = ffprobe_tags(path)
    tags = quaver.info(str(path)).tags
    assert tags is not None and tags.kinds
    # ffprobe names the same fields; each one both give is the same.
    compared = {k: v for k, v in expected.items() if k in as_ffprobe(tags, list(expected))}
    assert {"title", "artist", "album", "track"} <= set(compared), expected
    assert as_ffprobe(tags, list(compared)) == compared
    for key in ("replaygain_track_gain", "replaygain_album_gain", "replaygain_track_peak"):
        if key in expected:
            mine = {"replaygain_track_gain": tags.track_gain, "replaygain_album_gain": tags.album_gain,
                    "replaygain_track_peak": tags.track_peak}[key]
            assert mine == pytest.approx(float(expected[key].split()[0]), abs=1e-4)


def test_the_cover(tagged: Dict[str, Path]) -> None:
    png = cover_png()
    # lame gives its picture the type "other"; it is still the one there is.
    for writer, kind in (("mid3v2", "front cover"), ("lame", "other"), ("ape", "front cover")):
        tags = quaver.info(str(tagged[writer])).tags
        assert tags.cover == png, writer
        assert tags.cover_mime == "image/png"
        assert tags.cover_type == kind


class Forward(io.RawIOBase):
    """Bytes that can only be read forward, as from a pipe."""

    def __init__(self, raw: bytes) -> None:
        self._data = io.BytesIO(raw)

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return False

    def readinto(self, buffer: Any) -> int:
        return self._data.readinto(buffer)


@pytest.mark.parametrize("writer", list(WRITERS))
def test_every_source_gives_the_same(tagged: Dict[str, Path], writer: str) -> None:
    path = tagged[writer]
    whole = quaver.info(str(path)).tags
    raw = path.read_bytes()
    assert quaver.info(bytearray(raw)).tags == whole
    with open(path, "rb") as f:
        assert quaver.info(f).tags == whole
    # Read forward: only a leading ID3v2 tag is reachable.
    forward = quaver.info(Forward(raw)).tags
    if raw.startswith(b"ID3"):
        assert forward.kinds == whole.kinds[:1]
        assert forward.title == whole.title and forward.cover == whole.cover
    else:
        assert forward.kinds == ()


def test_stdin_pipe(tagged: Dict[str, Path]) -> None:
    """A pipe holds the leading tag for quaver.info; python3 -m quaver prints it."""
    path = tagged["mid3v2"]
    with open(path, "rb") as f:
        env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
        out = subprocess.run([sys.executable, "-m", "quaver", "-"], stdin=f, capture_output=True,
                             check=True, text=True, env=env).stdout
    assert "title: Mü Title" in out
    assert "track: 4/9" in out


def test_rva2_replaygain(tmp_path: Path) -> None:
    """ReplayGain in RVA2 frames, as mutagen writes and reads them back
    (ffprobe shows none of them)."""
    if not READS_TAGS:
        pytest.skip("this library was built without a tag reader")
    from mutagen.id3 import ID3, RVA2, TIT2

    path = tmp_path / "rva2.mp3"
    shutil.copy(data(BASE), path)
    tag = ID3()
    tag.add(TIT2(encoding=3, text="Loud"))
    tag.add(RVA2(desc="track", channel=1, gain=-4.5, peak=0.8))
    tag.add(RVA2(desc="album", channel=1, gain=2.25, peak=0.5))
    tag.save(str(path))
    back = {f.desc: f for f in ID3(str(path)).getall("RVA2")}
    tags = quaver.info(str(path)).tags
    assert tags.track_gain == pytest.approx(back["track"].gain, abs=0.005)
    assert tags.track_peak == pytest.approx(back["track"].peak, abs=1e-4)
    assert tags.album_gain == pytest.approx(back["album"].gain, abs=0.005)
    assert tags.album_peak == pytest.approx(back["album"].peak, abs=1e-4)
