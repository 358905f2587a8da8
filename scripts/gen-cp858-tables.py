#!/usr/bin/env python3
"""Generates convert/cp858_tables.cpp from Python's cp858 codec, the trusted source.

Usage: scripts/gen-cp858-tables.py > convert/cp858_tables.cpp

The tables are data only; the code that uses them is in convert/*.cpp and written by hand.
"""

import codecs
import sys

CODEC = "cp858"


def code_point(b):
    return ord(bytes([b]).decode(CODEC))


def c_array(values, fmt, per_line):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + " ".join(fmt(v) + "," for v in values[i:i + per_line]))
    return "\n".join(lines)


def main():
    codecs.lookup(CODEC)  # Fails loudly if the codec is missing.
    units = [code_point(b) for b in range(256)]

    # What the converter relies on: bytes below 128 are themselves, the upper half is a bijection onto
    # 128 code points from U+00A0 up, none of them in U+0080..U+009F, and 0xD5 is the euro sign.
    assert units[:128] == list(range(128))
    upper = units[128:]
    assert len(set(upper)) == 128 and min(upper) == 160 and max(upper) == 9632
    assert units[0xD5] == 0x20AC
    for b in range(256):
        assert chr(units[b]).encode(CODEC) == bytes([b])

    # Forward: the ready UTF-8 bytes of every byte, padded to 3, then the length.
    utf8 = []
    for b in range(256):
        encoded = chr(units[b]).encode("utf-8")
        assert 1 <= len(encoded) <= 3
        utf8.append(list(encoded) + [0] * (3 - len(encoded)) + [len(encoded)])

    # Reverse: a two-level direct table over all 65536 units. Page 0 is all zeros (absent);
    # every high byte of a unit that has a code page byte gets its own 256-entry page.
    reverse = {u: b for b, u in enumerate(units) if b >= 128}
    high_bytes = sorted({u >> 8 for u in reverse})
    page_of = {h: i + 1 for i, h in enumerate(high_bytes)}
    page_index = [page_of.get(h, 0) for h in range(256)]
    pages = [[0] * 256 for _ in range(len(high_bytes) + 1)]
    for u, b in reverse.items():
        pages[page_of[u >> 8]][u & 0xFF] = b
    for u in range(65536):
        assert pages[page_index[u >> 8]][u & 0xFF] == reverse.get(u, 0)

    out = sys.stdout
    out.write("// GENERATED FILE, DO NOT EDIT.\n")
    out.write("// Made by scripts/gen-cp858-tables.py from Python's %s codec:\n" % CODEC)
    out.write("//   scripts/gen-cp858-tables.py > convert/cp858_tables.cpp\n")
    out.write("// clang-format off\n")
    out.write('#include "convert/cp858_tables.h"\n\n')
    out.write("namespace cp858 {\n\n")

    out.write("// ByteToUnitTable: the code point of each byte from 128 to 255.\n")
    out.write("const std::uint16_t ByteToUnitTable[128] = {\n")
    out.write(c_array(upper, lambda v: "%5d" % v, 8) + "\n};\n\n")

    out.write("// The UTF-8 form of each of the 256 bytes: up to three bytes, zero-padded, then the\n")
    out.write("// length.\n")
    out.write("const Utf8Entry ByteToUtf8Table[256] = {\n")
    for b in range(256):
        e = utf8[b]
        out.write("    {{0x%02X, 0x%02X, 0x%02X}, %d},  // 0x%02X U+%04X\n"
                  % (e[0], e[1], e[2], e[3], b, units[b]))
    out.write("};\n\n")

    out.write("// UnitKeyList and UnitByteList as a two-level direct table: the byte of unit u\n")
    out.write("// is UnitBytePages[UnitPageIndex[u >> 8]][u & 0xFF], 0 when code page 858 has none.\n")
    out.write("const std::uint8_t UnitPageIndex[256] = {\n")
    out.write(c_array(page_index, lambda v: "%d" % v, 16) + "\n};\n\n")
    out.write("const std::uint8_t UnitBytePages[%d][256] = {\n" % len(pages))
    for i, page in enumerate(pages):
        label = "absent" if i == 0 else "U+%02Xxx" % high_bytes[i - 1]
        out.write("    {  // page %d: %s\n" % (i, label))
        out.write(c_array(page, lambda v: "0x%02X" % v, 16).replace("    ", "        ", 1)
                  .replace("\n    ", "\n        ") + "\n")
        out.write("    },\n")
    out.write("};\n\n")
    out.write("}  // namespace cp858\n")
    out.write("// clang-format on\n")

    if len(pages) != 5:
        sys.stderr.write("note: %d pages; update kUnitPageCount in cp858_tables.h\n" % len(pages))


if __name__ == "__main__":
    main()
