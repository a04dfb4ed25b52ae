#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A paced sound device for machines without a sound card: a private
# PulseAudio daemon with a null sink (s16le, 44100 Hz, two channels, volume
# 100 %), reachable only through a unix socket, with ALSA's default and pulse
# devices routed into it.
#
#   eval "$(scripts/virtual-sound.sh start)"   # prints the PULSE_SERVER to export
#   scripts/virtual-sound.sh stop
#
# What its monitor source (quaver_null.monitor) records is what was played.
set -euo pipefail
cd "$(dirname "$0")/.."
state=build/virtual-sound.state

die() { echo "virtual-sound: $*" >&2; exit 1; }

start() {
    [ -e "$state" ] && stop
    command -v pulseaudio >/dev/null || die "pulseaudio is not installed (scripts/install-deps.sh)"
    command -v pacat >/dev/null || die "pacat is not installed (pulseaudio-utils)"
    mkdir -p build
    # A short path: unix socket names are limited to about 100 bytes.
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/quaver-sound.XXXXXX")
    mkdir -p "$dir/home" "$dir/run"
    cat > "$dir/daemon.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=quaver_null format=s16le rate=44100 channels=2
set-default-sink quaver_null
set-sink-volume quaver_null 65536
PA
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
        pulseaudio -n -F "$dir/daemon.pa" --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
        --disallow-exit --log-target=file:"$dir/daemon.log" >/dev/null 2>&1 &
    echo "dir=$dir" > "$state"
    echo "daemon=$!" >> "$state"
    export PULSE_SERVER="unix:$dir/native"
    local i
    for i in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        kill -0 "$(sed -n 's/^daemon=//p' "$state")" 2>/dev/null || die "the daemon ended: $(tail -n 3 "$dir/daemon.log")"
        sleep 0.05
    done
    pactl info >/dev/null 2>&1 || { stop; die "the daemon did not answer"; }
    # An idle null sink holds a new stream back for up to 2 s; a silent
    # stream keeps it running. It asks for a short latency: at the default
    # one (2 s) the sink mixes that far ahead, and every new stream waited
    # for it, about 2 s before a 0.68 s file was heard, with aplay as with
    # quaver.
    pacat --playback --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 /dev/zero >/dev/null 2>&1 &
    echo "keepalive=$!" >> "$state"
    echo "export PULSE_SERVER=unix:$dir/native"
}

# Ends a process of ours by its id: TERM, then KILL after `grace` seconds.
end_process() {
    local pid=$1 grace=$2 i
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for i in $(seq $((grace * 20))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
}

stop() {
    [ -e "$state" ] || return 0
    local dir daemon keepalive
    dir=$(sed -n 's/^dir=//p' "$state")
    daemon=$(sed -n 's/^daemon=//p' "$state")
    keepalive=$(sed -n 's/^keepalive=//p' "$state")
    end_process "$keepalive" 1
    end_process "$daemon" 3   # it takes up to 2 s to exit
    case "$dir" in "${TMPDIR:-/tmp}"/quaver-sound.*) rm -rf "$dir" ;; esac
    rm -f "$state"
}

case "${1:-}" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
