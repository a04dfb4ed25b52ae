# SPDX-License-Identifier: MIT
"""Failures as Python's own exceptions, and what quaver.info and
`python3 -m quaver` say."""
from __future__ import annotations

import errno
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
import soundfile

import quaver
from conftest import ROOT, data


def test_missing_file_is_file_not_found(tmp_path: Path) -> None:
    missing = tmp_path / "missing.mp3"
    with pytest.raises(FileNotFoundError) as e:
        quaver.read(missing)
    assert e.value.errno == errno.ENOENT and e.value.filename == str(missing)


def test_a_folder_is_an_os_error(tmp_path: Path) -> None:
    with pytest.raises(IsADirectoryError):
        quaver.read(tmp_path)


def test_unreadable_file_is_permission_error(tmp_path: Path) -> None:
    """Run by a user the file's mode shuts out: as root, by nobody, on a copy
    of the package and the library that nobody may read."""
    shared = Path(tempfile.mkdtemp())
    try:
        shutil.copytree(ROOT / "python" / "quaver", shared / "quaver")
        library = shutil.copy(quaver._lib.lib._name, shared / "libquaver.so.1")
        locked = shared / "locked.mp3"
        locked.write_bytes(Path(data("l3_44k_js_128_cbr.mp3")).read_bytes())
        locked.chmod(0)
        for path in [shared, *shared.rglob("*")]:
            if path != locked:
                path.chmod(0o755)
        probe = ("import quaver, sys\n"
                 "try:\n    quaver.read(sys.argv[1])\n"
                 "except PermissionError as e:\n    print(e.errno, e.filename)\n")
        as_nobody = (lambda: (os.setgroups([]), os.setgid(65534), os.setuid(65534))) if os.geteuid() == 0 else None
        env = dict(os.environ, PYTHONPATH=str(shared), QUAVER_LIBRARY=str(library), PYTHONDONTWRITEBYTECODE="1")
        run = subprocess.run([sys.executable, "-c", probe, str(locked)], capture_output=True, text=True, env=env,
                             cwd=shared, preexec_fn=as_nobody)
        assert run.returncode == 0, run.stderr
        assert run.stdout.split() == [str(errno.EACCES), str(locked)]
    finally:
        shutil.rmtree(shared)


@pytest.mark.parametrize("source", [
    data("corpus/empty.mp3"), data("corpus/random_bytes.mp3"), str(ROOT / "README.md"), b"\0" * 5000,
    bytearray(), data("aac_44k_mono_1s.m4a"),
])
def test_what_is_not_mpeg_audio_raises(source: object) -> None:
    with pytest.raises(quaver.QuaverError) as e:
        quaver.read(source)  # type: ignore[arg-type]
    assert e.value.code == 2 and e.value.text == "no MPEG audio found"
    if isinstance(source, str):
        assert str(e.value) == f"{source}: no MPEG audio found"


def test_info_describes_the_stream() -> None:
    path = data("gapless/l3_44k_js_vbr_v0_30s.mp3")
    i = quaver.info(path)
    sf = soundfile.info(path)
    assert (i.samplerate, i.channels, i.frames) == (sf.samplerate, sf.channels, sf.frames)
    assert i.duration == pytest.approx(30.0)
    assert (i.format, i.subtype, i.version, i.layer, i.mode) == ("MP3", "MPEG_LAYER_III", "MPEG-1", 3,
                                                                  "joint stereo")
    assert i.vbr and i.info_frame == "Xing" and i.encoder == "LAME3.100"
    assert (i.delay, i.padding, i.info_samples, i.track_gain) == (576, 1224, 1323000, -4.3)
    assert 100_000 < i.average_bitrate < 320_000 and i.audio_frames == i.info_frames == 1150
    whole = quaver.info(path, gapless=False)
    assert whole.frames == (1150 + 1) * 1152 and not whole.gapless

    rg = quaver.info(data("l3_24k_js_64_replaygain.mp3"))
    assert (rg.version, rg.samplerate, rg.track_gain, rg.album_gain) == ("MPEG-2", 24000, -7.0, None)
    assert rg.peak == pytest.approx(0.4765, abs=1e-4)
    plain = quaver.info(data("l3_24k_mono_48_crc.mp3"))
    assert (plain.mode, plain.channels, plain.bitrate, plain.vbr) == ("mono", 1, 48000, False)
    assert plain.info_frame is plain.encoder is plain.delay is plain.peak is None


def test_module_prints_info() -> None:
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    path = data("l3_24k_js_64_replaygain.mp3")
    run = subprocess.run([sys.executable, "-m", "quaver", path], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == str(quaver.info(path)).splitlines()
    assert "samplerate: 24000 Hz" in run.stdout and "ReplayGain: track -7.0 dB" in run.stdout
    # Standard input through a pipe is read forward, without a length.
    with open(path, "rb") as f:
        piped = subprocess.run([sys.executable, "-m", "quaver", "-"], input=f.read(), capture_output=True, env=env)
    assert piped.returncode == 0 and b"frames: unknown" in piped.stdout and b"samplerate: 24000 Hz" in piped.stdout
    run = subprocess.run([sys.executable, "-m", "quaver", path, str(ROOT / "README.md"), "/nonexistent.mp3"],
                         capture_output=True, text=True, env=env)
    assert run.returncode == 1
    assert run.stderr.splitlines() == [f"quaver: {ROOT / 'README.md'}: no MPEG audio found",
                                       "quaver: /nonexistent.mp3: No such file or directory"]
