#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tries Quaver on a fresh Debian 12 system: a minimal root made with
# debootstrap (run as root; needs debootstrap and the network), in which
#   1. scripts/decode.sh decodes the sample from a copy of the committed tree,
#      timed from the start to the decoded file, as a new user would run it;
#   2. with BUILD_PACKAGES=1, scripts/package.sh then builds the Debian
#      packages there, installing what it needs, as a user who decoded
#      first and packages next would run it;
#   3. with PACKAGES=DIR (the .deb files of scripts/package.sh), or with the
#      packages of step 2, apt installs all of them with their dependencies,
#      and the installed `quaver` decodes the sample, describes a tagged file
#      and finds every library of its window module, and Debian's python3
#      imports quaver and decodes the sample as the command does.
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
trap 'exit 143' TERM  # (timeout) the mounts are undone all the same
trap 'exit 130' INT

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
start_all=$start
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

packages=${PACKAGES:-}
if [ "${BUILD_PACKAGES:-0}" != 0 ]; then
    echo "-- scripts/package.sh in the same root"
    start=$(date +%s%N)
    in_root bash -c 'cd /srv/quaver && bash scripts/package.sh' >"$work/package.log" 2>&1 ||
        { cat "$work/package.log" >&2; exit 1; }
    echo "   $(grep -c '\.deb$' "$work/package.log") packages built and linted in $(ms "$start" "$(date +%s%N)") ms"
    packages=$root/srv/quaver/build/package/packages
fi
if [ -n "$packages" ]; then
    echo "-- the packages, installed with apt"
    mkdir -p "$root/srv/debs"
    # Every package, not a chosen few: quaver depends on libquaver-ui1 when
    # it has the windows, and apt takes only the files it is given.
    cp "$packages"/*.deb "$root/srv/debs/"
    cp tests/data/tags/id3v23.mp3 "$root/srv/"
    in_root bash -c 'apt-get install -y -qq --no-install-recommends /srv/debs/*.deb' >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log" >&2; exit 1; }
    in_root bash -c 'ldconfig -p | grep -q "libquaver.so.1 " &&
        quaver decode -q /srv/quaver/samples/sample.mp3 -o /srv/sample.wav &&
        cmp <(tail -c +47 /srv/sample.wav) <(tail -c +47 /srv/quaver/build/sample.wav) &&
        quaver info /srv/id3v23.mp3 | grep -q "title         Three Title" &&
        ! ldd /usr/lib/*/quaver/*.so | grep "not found" &&
        python3 -c "import quaver, sys; d, _ = quaver.read(sys.argv[1], dtype=\"int16\", gapless=False);
sys.exit(d.tobytes() != open(sys.argv[2], \"rb\").read()[46:])" /srv/quaver/samples/sample.mp3 /srv/sample.wav' ||
        { echo "fresh-root: the installed packages do not work" >&2; exit 1; }
    echo "   installed $(ls "$root/srv/debs" | wc -l) packages; the library is in the loader's cache;" \
         "quaver decodes the sample as the built one does, shows a file's tags, its modules find their" \
         "libraries, and python3's quaver.read gives the same samples"
fi
echo "summary: fresh root ok; the sample decoded $(ms "$start_all" "$done_at") ms after the start${packages:+; the packages installed and working}"
