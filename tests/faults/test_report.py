"""What a run tells of each document it left unconverted, and of each journal it had to keep:
one line each, with its reason, under the line that counts them, in a log (standard output
redirected) as on the console. cp850toutf8.exe under Wine with the real command interpreter;
every document is compared with Python's cp858 codec."""

import os
import unittest

import texts
from fault_case import TEXT, FaultCase, Holder, page, write_documents
from harness import oracle, windows_path
from journal_bytes import RECORDED_STAMP, journal_record

REASONS = {
    "lectura.htm": texts.reason("kReadOnly"),
    "obert.htm": texts.reason("kHeld"),
    "gran.htm": texts.reason("kTooLarge"),
    "fora/a.htm": texts.reason("kOutsideJob"),
    "editat.htm": texts.reason("kPendingInJournal"),
}


class EveryReasonTest(FaultCase):
    def test_each_document_left_alone_is_named_once_with_its_reason(self):
        doc = page(TEXT)
        write_documents(self.job, {f"DOCUMENT/{name}": doc
                                   for name in ("index.htm", "lectura.htm", "obert.htm",
                                                "editat.htm")})
        # Read-only: Wine shows a file without write permission so.
        (self.job / "DOCUMENT/lectura.htm").chmod(0o444)
        # 2 GiB and more, sparse: never read.
        with open(self.job / "DOCUMENT/gran.htm", "wb") as f:
            f.truncate(2**31)
        # Behind a linked folder leading out of the job.
        write_documents(self.work / "altra-feina", {"DOCUMENT/a.htm": doc})
        (self.job / "DOCUMENT/fora").symlink_to(self.work / "altra-feina/DOCUMENT",
                                                target_is_directory=True)
        # Recorded by the journal of a run that stopped, and changed since by hand: the journal
        # holds its only original and must be kept.
        edited = oracle(doc)[:200] + b"<!-- a ma -->" + doc[200:]
        (self.job / "DOCUMENT/editat.htm").write_bytes(edited)
        journal = self.job / "cp850toutf8-4711.jnl"
        journal.write_bytes(journal_record("DOCUMENT\\editat.htm", RECORDED_STAMP, doc))
        holder = Holder(self.job / "DOCUMENT/obert.htm", "none")
        try:
            self.assertEqual(holder.answer, "held")
            run = self.run_job(console=False)
        finally:
            holder.release()
        named = {windows_path(self.job / "DOCUMENT") + "\\" + name.replace("/", "\\"): reason
                 for name, reason in REASONS.items()}
        edited_path = windows_path(self.job / "DOCUMENT/editat.htm")
        self.assertSummary(
            run, 1, failed=len(REASONS), kept=1, failures=named,
            journals={windows_path(journal): [
                f"{edited_path}: {texts.reason('kChangedSince')}"]})
        # The converted one is named nowhere under the summary.
        converted = windows_path(self.job / "DOCUMENT/index.htm")
        self.assertEqual([line for line in run.lines if line.startswith(f"  {converted}")], [])
        self.assertContent(self.job / "DOCUMENT/index.htm", oracle(doc))
        for name in ("lectura.htm", "obert.htm"):
            self.assertContent(self.job / "DOCUMENT" / name, doc)
        self.assertContent(self.job / "DOCUMENT/editat.htm", edited)
        self.assertContent(self.work / "altra-feina/DOCUMENT/a.htm", doc)
        self.assertTrue(journal.exists())
        self.assertEqual(os.stat(self.job / "DOCUMENT/gran.htm").st_blocks, 0)


if __name__ == "__main__":
    unittest.main()
