"""Journals are outside input: anyone who may create a file in the job's root can put one there.

The real program runs under Wine on real job trees holding journals it did not make: a
well-formed journal planted by another user, a journal name that is a symbolic or a hard link to
a journal outside the job. None of them may change a file: no document is put back from them,
none is stamped, the journals and whatever they lead to keep their bytes and times and are not
deleted, and the run names each with why. The documents it converts meanwhile are compared byte
for byte with Python's cp858 codec. And the journal a run makes is its own: no one else may read
the originals it holds, whoever may read the job's root."""

import os
import stat
import unittest

import texts
from fault_case import ORIGINAL_TIME_NS, TEXT, file_time, page, times_of, write_documents
from harness import oracle, snapshot, windows_path
from journal_bytes import journal_of
from stopped_run import StoppedRunCase

PENDING = texts.reason("kPendingInJournal")
LEFT_AS_IT_WAS = texts.reason("kLeftAsItWas")
# A file of another Unix user reads under Wine as owned by ANONYMOUS LOGON: no user a run of the
# job runs as.
ANOTHER_UID = 12345


def half_written(original):
    """The document as a run killed in its rewrite leaves it: the converted text over the
    original up to just after the declaration, which is therefore no longer there."""
    at = original.index(b"charset=ibm850") + 40
    return oracle(original)[:at] + original[at:]


class JournalTrustTest(StoppedRunCase):
    def setUp(self):
        super().setUp()
        self.original = page(TEXT * 3)
        self.half = half_written(self.original)
        self.assertNotIn(b"charset=ibm850", self.half)
        # Another document of the job, which every run converts.
        self.other = page(TEXT * 2)

    def test_a_journal_name_that_links_to_a_journal_outside_the_job_is_not_followed(self):
        # Wine shows no reparse point for a symbolic link to a file: the final path of the handle
        # shows where it leads. A hard link shows as a file of two names.
        def symbolic(target, name):
            name.symlink_to(target)

        def hard(target, name):
            os.link(target, name)

        for number, (kind, make) in enumerate({"symbolic": symbolic, "hard": hard}.items(), 71):
            with self.subTest(link=kind):
                write_documents(self.job, {"DOCUMENT/doc.htm": self.half,
                                           "DOCUMENT/altre.htm": self.other})
                outside = self.work / "fora" / f"cp850toutf8-{number}.jnl"
                content = journal_of([("DOCUMENT\\doc.htm", file_time(ORIGINAL_TIME_NS),
                                       self.original)])
                outside.write_bytes(content)
                os.utime(outside, ns=(ORIGINAL_TIME_NS, ORIGINAL_TIME_NS))
                before = times_of(outside), content
                link = self.job / outside.name
                make(outside, link)
                self.addCleanup(link.unlink, missing_ok=True)
                run = self.run_job()
                # The link's own path, as the run names it.
                self.assertSummary(run, 1, kept=1, journals={
                    windows_path(self.job) + "\\" + link.name:
                    [texts.message("kJournalLinkText")]})
                self.assertEqual((times_of(outside), outside.read_bytes()), before,
                                 "the file the link leads to changed")
                self.assertTrue(os.path.lexists(link))
                self.assertEqual(link.is_symlink(), kind == "symbolic")
                self.assertContent(self.job / "DOCUMENT/doc.htm", self.half)
                self.assertContent(self.job / "DOCUMENT/altre.htm", oracle(self.other))
                link.unlink()
                outside.unlink()

    def test_a_journal_planted_by_another_user_changes_nothing(self):
        # Written from the documented format, sealed and with a valid CRC, by someone who may
        # create files in the job's root: it names a half-written document, one converted whole
        # and one untouched, each with its "original".
        converted_whole = page(TEXT * 4)
        untouched = page(TEXT * 5)
        documents = {"DOCUMENT/doc.htm": self.half,
                     "DOCUMENT/sencer.htm": oracle(converted_whole),
                     "DOCUMENT/intacte.htm": untouched}
        documents["DOCUMENT/altre.htm"] = self.other
        write_documents(self.job, documents)
        del documents["DOCUMENT/altre.htm"]
        stamp = file_time(ORIGINAL_TIME_NS + 86400 * 10**9)
        journal = self.job / "cp850toutf8-4711.jnl"
        journal.write_bytes(journal_of([("DOCUMENT\\doc.htm", stamp, self.original),
                                        ("DOCUMENT\\sencer.htm", stamp, converted_whole),
                                        ("DOCUMENT\\intacte.htm", stamp, untouched)]))
        try:
            os.chown(journal, ANOTHER_UID, ANOTHER_UID)
        except PermissionError as error:
            self.skipTest(f"cannot give a file another owner: {error}")
        # It is read, to name its documents: its access time may move on, nothing else.
        planted = times_of(journal)[1], journal.read_bytes()
        times = {name: times_of(self.job / name) for name in documents}
        run = self.run_job()
        names = {name: windows_path(self.job / name) for name in documents}
        # The untouched one holds the declaration: it is told, as the others would be if listed
        # needing conversion; the half-written and converted ones hold none.
        self.assertSummary(
            run, 1, failed=3, kept=1,
            failures={path: PENDING for path in names.values()},
            journals={windows_path(journal): [texts.message("kJournalOtherMakerText")] + [
                f"{names[name]}: {LEFT_AS_IT_WAS}" for name in
                ("DOCUMENT/doc.htm", "DOCUMENT/sencer.htm", "DOCUMENT/intacte.htm")]})
        # Times first: reading a file moves its access time on.
        self.assertEqual({name: times_of(self.job / name) for name in documents}, times)
        self.assertEqual((times_of(journal)[1], journal.read_bytes()), planted)
        for name, content in documents.items():
            self.assertContent(self.job / name, content)
        self.assertContent(self.job / "DOCUMENT/altre.htm", oracle(self.other))

    def test_folders_named_like_journals_made_during_the_run_keep_nothing_from_it(self):
        # The looks before each batch see them among the files of the job's root that changed: a
        # folder, and a link to a folder (which Wine shows as a reparse point).
        documents = {f"DOCUMENT/doc{i}.htm": page(TEXT * (i + 1)) for i in range(3)}
        write_documents(self.job, documents)

        def make_folders():
            (self.job / "cp850toutf8-81.jnl").mkdir()
            (self.job / "cp850toutf8-82.jnl").symlink_to(self.work / "fora",
                                                         target_is_directory=True)

        run = self.run_paused(make_folders)
        self.assertSummary(run, 3)
        for name, content in documents.items():
            self.assertContent(self.job / name, oracle(content))
        self.assertTrue((self.job / "cp850toutf8-82.jnl").is_symlink())
        self.assertContent(self.work / "fora/DOCUMENT/fora.htm", page(TEXT))

    def test_the_journal_is_no_one_elses_to_read(self):
        # A new file takes the inheritable permissions of its folder; a journal's are its own.
        # Wine keeps no descriptor, but gives a file created with one the Unix permissions it
        # describes: others may read the job's root and its documents, and not the journal.
        self.stop_a_run_half_way()
        self.assertTrue(self.job.stat().st_mode & stat.S_IROTH)
        self.assertTrue(self.large.stat().st_mode & stat.S_IROTH)
        [journal] = self.journal_files()
        self.assertEqual(journal.parent, self.job)
        self.assertEqual(stat.S_IMODE(journal.stat().st_mode) & 0o007, 0,
                         f"others may open the journal: {oct(journal.stat().st_mode)}")
        # Its maker reads it back, and the next run settles it.
        self.assertConvertedOnce(self.run_job())


if __name__ == "__main__":
    unittest.main()
