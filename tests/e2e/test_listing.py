"""The listing: what the interpreter is asked, which of its lines are documents, and what a run
tells when the listing fails. cp850toutf8.exe under Wine, with the real command interpreter or a
stand-in that runs it, on job trees built here; every file is compared byte for byte with
Python's cp858 codec (harness.oracle)."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import oracle, snapshot  # noqa: E402
from test_batch_run import CATALAN, Entry, JobCase, page  # noqa: E402

DECLARED = page("Declarat", *CATALAN)

# Wine keeps a file's DOS attributes in this extended attribute, as a hexadecimal number.
DOS_ATTRIBUTES = "user.DOSATTRIB"
HIDDEN, SYSTEM = 0x2, 0x4


class ListedNamesTest(JobCase):
    """Every file whose own name ends in ".htm", in any case, is a document, whatever its
    attributes; a name that "*.HTM" matches otherwise (through an 8.3 alias on Windows, by Wine's
    own matching here) is not, nor is a folder named like a document."""

    TREE = [
        Entry("DOCUMENT/visible.htm", DECLARED),
        Entry("DOCUMENT/amagat.htm", DECLARED),
        Entry("DOCUMENT/sistema.HTM", DECLARED),
        Entry("DOCUMENT/sub/.punt-davant.htm", DECLARED),  # Wine shows it hidden
    ] + [Entry(f"DOCUMENT/{name}", DECLARED, listed=False)
         for name in ("x.html", "x.htm~", "x.htm_old", "notes.htmlong", "doble.htm.",
                      "espai.htm ", "carpeta.htm/dins.txt")]

    def setUp(self):
        super().setUp()
        for name, attributes in (("amagat.htm", HIDDEN), ("sistema.HTM", HIDDEN | SYSTEM)):
            try:
                os.setxattr(self.job / "DOCUMENT" / name, DOS_ATTRIBUTES,
                            f"0x{attributes:x}".encode())
            except OSError as error:
                self.skipTest(f"this file system holds no attributes for Wine: {error}")

    def test_hidden_and_system_documents_are_converted_and_other_names_left_alone(self):
        before = snapshot(self.work)
        run = self.run_job(console=False)
        documents = [e for e in self.TREE if e.listed]
        self.assertSummary(run, len(documents))
        self.assertTreeIs(before, snapshot(self.work),
                          self.expected_files({e.path: oracle(e.content) for e in documents}))


if __name__ == "__main__":
    unittest.main()
