#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How quickly `quaver play` answers its keys and ends a short file, beside
mpg123 and aplay on the same device.

    eval "$(scripts/virtual-sound.sh start)"
    bench/play_latency.py [--quaver build/dev/quaver] [--runs 3]

Prints, in seconds (median of the runs):
  quit      from the `q` key (or SIGINT) to the end of the program, 1.5 s into
            playback, on the capture device and on ALSA's default device;
            mpg123 -C beside it on the default device;
  seek      from the right-arrow key to the moment the sought audio is heard
            on the paced capture device, for 44.1 kHz stereo and 22.05 kHz
            mono: the byte where the capture stops matching an unsought
            playback, less the bytes captured when the key went;
  short     the whole run of a 0.68 s file, on the default device beside
            aplay playing the same PCM (written by quaver decode) there, and
            on the paced capture device.
The figures depend on the device and the machine's load; they are printed,
never checked.
"""
import argparse
import fcntl
import os
import pty
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = 46  # RIFF, fmt (18 bytes) and data headers of a capture file
SHORT = os.path.join(ROOT, "tests/data/l3_44k_js_128_cbr.mp3")
STEREO = os.path.join(ROOT, "bench/data/bench_60s_128k_stereo.mp3")
MONO22 = os.path.join(ROOT, "bench/data/bench_30s_64k_22k_mono.mp3")


class OnTerminal:
    """A program with a pseudo-terminal for its standard streams."""

    def __init__(self, argv):
        self.master, slave = pty.openpty()
        # Its controlling terminal too, as at a shell (mpg123 -C opens /dev/tty).
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                                     preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.shown = b""

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    self.shown += os.read(self.master, 4096)
                except OSError:
                    return

    def send(self, keys):
        os.write(self.master, keys)

    def wait_end(self, limit=15.0):
        end = time.monotonic() + limit
        while self.proc.poll() is None and time.monotonic() < end:
            self.pump(0.005)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            return None
        return time.monotonic()

    def close(self):
        os.close(self.master)


def fmt(values):
    good = [v for v in values if v is not None]
    if not good:
        return "hung"
    text = "%.3f" % statistics.median(good)
    if len(good) != len(values):
        text += " (%d of %d hung)" % (len(values) - len(good), len(values))
    return text


def quit_time(argv, how, after=1.5):
    t = OnTerminal(argv)
    t.pump(after)
    start = time.monotonic()
    if how == "q":
        t.send(b"q")
    else:
        os.kill(t.proc.pid, signal.SIGINT)
    end = t.wait_end()
    t.close()
    return None if end is None else end - start


def pcm_of(wav):
    with open(wav, "rb") as f:
        data = f.read()
    return data[HEADER:]


def seek_heard(quaver, mp3, tmp, byte_rate, align):
    plain = os.path.join(tmp, "plain.wav")
    subprocess.run([quaver, "decode", "-q", mp3, "-o", plain], check=True)
    reference = pcm_of(plain)
    capture = os.path.join(tmp, "seek.wav")
    t = OnTerminal([quaver, "play", mp3, "--device", "capture:" + capture])
    t.pump(2.0)
    t.send(b"\x1b[C")
    at_key = os.path.getsize(capture) - HEADER
    t.pump(2.0)
    t.send(b"q")
    t.wait_end()
    t.close()
    got = pcm_of(capture)
    n = min(len(got), len(reference))
    i = 0
    while i < n and got[i] == reference[i]:
        i += 1
    i -= i % align
    # Silence between the old audio and the new also counts as not heard yet.
    while i + align <= len(got) and got[i:i + align] == b"\0" * align:
        i += align
    return (i - at_key) / byte_rate


def short_time(argv):
    start = time.monotonic()
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quaver", default=os.path.join(ROOT, "build/dev/quaver"))
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    q = a.quaver
    have_pulse = "PULSE_SERVER" in os.environ
    if not have_pulse:
        print("note: PULSE_SERVER is not set; the default device may not play (scripts/virtual-sound.sh)")
    with tempfile.TemporaryDirectory() as tmp:
        cap = "capture:" + os.path.join(tmp, "c.wav")
        rows = []
        for label, argv, how in [
            ("quit q, capture", [q, "play", STEREO, "--device", cap], "q"),
            ("quit SIGINT, capture", [q, "play", STEREO, "--device", cap], "int"),
            ("quit q, capture 22.05k mono", [q, "play", MONO22, "--device", cap], "q"),
            ("quit q, default", [q, "play", STEREO], "q"),
            ("quit SIGINT, default", [q, "play", STEREO], "int"),
            ("quit q, default 22.05k mono", [q, "play", MONO22], "q"),
            ("mpg123 -C quit q, default", ["mpg123", "-q", "-C", "-o", "alsa", "-a", "default", STEREO], "q"),
        ]:
            rows.append((label, fmt([quit_time(argv, how) for _ in range(a.runs)])))
        rows.append(("seek heard, capture 44.1k stereo",
                     fmt([seek_heard(q, STEREO, tmp, 176400, 4) for _ in range(a.runs)])))
        rows.append(("seek heard, capture 22.05k mono",
                     fmt([seek_heard(q, MONO22, tmp, 44100, 2) for _ in range(a.runs)])))
        short_wav = os.path.join(tmp, "short.wav")
        subprocess.run([q, "decode", "-q", SHORT, "-o", short_wav], check=True)
        rows.append(("short 0.68 s, quaver play default", fmt([short_time([q, "play", SHORT]) for _ in range(a.runs)])))
        rows.append(("short 0.68 s, aplay default",
                     fmt([short_time(["aplay", "-q", "-D", "default", short_wav]) for _ in range(a.runs)])))
        rows.append(("short 0.68 s, mpg123 default",
                     fmt([short_time(["mpg123", "-q", "-o", "alsa", "-a", "default", SHORT]) for _ in range(a.runs)])))
        rows.append(("short 0.68 s, quaver play capture",
                     fmt([short_time([q, "play", SHORT, "--device", cap]) for _ in range(a.runs)])))
        width = max(len(r[0]) for r in rows)
        for label, value in rows:
            print("%-*s  %s s" % (width, label, value))


if __name__ == "__main__":
    sys.exit(main())
