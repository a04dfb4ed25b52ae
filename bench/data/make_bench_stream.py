#!/usr/bin/env python3
"""Writes the 60-second stereo test signal of the decoding benchmark as a WAVE file.

Chords that change every two seconds, panned differently per voice, with a
noise burst every half second so that the encoder also uses short blocks.
Encode it with: lame -b 128 -m j --noreplaygain signal.wav bench_60s_128k_stereo.mp3
The other two benchmark files are its first 30 seconds, resampled with sox:
  sox signal.wav -r 48000 s48.wav trim 0 30
  lame -b 320 -m s --noreplaygain s48.wav bench_30s_320k_48k_stereo.mp3
  sox signal.wav -r 22050 -c 1 m22.wav trim 0 30
  lame -b 64 -m m --noreplaygain m22.wav bench_30s_64k_22k_mono.mp3
"""
import math
import random
import struct
import sys
import wave

RATE = 44100
SECONDS = 60
CHORDS = [(220.0, 277.18, 329.63), (196.0, 246.94, 293.66), (174.61, 220.0, 261.63), (246.94, 311.13, 369.99)]


def main(path):
    rng = random.Random(20261224)
    frames = bytearray()
    burst = 0.0
    for n in range(RATE * SECONDS):
        t = n / RATE
        chord = CHORDS[int(t // 2) % len(CHORDS)]
        left = right = 0.0
        for k, f in enumerate(chord):
            pan = (k + 1) / (len(chord) + 1)
            v = sum(math.sin(2 * math.pi * f * h * t) / h for h in (1, 2, 3))
            left += v * (1 - pan)
            right += v * pan
        if n % (RATE // 2) == 0:
            burst = 1.0
        noise = rng.uniform(-1, 1) * burst
        burst *= 0.9993
        left = 0.16 * left + 0.25 * noise
        right = 0.16 * right + 0.25 * noise * 0.8
        frames += struct.pack("<hh", int(max(-1, min(1, left)) * 32000), int(max(-1, min(1, right)) * 32000))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "signal.wav")
