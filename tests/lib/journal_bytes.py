"""The run's journal files byte by byte, written independently of the program (see
journal/journal_format.h): the marks, CRC-32C, the sealed batch of records, the records that the
journals in a folder hold, and a journal of some records as a run that stopped leaves it."""

import struct
from pathlib import Path

from harness import windows_path

JOURNAL_MARK = b"CP850TOUTF8 JOURNAL 3\r\n\x1a".ljust(32, b"\0")
FIRST_RELEASE_MARK = b"CP850TOUTF8 JOURNAL 2\r\n\x1a".ljust(32, b"\0")
JOURNAL_HEADER = 32
JOURNAL_BATCH = 4096
RECORD_MARK, WRITTEN_MARK, SETTLED_MARK, SEAL_MARK = b"RCRD", b"WRIT", b"DONE", b"SEAL"
# The time stamp the tests' records give their documents back: 2020-01-01 00:00:00 UTC, as a
# FILETIME, which no file of a test has of its own.
RECORDED_STAMP = 132223104000000000
def crc32c(data, crc=0):
    """CRC-32C, bit by bit: slow, and independent of the program's."""
    crc ^= 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def read_batch(area, check_crc=True):
    """[(path as recorded, stamp, original bytes, settled)] of the sealed batch at the start of
    area, or [] when there is none (see journal/journal_format.h). A record marked written or
    settled counts as written with its first mark for the CRC. Without check_crc (which takes
    this CRC, written bit by bit, about a second for each megabyte), only the records' structure
    and the seal's count and length are checked."""
    records, at, crc = [], 0, 0
    while area[at : at + 4] in (RECORD_MARK, WRITTEN_MARK, SETTLED_MARK):
        settled = area[at : at + 4] == SETTLED_MARK
        (units,) = struct.unpack_from("<I", area, at + 4)
        name = area[at + 8 : at + 8 + 2 * units].decode("utf-16-le", errors="replace")
        head_end = at + 8 + 2 * units + 16
        if head_end > len(area):
            return []
        stamp, size = struct.unpack_from("<QQ", area, head_end - 16)
        if check_crc:
            crc = crc32c(RECORD_MARK + area[at + 4 : head_end + size], crc)
        records.append((name, stamp, area[head_end : head_end + size], settled))
        at = head_end + size
    seal = area[at : at + 20]
    if not records or len(seal) < 20 or seal[:4] != SEAL_MARK:
        return []
    count, length, sealed_crc = struct.unpack_from("<IQI", seal, 4)
    if (count, length) != (len(records), at) or \
            (check_crc and sealed_crc != crc32c(seal[4:16], crc)):
        return []
    return records


def journal_records(job, temp=None, check_crc=True):
    """The records of documents that may be half written in the journals that runs left in the
    job's root, in its DOCUMENT folder (where a run keeps its journal when the root takes no file)
    and in temp, given: {Windows path, upper case: original bytes}. A batch counts once it is
    sealed; bytes after its seal are left from an earlier, longer batch. A batch cut short names
    no document, and a record marked settled holds nothing needed."""
    records = {}
    folders = [Path(job), Path(job) / "DOCUMENT"] + ([Path(temp)] if temp is not None else [])
    root = windows_path(job) + "\\"
    for folder in folders:
        for path in folder.glob("cp850toutf8-*.jnl"):
            data = path.read_bytes()
            if data[:32] not in (JOURNAL_MARK, FIRST_RELEASE_MARK):
                continue
            relative = data[:32] == JOURNAL_MARK
            for name, _, original, settled in read_batch(data[JOURNAL_BATCH:], check_crc):
                if not settled:
                    records[((root + name) if relative else name).upper()] = original
    return records


def journal_record(path, stamp, original, first_release=False):
    """A journal holding one record, as the program writes one: path relative to the job's root
    (DOCUMENT\\...), or, as the first release wrote them, full; stamp is a file time."""
    return journal_of([(path, stamp, original)], first_release)


def journal_of(records, first_release=False):
    """A journal holding one sealed batch of records [(path, stamp, original bytes)], as
    journal_record writes one."""
    batch = b""
    for path, stamp, original in records:
        batch += (RECORD_MARK + struct.pack("<I", len(path)) + path.encode("utf-16-le")
                  + struct.pack("<QQ", stamp, len(original)) + original)
    fields = struct.pack("<IQ", len(records), len(batch))
    seal = SEAL_MARK + fields + struct.pack("<I", crc32c(fields, crc32c(batch)))
    if first_release:
        return FIRST_RELEASE_MARK.ljust(JOURNAL_BATCH, b"\0") + batch + seal
    # The header names no job: only a journal in TEMP needs its job's identity.
    header = b"JOB " + bytes(24)
    header += struct.pack("<I", crc32c(header))
    return (JOURNAL_MARK + header).ljust(JOURNAL_BATCH, b"\0") + batch + seal

