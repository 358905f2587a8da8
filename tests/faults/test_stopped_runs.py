"""A run stopped part way through rewriting a document, and every later run of the job.

A run is killed (SIGKILL to its Wine process) as soon as the first bytes of a large document
change: the converted text then lies over the first part of the document and the original after
it, and the document's only declaration, at its end, still says charset=ibm850. A later run that
took that text for an original would convert its first part twice. Whatever that later run's
TEMP, whatever spelling of the job's root it is given, whoever holds the document or the journal
for a while, each document must end as its original converted exactly once, or be left untouched
and told with its journal kept. Every document is compared with Python's cp858 codec."""

import os
import subprocess
import time
import unittest

import texts
from fault_case import (DECLARATION, ORIGINAL_TIME_NS, TEXT, WINE_PREFIX, Holder, Stopwatch,
                        file_time, page, start_program, write_documents)
from harness import HELPER, WINE_RUN, converted_line, oracle, windows_path
from journal_bytes import journal_record
from stopped_run import LARGE, LARGE_CONVERTED, StoppedRunCase

# What a run tells of a journal it had to keep, and of the documents it records.
PENDING = texts.reason("kPendingInJournal")
CHANGED_SINCE = texts.reason("kChangedSince")
HELD = texts.reason("kHeld")
JOURNAL_UNREADABLE = texts.reason("kJournalUnreadable")


class StoppedRunTest(StoppedRunCase):
    def test_a_run_with_another_temp_settles_it_first(self):
        # The scheduled task runs as SYSTEM, whose TEMP is not the user's.
        self.stop_a_run_half_way()
        (other,) = self.make_dirs("work/other-temp")
        self.assertConvertedOnce(self.run_job(settings=self.settings(TEMP=windows_path(other))))

    def test_a_run_already_going_when_the_other_stopped_settles_it_first(self):
        # The second run made its recovery and its list before the first one started; it finds
        # the dead run's journal when it looks again, before it records the document.
        write_documents(self.job, {self.LARGE_NAME: LARGE})
        run = self.run_paused(self.stop_a_run_half_way)
        self.assertConvertedOnce(run)

    def test_the_document_held_during_the_recovery_is_left_and_told(self):
        half = self.stop_a_run_half_way()
        holder = Holder(self.large, "none")
        try:
            self.assertEqual(holder.answer, "held")
            run = self.run_job()
        finally:
            holder.release()
        [journal] = self.journal_files()
        name = windows_path(self.large)
        self.assertSummary(run, 0, failed=1, kept=1, failures={name: PENDING},
                           journals={windows_path(journal): [f"{name}: {HELD}"]})
        self.assertContent(self.large, half)
        # Let go, it is settled by the next run, and converted once.
        self.assertConvertedOnce(self.run_job())

    def test_the_journal_held_for_a_moment_at_the_start_is_waited_for(self):
        self.stop_a_run_half_way()
        [journal] = self.journal_files()
        holder = Holder(journal, "none")
        self.assertEqual(holder.answer, "held")
        # Let go a second after the run has started, while it waits for it.
        process = start_program(self.settings(), self.cwd)
        time.sleep(1.0)
        holder.release()
        watch = Stopwatch(process)
        process.wait(timeout=120)
        time.sleep(0.2)
        lines = [line.rstrip("\r\n") for _, line in watch.lines]
        self.assertIn(converted_line(1), lines)
        self.assertContent(self.large, LARGE_CONVERTED)
        self.assertEqual(self.journal_files(), [])

    def test_the_journal_held_for_good_keeps_every_document_as_it_is(self):
        half = self.stop_a_run_half_way()
        (self.job / "DOCUMENT/petit.htm").write_bytes(page(TEXT))
        [journal] = self.journal_files()
        holder = Holder(journal, "none")
        try:
            self.assertEqual(holder.answer, "held")
            run = self.run_job()
        finally:
            holder.release()
        # Which documents it records cannot be told: none is converted.
        self.assertSummary(
            run, 0, failed=2, kept=1,
            failures={windows_path(self.large): JOURNAL_UNREADABLE,
                      windows_path(self.job / "DOCUMENT/petit.htm"): JOURNAL_UNREADABLE},
            journals={windows_path(journal): [texts.message("kJournalUnreadableText")]})
        self.assertContent(self.large, half)
        self.assertContent(self.job / "DOCUMENT/petit.htm", page(TEXT))

    def test_the_job_reached_by_another_spelling_or_moved(self):
        # Each gives the job's root as a run sees it, and the folder that holds it.
        cases = {
            "in capitals": lambda: (windows_path(self.job).upper() + "\\", self.job),
            "through a link": self.linked_root,
            "renamed": self.renamed_root,
            "on a second drive letter": self.drive_root,
            "in its short form": self.short_root,
        }
        for name, spelling in cases.items():
            with self.subTest(spelling=name):
                self.stop_a_run_half_way()
                root, folder = spelling()
                run = self.run_job(settings=self.settings(JOBROOT=root))
                self.assertSummary(run, 1)
                self.assertContent(folder / self.LARGE_NAME, LARGE_CONVERTED)
                self.assertEqual(list(folder.glob("*.jnl")), [])
                if folder != self.job and not folder.is_symlink() and folder.parent == self.work:
                    folder.rename(self.job)

    def test_a_first_release_journal_that_spelt_the_root_in_other_capitals(self):
        # The first release kept its journal in TEMP, naming each document by its full path as
        # its run spelt it: in capitals, when JOBROOT was given so. Whichever way the two runs
        # spell the job's root, the document is the job's: put back, and converted once.
        original = page(TEXT)
        at = original.index(DECLARATION) + len(DECLARATION)
        relative = "DOCUMENT/Carpeta/Petit.htm"
        as_on_disk = windows_path(self.job, trailing_separator=True)
        same, upper, lower = (lambda text: text), str.upper, str.lower
        # How the stopped run recorded the document's path, and how the next run gives JOBROOT.
        cases = {
            "recorded in capitals": (upper, same),
            "recorded in small letters": (lower, same),
            "given in capitals": (same, upper),
        }
        for number, (name, (recorded, given)) in enumerate(cases.items(), start=31):
            with self.subTest(spelling=name):
                write_documents(self.job, {relative: oracle(original)[:at] + original[at:]})
                path = recorded(as_on_disk + relative.replace("/", "\\"))
                (self.temp / f"cp850toutf8-{number}.jnl").write_bytes(
                    journal_record(path, file_time(ORIGINAL_TIME_NS), original,
                                   first_release=True))
                run = self.run_job(settings=self.settings(JOBROOT=given(as_on_disk)))
                self.assertSummary(run, 1)
                self.assertContent(self.job / relative, oracle(original))
                self.assertEqual(self.journal_files(), [])

    def linked_root(self):
        link = self.work / "enllaç a la feina"
        link.symlink_to(self.job)
        self.addCleanup(link.unlink)
        # windows_path would resolve the link to the job's own path.
        return windows_path(link.parent) + "\\" + link.name + "\\", self.job

    def renamed_root(self):
        moved = self.work / "feina reanomenada"
        self.job.rename(moved)
        return windows_path(moved) + "\\", moved

    def short_root(self):
        # Wine gives a name that is no 8.3 name (the test's folder) a short alias of its own.
        made = subprocess.run([str(WINE_RUN), str(HELPER), "--short", windows_path(self.job)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120,
                              check=True)
        short = made.stdout.decode("utf-8").strip()
        self.assertNotEqual(short.upper(), windows_path(self.job).upper())
        return short + "\\", self.job

    def drive_root(self):
        # A drive letter of the test's own in the Wine prefix, as a mapped drive or subst gives.
        devices = WINE_PREFIX / "dosdevices"
        letter = next((c for c in "qrstuvw" if not (devices / f"{c}:").exists()), None)
        if letter is None:
            self.skipTest("no free drive letter in the Wine prefix")
        (devices / f"{letter}:").symlink_to(self.work)
        self.addCleanup((devices / f"{letter}:").unlink)
        return f"{letter.upper()}:\\job\\", self.job

    def test_a_job_whose_folders_cannot_hold_a_file_keeps_its_journal_in_temp(self):
        # Neither the job's root nor its DOCUMENT folder takes a file; the documents below stay
        # writable.
        self.large.parent.mkdir(parents=True)
        self.make_immutable(self.job, self.job / "DOCUMENT")
        self.stop_a_run_half_way()
        [journal] = self.journal_files()
        self.assertEqual(journal.parent, self.temp)
        # Another job run with the same TEMP finds that journal not its own, by its header.
        (other,) = self.make_dirs("work/altra-feina/DOCUMENT")
        run = self.run_job(settings=self.settings(
            JOBROOT=windows_path(other.parent) + "\\"))
        self.assertSummary(run, 0)
        self.assertTrue(journal.exists())
        # The job's next run with that TEMP puts the document back first, and converts it once.
        self.assertConvertedOnce(self.run_job())

    def test_a_journal_given_to_another_user_is_kept_as_it_is_until_given_back(self):
        # Wine shows a file of another Unix user as owned by someone else (ANONYMOUS LOGON): no
        # user a run of the job runs as. The journal is believed only from those (an elevated
        # administrator's, owned by the Administrators group, is shown in rewrite_test's
        # JournalTrustTest, since Wine gives no file that owner).
        half = self.stop_a_run_half_way()
        [journal] = self.journal_files()
        owner = journal.stat()
        try:
            os.chown(journal, 12345, 12345)
        except PermissionError as error:
            self.skipTest(f"cannot give a file another owner: {error}")
        kept = journal.read_bytes()
        name = windows_path(self.large)
        run = self.run_job()
        self.assertSummary(run, 0, failed=1, kept=1, failures={name: PENDING},
                           journals={windows_path(journal): [
                               texts.message("kJournalOtherMakerText"),
                               f"{name}: {texts.reason('kLeftAsItWas')}"]})
        self.assertContent(self.large, half)
        self.assertEqual(journal.read_bytes(), kept)
        # Given back, it is believed: the document is put back, and converted once.
        os.chown(journal, owner.st_uid, owner.st_gid)
        self.assertConvertedOnce(self.run_job())

    def test_the_users_edit_of_the_half_written_document_keeps_the_journal(self):
        half = self.stop_a_run_half_way()
        edited = half + b"<!-- afegit a ma -->\r\n"
        self.large.write_bytes(edited)
        [journal] = self.journal_files()
        name = windows_path(self.large)
        for _ in range(2):
            # Told on every run until the user settles it: the journal holds the only original.
            run = self.run_job()
            self.assertSummary(run, 0, failed=1, kept=1, failures={name: PENDING},
                               journals={windows_path(journal): [f"{name}: {CHANGED_SINCE}"]})
            self.assertContent(self.large, edited)
            self.assertTrue(journal.exists())

    def test_a_converted_document_of_the_stopped_batch_edited_since_stays_as_edited(self):
        # Small documents and one of almost 4 MiB make one batch, written in the listing's order
        # (a folder's documents before its subfolders'); the run is stopped in the last one, once
        # the others are converted but not yet on the disk. The user then drops the last line end
        # of one of them.
        others = {f"DOCUMENT/petit{i}.htm": page(TEXT * (i + 3)) for i in range(3)}
        last = "DOCUMENT/z/quasi quatre.htm"
        others[last] = page(TEXT * (3900 * 1024 // len(TEXT)))
        self.stop_a_run_half_way(others, watched=last)
        self.assertFalse(self.large.exists())
        edited_name = "DOCUMENT/petit1.htm"
        self.assertContent(self.job / edited_name, oracle(others[edited_name]))
        edited = oracle(others[edited_name])[:-2]
        (self.job / edited_name).write_bytes(edited)
        run = self.run_job()
        # The last one of the batch is put back and converted, the other converted ones are left
        # as they are, and the edited one as the user left it, told with its journal kept.
        [journal] = self.journal_files()
        name = windows_path(self.job / edited_name)
        self.assertSummary(run, 1, failed=1, kept=1, failures={name: PENDING},
                           journals={windows_path(journal): [f"{name}: {CHANGED_SINCE}"]})
        self.assertContent(self.job / edited_name, edited)
        self.assertContent(self.job / last, oracle(others[last]))
        for other in ("DOCUMENT/petit0.htm", "DOCUMENT/petit2.htm"):
            self.assertContent(self.job / other, oracle(others[other]))


if __name__ == "__main__":
    unittest.main()
