#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How long `quaver play` plays past the end of its audio: for a few files it
# plays each at the audio's own pace, into a capture file and, when a sound
# device answers (a sound card, or scripts/virtual-sound.sh), through ALSA's
# default device, and prints the audio's length, the capture's, the time the
# command took and the difference. The difference is what the command adds to the audio:
# its start and the opening of the device, and the time from the last sample
# to the end of the command, which a device plays out within one period
# (0.1 s).
#
#   scripts/play-timing.sh [QUAVER] [FILE...]
#
# QUAVER defaults to build/release/quaver; without files it plays a 1 s WAVE
# file of 44.1 kHz stereo, one of 22.05 kHz mono (both cut from the tone of
# tests/data), the 3 s tone itself and samples/sample.mp3 (60 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quaver=${1:-$root/build/release/quaver}
[ $# -gt 0 ] && shift
[ -x "$quaver" ] || { echo "play-timing: no quaver at $quaver (build it first)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quaver-timing.XXXXXX")
trap 'rm -rf "$work"' EXIT

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

# wave RATE CHANNELS OUT: one second of 16-bit PCM WAVE, its samples taken
# from the decoded tone (one channel at 44.1 kHz, 3 s) whatever the format
# says: only the length matters here.
wave() {
    local rate=$1 channels=$2 out=$3
    [ -e "$work/tone.wav" ] || "$quaver" decode -q "$root/tests/data/l3_44k_mono_tone_3s.mp3" -o "$work/tone.wav"
    local bytes=$((rate * channels * 2))
    {
        printf 'RIFF'; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16
        le16 1; le16 "$channels"; le32 "$rate"; le32 $((rate * channels * 2)); le16 $((channels * 2)); le16 16
        printf 'data'; le32 "$bytes"
        head -c $((46 + bytes)) "$work/tone.wav" | tail -c +47
    } > "$out"
}

now() { date +%s.%N; }

# The seconds of PCM in a WAVE file the capture device wrote (a 46-byte header).
captured_seconds() {
    local size rate align
    size=$(stat -c %s "$1")
    rate=$(od -An -tu4 -j24 -N4 "$1" | tr -d ' ')
    align=$(od -An -tu2 -j32 -N2 "$1" | tr -d ' ')
    awk -v s="$size" -v r="$rate" -v a="$align" 'BEGIN { printf "%.3f", (s - 46) / (r * a) }'
}

# line FILE DEVICE AUDIO CAPTURED START END
line() {
    awk -v f="$(basename "$1")" -v d="$2" -v a="$3" -v c="$4" -v s="$5" -v e="$6" \
        'BEGIN { printf "%-24s %-8s audio %7.3f s  captured %7s  played in %7.3f s  more %6.3f s\n",
                 f, d, a, c, e - s, e - s - a }'
}

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    wave 44100 2 "$work/1s_44100_stereo.wav"
    wave 22050 1 "$work/1s_22050_mono.wav"
    files=("$work/1s_44100_stereo.wav" "$work/1s_22050_mono.wav" "$root/tests/data/l3_44k_mono_tone_3s.mp3"
        "$root/samples/sample.mp3")
fi

capture=$work/capture.wav
for f in "${files[@]}"; do
    # The decoded length, as quaver info counts it.
    audio=$("$quaver" info --json "$f" | sed -n 's/.*"duration_s":\([0-9.]*\).*/\1/p')
    start=$(now)
    if "$quaver" play "$f" --device "capture:$capture" >/dev/null 2>"$work/err"; then
        line "$f" capture "$audio" "$(captured_seconds "$capture") s" "$start" "$(now)"
    else
        echo "$(basename "$f"): not played into a capture file: $(tail -n 1 "$work/err")"
    fi
    start=$(now)
    if "$quaver" play "$f" --device default >/dev/null 2>"$work/err"; then
        line "$f" default "$audio" - "$start" "$(now)"
    else
        echo "$(basename "$f"): not played on the default device: $(tail -n 1 "$work/err")"
    fi
done
