#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tries Quaver on a fresh Debian 12 system: a minimal root made with
# debootstrap (run as root; needs debootstrap and the network), in which
#   1. scripts/decode.sh decodes the sample from a copy of the committed tree,
#      timed from the start to the decoded file, as a new user would run it;
#   2. with PACKAGES=DIR (the .deb files of scripts/package.sh), apt installs
#      libquaver1, libquaver-dev, quaver and python3-quaver with their
#      dependencies, and the installed `quaver` decodes the sample and
#      describes a tagged file, and Debian's python3 imports quaver and
#      decodes the sample as the command does.
#   fresh-root.sh [MIRROR]     (default http://deb.debian.org/debian)
# The root is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mirror=${1:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: run as root (debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-root: apt-get install debootstrap" >&2; exit 1; }
work=$(mktemp -d)
root=$work/newroot
cleanup() {
    for m in "$root/dev/pts" "$root/proc"; do
        if mountpoint -q "$m"; then umount "$m"; fi
    done
    if ! mountpoint -q "$root/proc" && ! mountpoint -q "$root/dev/pts"; then rm -rf "$work"; fi
}
trap cleanup EXIT

echo "-- debootstrap bookworm (minbase)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t devpts devpts "$root/dev/pts"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
before=$(in_root dpkg-query -W -f='.\n' | wc -l)

echo "-- scripts/decode.sh in the fresh root"
mkdir -p "$root/srv/quaver"
git archive HEAD | tar -x -C "$root/srv/quaver"
start=$(date +%s%N)
in_root bash -c 'cd /srv/quaver && bash scripts/install-deps.sh core' >"$work/deps.log" 2>&1 ||
    { cat "$work/deps.log" >&2; exit 1; }
installed=$(date +%s%N)
in_root bash -c 'cd /srv/quaver && bash scripts/decode.sh' >"$work/decode.log" 2>&1 ||
    { cat "$work/decode.log" >&2; exit 1; }
done_at=$(date +%s%N)
[ -s "$root/srv/quaver/build/sample.wav" ] || { echo "fresh-root: no build/sample.wav" >&2; exit 1; }
after=$(in_root dpkg-query -W -f='.\n' | wc -l)
ms() { echo $((($2 - $1) / 1000000)); }
echo "   decoded the sample $(ms "$start" "$done_at") ms after the start: $(ms "$start" "$installed") ms" \
     "installing $((after - before)) packages, $(ms "$installed" "$done_at") ms building and decoding" \
     "($(nproc) cores)"

if [ -n "${PACKAGES:-}" ]; then
    echo "-- the packages, installed with apt"
    mkdir -p "$root/srv/debs"
    # quaver depends on the window library when it was built with it.
    cp "$PACKAGES"/libquaver1_*.deb "$PACKAGES"/libquaver-dev_*.deb "$PACKAGES"/quaver_*.deb \
        "$PACKAGES"/python3-quaver_*.deb "$root/srv/debs/"
    cp "$PACKAGES"/libquaver-ui1_*.deb "$root/srv/debs/" 2>/dev/null || true
    cp tests/data/tags/id3v23.mp3 "$root/srv/"
    in_root bash -c 'apt-get install -y -qq --no-install-recommends /srv/debs/*.deb' >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log" >&2; exit 1; }
    in_root bash -c 'ldconfig -p | grep -q "libquaver.so.1 " &&
        quaver decode -q /srv/quaver/samples/sample.mp3 -o /srv/sample.wav &&
        cmp <(tail -c +47 /srv/sample.wav) <(tail -c +47 /srv/quaver/build/sample.wav) &&
        quaver info /srv/id3v23.mp3 | grep -q "title         Three Title" &&
        python3 -c "import quaver, sys; d, _ = quaver.read(sys.argv[1], dtype=\"int16\", gapless=False);
sys.exit(d.tobytes() != open(sys.argv[2], \"rb\").read()[46:])" /srv/quaver/samples/sample.mp3 /srv/sample.wav' ||
        { echo "fresh-root: the installed packages do not work" >&2; exit 1; }
    echo "   installed; the library is in the loader's cache; quaver decodes the sample as the" \
         "built one does and shows a file's tags; python3's quaver.read gives the same samples"
fi
echo "summary: fresh root ok"
