#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes cmake/libquaver-hot.ld: the input sections of libquaver.so that a
decode touches, so that the link puts them first in their segments, code
together and tables together. The kernel maps the pages of a shared object
64 KiB around each page a program touches (more where the page cache holds
larger folios), so code of the decoding path interleaved with code that only
other commands run keeps nearly the whole library resident.

    python3 tools/hot_sections.py [BUILD]        (default build/release)

BUILD must hold libquaver.so.1 with its link map (libquaver.map), the
command (quaver) and examples/pull_pcm.c built as BUILD/pull_pcm (as
bench/memory.sh builds it). Each case below runs under valgrind's lackey,
which reports every instruction fetched and every byte loaded or stored;
the addresses inside the library are matched with the map's input sections.
A section that a later change renames only falls back to the common order;
run this again after moving code around, and compare with bench/memory.sh.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release"))
out_path = os.path.join(ROOT, "cmake/libquaver-hot.ld")

# What is decoded: the sample through the pull interface and the command,
# and joint stereo at 44.1 kHz (MPEG-1 scale factors, mid/side).
CASES = [
    ["{b}/pull_pcm", "samples/sample.mp3", "{t}/out.raw"],
    ["{b}/quaver", "decode", "-j", "1", "samples/sample.mp3", "-o", "{t}/out.wav", "-q"],
    ["{b}/pull_pcm", "tests/data/l3_44k_js_128_cbr.mp3", "{t}/out.raw"],
    ["{b}/quaver", "decode", "-j", "1", "tests/data/l3_44k_js_128_cbr.mp3", "-o", "{t}/out.wav", "-q"],
]

# Writes where the library was loaded into the file $QUAVER_BASE_FILE.
PRELOAD = r"""
#define _GNU_SOURCE
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static int each(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size; (void)data;
    if (strstr(info->dlpi_name, "libquaver.so")) {
        FILE* f = fopen(getenv("QUAVER_BASE_FILE"), "w");
        if (f) { fprintf(f, "%lx\n", (unsigned long)info->dlpi_addr); fclose(f); }
    }
    return 0;
}
__attribute__((constructor)) static void tell_base(void) { dl_iterate_phdr(each, 0); }
"""

# Reads lackey's trace, keeps every 4-byte unit touched (the unit of .fini
# and of the smaller tables), and at the end
# prints those inside the library (base from the file argv[1]) as offsets.
FILTER = r"""
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#define SLOTS (1u << 24)
static uint64_t set[SLOTS];
static void add(uint64_t unit) {
    uint64_t key = unit + 1;
    for (uint32_t i = (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 41);; i = (i + 1) & (SLOTS - 1)) {
        if (set[i] == key) return;
        if (set[i] == 0) { set[i] = key; return; }
    }
}
int main(int argc, char** argv) {
    char line[256];
    unsigned long count = 0;
    (void)argc;
    while (fgets(line, sizeof line, stdin)) {
        char* p = line;
        while (*p == ' ') ++p;
        if (*p != 'I' && *p != 'L' && *p != 'S' && *p != 'M') continue;
        add(strtoull(p + 1, 0, 16) >> 2);
        if (++count == 0) return 1;
    }
    FILE* f = fopen(argv[1], "r");
    unsigned long base, size = strtoul(argv[2], 0, 0);
    if (!f || fscanf(f, "%lx", &base) != 1) return 2;
    for (uint32_t i = 0; i < SLOTS; ++i) {
        if (!set[i]) continue;
        uint64_t a = (set[i] - 1) << 2;
        if (a >= base && a - base < size) printf("%lx\n", (unsigned long)(a - base));
    }
    return 0;
}
"""


def read_map(path):
    """The input sections of the map: (address, size, output section, input section, file)."""
    sections = []
    output = None
    pending = None
    with open(path) as f:
        lines = f.read().split("\n")
    # The sections discarded and the memory configuration come first.
    start = lines.index("Linker script and memory map") if "Linker script and memory map" in lines else 0
    if True:
        for line in lines[start:]:
            m = re.match(r"^(\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))?", line)
            if m:
                output = m.group(1)
                pending = None
                continue
            m = re.match(r"^ (\.\S+|COMMON)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.*))?$", line)
            if m:
                if m.group(2):
                    sections.append((int(m.group(2), 16), int(m.group(3), 16), output, m.group(1), m.group(4)))
                else:
                    pending = m.group(1)
                continue
            m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m and pending:
                sections.append((int(m.group(1), 16), int(m.group(2), 16), output, pending, m.group(3)))
                pending = None
    return [s for s in sections if s[1] > 0 and s[2] is not None]


def pattern(section, file):
    """A linker script pattern for one input section of one file."""
    generic = section in (".text", ".rodata") or re.match(r"^\.rodata\.(cst|str)", section)
    if not generic:
        return "*(" + section + ")"
    m = re.match(r"^(?:.*/)?([^/()]+)\(([^()]+)\)$", file)  # an archive member
    name = (m.group(1) + ":" + m.group(2)) if m else os.path.basename(file)
    return "*" + name + "(" + section + ")"


def main():
    lib = os.path.join(build, "libquaver.so.1")
    map_path = os.path.join(build, "libquaver.map")
    for need in (lib, map_path, os.path.join(build, "quaver"), os.path.join(build, "pull_pcm")):
        if not os.path.exists(need):
            sys.exit("hot_sections: %s is missing (see the comment at the top)" % need)
    sections = read_map(map_path)
    size = max(a + s for a, s, o, i, f in sections if o.startswith((".text", ".rodata", ".data", ".bss")))
    touched = []  # per case, the units it touched
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "preload.c"), "w") as f:
            f.write(PRELOAD)
        with open(os.path.join(tmp, "filter.c"), "w") as f:
            f.write(FILTER)
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", tmp + "/preload.so", tmp + "/preload.c"], check=True)
        subprocess.run(["cc", "-O2", "-o", tmp + "/filter", tmp + "/filter.c"], check=True)
        for case in CASES:
            argv = [a.format(b=build, t=tmp) for a in case]
            print("tracing", " ".join(argv), file=sys.stderr)
            base_file = os.path.join(tmp, "base")
            if os.path.exists(base_file):
                os.remove(base_file)
            env = dict(os.environ, LD_PRELOAD=tmp + "/preload.so", QUAVER_BASE_FILE=base_file)
            # The trace goes to a pipe that the filter reads.
            r, w = os.pipe()
            filt = subprocess.Popen([tmp + "/filter", base_file, str(size)], stdin=r, stdout=subprocess.PIPE,
                                    text=True)
            os.close(r)
            subprocess.run(["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-fd=%d" % w] + argv,
                           cwd=ROOT, env=env, pass_fds=(w,), stdout=subprocess.DEVNULL, check=True)
            os.close(w)
            text_out, _ = filt.communicate()
            if filt.returncode != 0:
                sys.exit("hot_sections: no trace of the library for " + " ".join(argv))
            touched.append(set(int(x, 16) for x in text_out.split()))
    # valgrind runs no AVX-512 code: where the AVX2 form of a function ran,
    # its AVX-512 form (the synthesis window's) is what this machine's
    # processor may run instead.
    text = [s for s in sections if s[3].startswith(".text.") and s[2].startswith(".text")]
    names = subprocess.run(["c++filt"], input="\n".join(re.sub(r"^\.text\.", "", s[3]) for s in text),
                           capture_output=True, text=True, check=True).stdout.split("\n")
    by_name = {}
    for s, name in zip(text, names):
        by_name.setdefault(re.sub(r" \[clone [^]]*\]", "", name), []).append(s)
    siblings = {}
    for s, name in zip(text, names):
        if "avx2" in name:
            siblings[s] = by_name.get(re.sub(r" \[clone [^]]*\]", "", name).replace("avx2", "avx512"), [])
    # What every case runs comes first, then what fewer of them run (one
    # program's or one kind of stream's code), each group in the order of
    # the link. A processor runs either the AVX-512 or the AVX2 forms of the
    # window sums, not both: the AVX-512 ones go in front of the rest and the
    # AVX2 ones after it, so that the forms that do not run are at one end
    # of the code that does, not in its middle.
    hot = {".text": {}, ".rodata": {}}
    later = []
    paired = set()
    for address, length, output, section, file in sorted(sections):
        kind = ".text" if output.startswith(".text") else ".rodata" if output.startswith(".rodata") else None
        if kind is None:
            continue
        units = range(address // 4 * 4, address + length, 4)
        cases = sum(1 for case in touched if any(u in case for u in units))
        if cases:
            p = pattern(section, file)
            hot[kind][p] = max(hot[kind].get(p, 0), cases)
            for s in siblings.get((address, length, output, section, file), []):
                paired.add(p)
                if pattern(s[3], s[4]) not in later:
                    later.append(pattern(s[3], s[4]))
    for kind in hot:
        hot[kind] = sorted(hot[kind], key=lambda p: -hot[kind][p])
    hot[".text"] = ([p for p in later if p not in hot[".text"]] + [p for p in hot[".text"] if p not in paired] +
                    [p for p in hot[".text"] if p in paired])
    with open(out_path, "w") as f:
        f.write("/* SPDX-License-Identifier: MIT */\n")
        f.write("/* Written by tools/hot_sections.py: the sections of libquaver.so that\n"
                "   decodes run through, first in their segments (see CMakeLists.txt). */\n")
        # The code goes in front of the rest of the text (after the PLT).
        # Inserted before .rodata, the tables would land in front of the
        # read-only segment's start, still in the executable one: they go
        # after it, and the rest of the read-only data after them, so that
        # .rodata itself is left empty.
        f.write("SECTIONS\n{\n  .text.decode :\n  {\n")
        for p in hot[".text"]:
            f.write("    %s\n" % p)
        f.write("  }\n}\nINSERT BEFORE .text;\n")
        f.write("SECTIONS\n{\n  .rodata.decode :\n  {\n")
        for p in hot[".rodata"]:
            f.write("    %s\n" % p)
        f.write("  }\n  .rodata.rest : { *(.rodata .rodata.* .gnu.linkonce.r.*) }\n}\nINSERT AFTER .rodata;\n")
    print("%d code and %d data sections written to %s" % (len(hot[".text"]), len(hot[".rodata"]), out_path),
          file=sys.stderr)


main()
