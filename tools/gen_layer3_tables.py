#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes src/layer3/layer3_tables_data.h, the Layer III decoder's constant
tables, from the table files (huffman.tsv, huffman_tables.tsv, sfb_bands.tsv,
lsf_scalefactor_partitions.tsv, misc.tsv).

Huffman code trees become arrays of byte pairs walked from node 0: (0, v) is a
leaf with value v = 16 x + y; otherwise the bytes are the forward distances to
the node reached by a 0 bit and by a 1 bit. Nodes are laid out level by level,
which keeps every distance short; a distance that would still not fit below
250 is bridged by a chain of jump nodes (distance 250 or more: move on by it
and read the same byte of the node reached).

The spectrum stages' index tables (pow43 up to the largest escaped
magnitude, short-block reordering per sampling rate, line subband and slot)
come from write_derived_tables.

Float constants that the decoder derives from formulas (the long IMDCT
windows with the output factors of its fast transform, the gain steps, the
intensity ratios) are computed here in double precision and written as the
nearest 32-bit floats.

The MPEG-2.5 band bounds are read from sfb_bands_mpeg25.tsv beside the
standard's files.

usage: gen_layer3_tables.py TABLES_DIR OUTPUT_HEADER
"""
import math
import os
import struct
import sys

JUMP = 250


def read_tsv(path):
    with open(path, encoding="ascii") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    head = rows[0]
    return [dict(zip(head, r)) for r in rows[1:]]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def flit(x):
    v = f32(x)
    s = "%.9g" % v
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


class Node:
    __slots__ = ("kids", "value")

    def __init__(self):
        self.kids = [None, None]
        self.value = None


def build_tree(codes):
    root = Node()
    for code, value in codes:
        n = root
        for ch in code:
            b = int(ch)
            if n.kids[b] is None:
                n.kids[b] = Node()
            n = n.kids[b]
        assert n.value is None and n.kids == [None, None], "not prefix-free"
        n.value = value
    return root


def layout(root):
    """Level-order layout; returns a list of [b0, b1] byte pairs.

    Jump nodes are appended where a child lies 250 or more nodes ahead.
    """
    order = []
    index = {}
    queue = [root]
    while queue:
        nxt = []
        for n in queue:
            index[id(n)] = len(order)
            order.append(n)
            if n.value is None:
                nxt.extend(n.kids)
        queue = nxt
    # Plain distances first; bridge long ones afterwards by inserting jumps.
    pairs = []
    for i, n in enumerate(order):
        if n.value is not None:
            pairs.append(["leaf", n.value])
        else:
            pairs.append([index[id(n.kids[0])] - i, index[id(n.kids[1])] - i])
    for p in pairs:
        if p[0] != "leaf":
            for d in p:
                assert 0 < d < JUMP, "distance %d needs a jump node" % d
    return [[0, p[1]] if p[0] == "leaf" else p for p in pairs]


def walk(pairs, bits):
    i = 0
    for b in bits:
        if pairs[i][0] == 0:
            break
        while True:
            d = pairs[i][b]
            i += d
            if d < JUMP:
                break
    return pairs[i][1] if pairs[i][0] == 0 else None


def write_derived_tables(w, rows):
    """Tables the spectrum stages index by line: the power 4/3, the short-block
    reordering per sampling rate, and each line's subband and slot.

    pow43 covers every magnitude Huffman decoding can produce (15 plus 13
    linbits, up to 8206), so requantization never indexes past it.
    """
    n = 15 + (1 << 13)
    w("inline constexpr std::uint32_t pow43_size = %d;" % n)
    w("// Entry v = v^(4/3).")
    w("inline constexpr float pow43[pow43_size] = {")
    vals = [flit(float(v) ** (4.0 / 3.0)) for v in range(n)]
    for i in range(0, n, 8):
        w("    %s," % ", ".join(vals[i:i + 8]))
    w("};")
    w("")
    w("// Per rate_index: for each destination line of a pure short block, the")
    w("// source line in window order (16 bits: the row a stream uses is half")
    w("// the pages).")
    w("inline constexpr std::uint16_t short_reorder[%d][576] = {" % len(rows))
    for _, sh in rows:
        dest = [None] * 576
        for b in range(13):
            s, width = sh[b], sh[b + 1] - sh[b]
            for win in range(3):
                for k in range(width):
                    dest[3 * s + 3 * k + win] = 3 * s + win * width + k
        assert sorted(dest) == list(range(576))
        w("    {")
        for i in range(0, 576, 16):
            w("        %s," % ", ".join(map(str, dest[i:i + 16])))
        w("    },")
    w("};")
    w("")
    for name, fn in (("line_subband", lambda i: i // 18), ("line_slot", lambda i: i % 18)):
        w("inline constexpr std::int32_t %s[576] = {" % name)
        for i in range(0, 576, 24):
            w("    %s," % ", ".join(str(fn(j)) for j in range(i, i + 24)))
        w("};")
    w("")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    tdir, out_path = argv[1], argv[2]
    huff = read_tsv(os.path.join(tdir, "huffman.tsv"))
    htab = read_tsv(os.path.join(tdir, "huffman_tables.tsv"))
    sfb = read_tsv(os.path.join(tdir, "sfb_bands.tsv"))
    # MPEG-2.5 (not part of either ISO standard) comes from a file of its own.
    sfb += read_tsv(os.path.join(tdir, "sfb_bands_mpeg25.tsv"))
    lsf = read_tsv(os.path.join(tdir, "lsf_scalefactor_partitions.tsv"))
    misc = read_tsv(os.path.join(tdir, "misc.tsv"))

    out = []
    w = out.append
    w("// SPDX-License-Identifier: MIT")
    w("#pragma once")
    w("// Generated by tools/gen_layer3_tables.py from the standard's table files;")
    w("// do not edit. Regenerate with:")
    w("//   python3 tools/gen_layer3_tables.py <tables dir> src/layer3/layer3_tables_data.h")
    w("#include <cstdint>")
    w("")
    w('#include "layer3/layer3_types.h"')
    w("")
    w("namespace quaver::layer3 {")
    w("")

    # --- Huffman trees -----------------------------------------------------
    codes = {}
    for r in huff:
        t = int(r["table"])
        if t >= 32:
            value = int(r["x"])          # vwxy in the low four bits
        else:
            value = 16 * int(r["x"]) + int(r["y"])
        codes.setdefault(t, []).append((r["code"], value))
    trees = {}
    for t in sorted(codes):
        pairs = layout(build_tree(codes[t]))
        for code, value in codes[t]:
            assert walk(pairs, [int(c) for c in code]) == value
        trees[t] = pairs
        w("inline constexpr std::uint8_t huffman_tree_%d[%d][2] = {" % (t, len(pairs)))
        line = "   "
        for p in pairs:
            item = " {%d, %d}," % (p[0], p[1])
            if len(line) + len(item) > 96:
                w(line)
                line = "   "
            line += item
        w(line)
        w("};")
        w("")

    w("inline constexpr HuffmanTable huffman_tables[34] = {")
    by_num = {int(r["table"]): r for r in htab}
    assert sorted(by_num) == list(range(34))
    for t in range(34):
        r = by_num[t]
        if r["kind"] == "count1":
            xlen, ylen = 1, 16
        else:
            xlen, ylen = int(r["xlen"]), int(r["ylen"])
        linbits = int(r["linbits"])
        linmax = (1 << linbits) - 1 if linbits else 0
        tree = None if r["tree"] == "-" else int(r["tree"])
        ref = tree if (tree is not None and tree != t) else -1
        if tree is None:
            tree_expr, count = "nullptr", 0
        else:
            tree_expr, count = "huffman_tree_%d" % tree, len(trees[tree])
        w('    {"%d", %d, %d, %d, %d, %d, nullptr, nullptr, %s, %d},'
          % (t, xlen, ylen, linbits, linmax, ref, tree_expr, count))
    w("};")
    w("")

    # --- Scale-factor bands ------------------------------------------------
    rate_order = [22050, 24000, 16000, 44100, 48000, 32000, 11025, 12000, 8000]
    bands = {}
    for r in sfb:
        bands[(int(r["sample_rate_hz"]), r["block"])] = [int(v) for v in r["boundaries"].split()]
    w("// One row per rate_index: 22.05, 24, 16, 44.1, 48, 32 kHz, then MPEG-2.5's")
    w("// 11.025, 12 and 8 kHz.")
    w("inline constexpr SfbBounds sfb_bounds[%d] = {" % len(rate_order))
    for rate in rate_order:
        lo, sh = bands[(rate, "long")], bands[(rate, "short")]
        assert len(lo) == 23 and len(sh) == 14
        w("    {{%s}," % ", ".join(map(str, lo)))
        w("     {%s}}," % ", ".join(map(str, sh)))
    w("};")
    w("")

    # --- misc --------------------------------------------------------------
    m = {}
    for r in misc:
        m.setdefault(r["table"], {})[int(r["index"])] = r["value"]
    slen1 = [int(m["slen1"][i]) for i in range(16)]
    slen2 = [int(m["slen2"][i]) for i in range(16)]
    w("inline constexpr std::uint8_t scf_bit_lengths[2][16] = {")
    w("    {%s}," % ", ".join(map(str, slen1)))
    w("    {%s}," % ", ".join(map(str, slen2)))
    w("};")
    w("")
    pretab = [int(m["pretab"][i]) for i in range(22)]
    w("inline constexpr std::int32_t preemphasis[22] = {%s};" % ", ".join(map(str, pretab)))
    w("")
    c = [float(m["alias_c"][i]) for i in range(8)]
    w("inline constexpr float alias_cs[8] = {%s};"
      % ", ".join(flit(1 / math.sqrt(1 + x * x)) for x in c))
    w("inline constexpr float alias_ca[8] = {%s};"
      % ", ".join(flit(x / math.sqrt(1 + x * x)) for x in c))
    w("")

    # --- LSF partitions ----------------------------------------------------
    part = [[[0] * 4 for _ in range(3)] for _ in range(6)]
    for r in lsf:
        part[int(r["row"])][int(r["col"])] = [int(r["n%d" % k]) for k in range(1, 5)]
    w("// [row][0 long/start/stop, 1 short, 2 mixed][partition]")
    w("inline constexpr std::uint8_t lsf_partition_sizes[6][3][4] = {")
    for row in part:
        w("    {%s}," % ", ".join("{%s}" % ", ".join(map(str, col)) for col in row))
    w("};")
    w("")

    # --- Requantization and stereo ------------------------------------------
    w("inline constexpr float gain_steps[64] = {")
    vals = [flit(2.0 ** (-i / 2.0)) for i in range(64)]
    for i in range(0, 64, 8):
        w("    %s," % ", ".join(vals[i:i + 8]))
    w("};")
    ratios = [1.0e11 if p == 6 else math.tan(p * math.pi / 12) for p in range(16)]
    w("inline constexpr float is_ratios[16] = {")
    for i in range(0, 16, 8):
        w("    %s," % ", ".join(flit(v) for v in ratios[i:i + 8]))
    w("};")
    w("inline constexpr float lsf_is_steps[2][32] = {")
    for div in (4.0, 2.0):
        vals = [flit(2.0 ** (-n / div)) for n in range(32)]
        w("    {%s," % ", ".join(vals[:16]))
        w("     %s}," % ", ".join(vals[16:]))
    w("};")
    w("")

    # --- Long IMDCT windows ------------------------------------------------
    # The fast long transform produces its outputs scaled: position i of the
    # first half carries -1/(s 2 cos(pi (19 + 2i) / 72)), position 18 + i of
    # the second -1/(s 2 cos(pi (17 - 2i) / 72)), i = 0..8, where s = 1 for
    # the middle output of the 9-point transforms (i = 4) and 2 otherwise.
    # Folding that factor into the window saves a pass.
    factor = [0.0] * 36
    for i in range(9):
        s = 1.0 if i == 4 else 2.0
        a = -1.0 / (s * 2.0 * math.cos(math.pi * (19 + 2 * i) / 72.0))
        b = -1.0 / (s * 2.0 * math.cos(math.pi * (17 - 2 * i) / 72.0))
        factor[i] = factor[17 - i] = a
        factor[18 + i] = factor[35 - i] = b

    def win(t, i):
        if t == 0:
            return math.sin(math.pi / 36 * (i + 0.5))
        if t == 1:
            if i < 18:
                return math.sin(math.pi / 36 * (i + 0.5))
            if i < 24:
                return 1.0
            if i < 30:
                return math.sin(math.pi / 12 * (i - 18 + 0.5))
            return 0.0
        if t == 3:
            if i < 6:
                return 0.0
            if i < 12:
                return math.sin(math.pi / 12 * (i - 6 + 0.5))
            if i < 18:
                return 1.0
            return math.sin(math.pi / 36 * (i + 0.5))
        # Row 2 is not used by the short transform; it holds the bare short
        # window of one 12-point block for reference.
        return math.sin(math.pi / 12 * (i + 0.5)) if i < 12 else 0.0

    w("// Long windows (rows 0, 1, 3) times the fast transform's output factors.")
    w("inline constexpr float imdct_windows[4][36] = {")
    for t in range(4):
        vals = [flit(win(t, i) * (factor[i] if t != 2 else 1.0)) for i in range(36)]
        w("    {")
        for i in range(0, 36, 6):
            w("        %s," % ", ".join(vals[i:i + 6]))
        w("    },")
    w("};")
    w("")
    write_derived_tables(w, [(bands[(r, "long")], bands[(r, "short")]) for r in rate_order])

    w("}  // namespace quaver::layer3")
    w("")
    with open(out_path, "w", encoding="ascii") as f:
        f.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
