"""What a journal may change, whose journal it is, and where a run keeps its own.

A journal in the job's root is the job's, and whoever may make a file there can hand the next run
one: a record is put back only where a run of the job could have made it (a document of the job
whose own name ends in .htm, whose recorded original declares code page 850, and whose present
bytes are a state that a cut-short rewrite of that very original leaves). A journal of the first
release in TEMP is the job's when the folder its full paths lead to is the job's DOCUMENT folder,
however the paths spell it. A job whose root takes no file keeps its journal in its DOCUMENT
folder, where a run with another TEMP finds it too; only where no folder of the job takes a file
does the journal go to TEMP, and the run says so. cp850toutf8.exe under Wine, with the real
command interpreter; every document is compared with Python's cp858 codec."""

import os
import shutil
import subprocess
import unittest

import texts
from fault_case import (DECLARATION, ERROR_LOCK_VIOLATION, FAULT_HELPER, ORIGINAL_TIME_NS, TEXT,
                        WINE_PREFIX, FaultCase, file_time, page, try_lock, write_documents)
from harness import HELPER, WINE_RUN, oracle, windows_path
from journal_bytes import RECORDED_STAMP, journal_record
from stopped_run import LARGE, StoppedRunCase

PENDING = texts.reason("kPendingInJournal")
NOT_A_DOCUMENT = texts.reason("kNotDocumentName")
UNDECLARED = texts.reason("kUndeclaredOriginal")
UNDECIDED = texts.reason("kJobUndecided")
CHANGED_SINCE = texts.reason("kChangedSince")


# A page whose one declaration comes at its end: half rewritten, it still declares code page
# 850, and a run that took it for an original would convert its first part twice.
LATE = (b"<!DOCTYPE html>\r\n<html lang=\"ca\">\r\n<body>\r\n" + TEXT * 12 + DECLARATION
        + b"\r\n</body>\r\n</html>\r\n")


def half_written(original, at=300):
    """What a run killed in the middle of the rewrite leaves: the converted text up to at, the
    original after it, at their own offsets."""
    return oracle(original)[:at] + original[at:]


def free_drive_letter(devices):
    return next((c for c in "qrstuvwxy" if not (devices / f"{c}:").exists()
                 and not (devices / f"{c}:").is_symlink()), None)


class PlantedJournalTest(FaultCase):
    """A well-formed journal planted in the job's root, sealed and with its CRC-32C, by someone who
    may make a file there. Each record names a file below DOCUMENT whose bytes the next run must
    not change, nor its times: it is not a record that a run of the job could have made. The
    journal is kept, and told with each file and why."""

    def times(self, path):
        """The last-write time and the time of the last change of the file's data or times:
        any write or stamp moves the second, which a read never does, whatever the mount's
        policy for last-access times."""
        info = os.stat(path)
        return info.st_mtime_ns, info.st_ctime_ns

    def plant(self, relative, present, recorded_name, original, number):
        """Writes the file at relative with present bytes, last written at the documents' time,
        and plants a journal whose one record names recorded_name with original."""
        path = self.job / relative
        write_documents(self.job, {relative: present})
        journal = self.job / f"cp850toutf8-{number}.jnl"
        journal.write_bytes(journal_record(recorded_name, RECORDED_STAMP, original))
        return path, journal

    def test_records_that_no_run_could_have_made_change_nothing(self):
        converted = oracle(page(TEXT))
        # Larger than a batch: its record's original is read in pieces.
        large = oracle(page(TEXT * (5 * 2**20 // len(TEXT))))
        css = b"/* charset=ibm850 */\r\nbody { font-family: serif; } /* \x85\x87\xd5 */\r\n"
        cases = {
            # (the file, its present bytes, the record's name, its original, why it is kept)
            "a converted page, its own bytes as the original": (
                "DOCUMENT/convertida.htm", converted, None, converted, UNDECLARED),
            "a converted page, other bytes as the original": (
                "DOCUMENT/convertida.htm", converted, None, converted + b"<!-- i prou -->\r\n",
                UNDECLARED),
            "a large converted page, its own bytes as the original": (
                "DOCUMENT/gran.htm", large, None, large, UNDECLARED),
            "a converted page, a declared page as the original": (
                "DOCUMENT/convertida.htm", converted, None, page(TEXT * 2), CHANGED_SINCE),
            "a style sheet": ("DOCUMENT/estil.css", half_written(css, 30), None, css,
                              NOT_A_DOCUMENT),
            "a name ending in a dot": ("DOCUMENT/punt.htm.", half_written(LATE), None, LATE,
                                       NOT_A_DOCUMENT),
            "a name ending in a space": ("DOCUMENT/espai.htm ", half_written(LATE), None, LATE,
                                         NOT_A_DOCUMENT),
            "a device's name": ("DOCUMENT/CON", half_written(LATE), None, LATE, NOT_A_DOCUMENT),
            "a device's name with a dot": ("DOCUMENT/nul.htm.", half_written(LATE), None, LATE,
                                           NOT_A_DOCUMENT),
            "a serial port's name": ("DOCUMENT/sub/COM1", half_written(LATE), None, LATE,
                                     NOT_A_DOCUMENT),
        }
        for number, (name, (relative, present, recorded, original, why)) in enumerate(
                cases.items(), start=41):
            with self.subTest(case=name):
                shutil.rmtree(self.job / "DOCUMENT", ignore_errors=True)
                for journal in self.journal_files():
                    journal.unlink()
                recorded = recorded or relative.replace("/", "\\")
                path, journal = self.plant(relative, present, recorded, original, number)
                planted = journal.read_bytes()
                times = self.times(path)
                run = self.run_job()
                self.assertContent(path, present)
                self.assertEqual(self.times(path), times, "its times changed")
                self.assertEqual(journal.read_bytes(), planted, "the journal changed")
                shown = windows_path(self.job) + "\\" + recorded
                # A page of the job that the journal names is not converted while it is kept.
                listed = relative.endswith(".htm")
                self.assertSummary(run, 0, failed=int(listed), kept=1,
                                   failures={shown: PENDING} if listed else {},
                                   journals={windows_path(journal): [f"{shown}: {why}"]})


class FirstReleaseSpellingTest(FaultCase):
    """A journal of the first release lies in TEMP and names each document by its full path, as
    its run spelt the job's root. Whatever that spelling (another drive letter mapped to the job's
    parent, a link, the 8.3 short form), the folder it leads to is the job's DOCUMENT folder: the
    half-written document is put back and converted once."""

    RELATIVE = "DOCUMENT/sub/pàgina.htm"

    def plant_first_release(self, root, number):
        """The half-written document and a first-release journal in TEMP that names it below
        root, a spelling of the job's root with its trailing separator."""
        write_documents(self.job, {self.RELATIVE: half_written(LATE)})
        recorded = root + self.RELATIVE.replace("/", "\\")
        journal = self.temp / f"cp850toutf8-{number}.jnl"
        journal.write_bytes(journal_record(recorded, file_time(ORIGINAL_TIME_NS), LATE,
                                           first_release=True))
        return recorded, journal

    def other_drive_letter(self):
        devices = WINE_PREFIX / "dosdevices"
        if not devices.exists():
            # The suite's prefix is made by its first Windows program.
            subprocess.run([str(WINE_RUN), str(FAULT_HELPER), "--wait"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120,
                           check=True)
        letter = free_drive_letter(devices)
        if letter is None:
            self.skipTest("no free drive letter in the Wine prefix")
        (devices / f"{letter}:").symlink_to(self.work)
        self.addCleanup((devices / f"{letter}:").unlink)
        return f"{letter.upper()}:\\job\\"

    def through_a_link(self):
        link = self.work / "enllaç a la feina"
        link.symlink_to(self.job, target_is_directory=True)
        self.addCleanup(link.unlink)
        # windows_path would resolve the link.
        return windows_path(link.parent) + "\\" + link.name + "\\"

    def short_form(self):
        made = subprocess.run([str(WINE_RUN), str(HELPER), "--short", windows_path(self.job)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120,
                              check=True)
        short = made.stdout.decode("utf-8").strip()
        self.assertNotEqual(short.upper(), windows_path(self.job).upper())
        return short + "\\"

    def test_a_record_of_another_spelling_of_the_job_is_put_back_and_converted_once(self):
        cases = {"another drive letter": self.other_drive_letter,
                 "a link to the job's root": self.through_a_link,
                 "the short form": self.short_form}
        for number, (name, spelling) in enumerate(cases.items(), start=61):
            with self.subTest(spelling=name):
                for left in self.journal_files():  # by a case before that failed
                    left.unlink()
                recorded, journal = self.plant_first_release(spelling(), number)
                run = self.run_job()
                self.assertSummary(run, 1)
                self.assertContent(self.job / self.RELATIVE, oracle(LATE))
                self.assertFalse(journal.exists())

    def test_a_record_whose_folder_cannot_be_reached_is_told_and_its_document_left(self):
        # A drive letter that is mapped to nothing now: the journal may be this job's (the
        # letter was mapped to its parent when the first release ran) or another's.
        letter = free_drive_letter(WINE_PREFIX / "dosdevices")
        if letter is None:
            self.skipTest("no free drive letter in the Wine prefix")
        recorded, journal = self.plant_first_release(f"{letter.upper()}:\\job\\", 71)
        planted = journal.read_bytes()
        name = windows_path(self.job / self.RELATIVE)
        for _ in range(2):
            run = self.run_job()
            self.assertSummary(run, 0, failed=1, kept=1, failures={name: PENDING},
                               journals={windows_path(journal): [f"{recorded}: {UNDECIDED}"]})
            self.assertContent(self.job / self.RELATIVE, half_written(LATE))
            self.assertEqual(journal.read_bytes(), planted)


class JobRootTakesNoFileTest(StoppedRunCase):
    """A job whose root takes no file (an immutable folder keeps even root from making one there;
    Wine as root enforces no read-only attribute): the run keeps its journal in the job's DOCUMENT
    folder, where every later run looks, whatever its TEMP. Only where no folder of the job takes
    a file does the journal go to TEMP, and the run says so before it converts."""

    def setUp(self):
        super().setUp()
        self.large.parent.mkdir(parents=True)

    def test_a_run_with_another_temp_puts_the_document_back(self):
        self.make_immutable(self.job)
        self.stop_a_run_half_way()
        [journal] = self.journal_files()
        self.assertEqual(journal.parent, self.job / "DOCUMENT")
        (other,) = self.make_dirs("work/un-altre-temp")
        run = self.run_job(settings=self.settings(TEMP=windows_path(other)))
        self.assertConvertedOnce(run)
        # The listing never took the journal, nor its 8.3 alias, for a document.
        self.assertEqual([line for line in run.lines if line.lower().endswith(".jnl")], [])

    def test_a_run_already_going_finds_the_journal_before_its_batch(self):
        # The second run looked for journals at its start, before the first one was stopped: it
        # finds the stopped run's journal in DOCUMENT when it looks again, before its batch.
        self.make_immutable(self.job)
        write_documents(self.job, {self.LARGE_NAME: LARGE})
        run = self.run_paused(self.stop_a_run_half_way)
        self.assertConvertedOnce(run)

    def test_where_no_folder_takes_a_file_the_run_says_where_its_journal_is(self):
        write_documents(self.job, {"DOCUMENT/sub/pàgina.htm": LATE})
        self.make_immutable(self.job, self.job / "DOCUMENT")
        seen = []
        run = self.run_paused(lambda: seen.extend(self.journal_files()))
        [journal] = seen
        self.assertEqual(journal.parent, self.temp)
        self.assertSummary(run, 1)
        self.assertContent(self.job / "DOCUMENT/sub/pàgina.htm", oracle(LATE))
        line = texts.function_text("JournalInTempText", windows_path(journal))
        self.assertIn(line, run.lines, run.describe())
        self.assertLess(run.lines.index(line), run.lines.index("Convertint fitxers..."))
        self.assertEqual(self.journal_files(), [])


class OwnJournalLockTest(FaultCase):
    """A run holds the lock of its own journal's live byte for as long as it lasts, wherever the
    journal lies: another Windows process that tries to take that lock meanwhile is refused with
    a lock violation, and so takes the journal for a live run's, whose documents it leaves alone."""

    def test_the_runs_own_journal_is_locked_while_the_run_lasts(self):
        document = "DOCUMENT/sub/pàgina.htm"
        # Each case makes one more folder of the job take no file, in this order.
        cases = {"in the job's root": ((), self.job),
                 "in DOCUMENT": ((self.job,), self.job / "DOCUMENT"),
                 "in TEMP": ((self.job / "DOCUMENT",), self.temp)}
        for where, (immutable, folder) in cases.items():
            with self.subTest(journal=where):
                write_documents(self.job, {document: LATE})
                self.make_immutable(*immutable)
                seen = {}

                def look():
                    seen["journals"] = self.journal_files()
                    seen["lock"] = [try_lock(journal) for journal in seen["journals"]]

                run = self.run_paused(look)
                self.assertEqual([journal.parent for journal in seen["journals"]], [folder],
                                 seen["journals"])
                self.assertEqual(seen["lock"], [f"refused {ERROR_LOCK_VIOLATION}"],
                                 "the run's own journal is not locked as a live run's")
                self.assertSummary(run, 1)
                self.assertContent(self.job / document, oracle(LATE))
                self.assertEqual(self.journal_files(), [])


if __name__ == "__main__":
    unittest.main()
