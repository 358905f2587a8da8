"""Reads the resources of a 64-bit Windows executable (PE32+): the resource tree, the version
resource and the embedded manifest. Written from the PE format's description
(https://learn.microsoft.com/en-us/windows/win32/debug/pe-format, "The .rsrc Section") and that of
VS_VERSIONINFO (https://learn.microsoft.com/en-us/windows/win32/menurc/vs-versioninfo)."""

import struct

RT_VERSION = 16
RT_MANIFEST = 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe : pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, self.time_stamp, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        if magic != 0x20B:
            raise ValueError("not PE32+")
        # The data directories start 112 bytes into a PE32+ optional header: 8 bytes each.
        (directories,) = struct.unpack_from("<I", data, optional + 108)
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(directories)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), address,
                                  max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for _, address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def resources(self):
        """{(type, name, language): bytes} for every resource with a numeric type and name."""
        rva, size = self.directories[2]
        if not size:
            return {}
        base = self.offset(rva)
        found = {}

        def walk(at, path):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                key = path + (ident if not ident & 0x80000000 else f"named@{ident & 0x7FFFFFFF}",)
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), key)
                else:
                    data_rva, data_size, _, _ = struct.unpack_from("<IIII", self.data,
                                                                   base + target)
                    start = self.offset(data_rva)
                    found[key] = self.data[start : start + data_size]

        walk(base, ())
        return found


def _align4(n):
    return (n + 3) & ~3


def _block(data, at):
    """One VS_VERSIONINFO-style block at `at`: (key, value bytes, value type, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6 : key_end].decode("utf-16-le")
    value_at = _align4(key_end + 2)
    # A text value's length counts UTF-16 units, a binary one's bytes.
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[value_at : value_at + value_size]
    children = []
    child = _align4(value_at + value_size)
    while child < end:
        parsed = _block(data, child)
        children.append(parsed)
        child = _align4(parsed[4])
    return key, value, value_type, children, end


def version_info(data):
    """The contents of a version resource: the fixed file and product versions as 4-tuples,
    the string tables by their block key ("040304B0"), and the translations as
    (language, code page) pairs."""
    key, fixed, _, children, _ = _block(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version resource keyed {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise ValueError("no VS_FIXEDFILEINFO")

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    info = {"file_version": quad(file_ms, file_ls),
            "product_version": quad(product_ms, product_ls), "strings": {}, "translations": []}
    for child_key, _, _, grandchildren, _ in children:
        if child_key == "StringFileInfo":
            for table_key, _, _, strings, _ in grandchildren:
                info["strings"][table_key] = {
                    name: value.decode("utf-16-le").rstrip("\0")
                    for name, value, _, _, _ in strings}
        elif child_key == "VarFileInfo":
            for var_key, value, _, _, _ in grandchildren:
                if var_key == "Translation":
                    info["translations"] += [struct.unpack_from("<HH", value, i)
                                             for i in range(0, len(value), 4)]
    return info
