"""The listing: what the interpreter is asked, which of its lines are documents, and what a run
tells when the listing fails. cp850toutf8.exe under Wine, with the real command interpreter or a
stand-in that runs it, on job trees built here; every file is compared byte for byte with
Python's cp858 codec (harness.oracle)."""

import os
import shutil
import subprocess
import unittest

import texts
from harness import HELPER, LISTING_NOT_MADE, WINE_RUN, oracle, snapshot, windows_path
from jobs import CATALAN, Entry, JobCase, page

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



PATTERN = r"DOCUMENT\*.HTM"
# The longest pattern the interpreter takes: the classic limit, less the terminating zero.
CLASSIC_LIMIT = 259


class ListingCase(JobCase):
    TREE = [Entry("DOCUMENT/u.htm", DECLARED), Entry("DOCUMENT/sub/dos.HTM", DECLARED)]

    def spy_run(self, settings=None, **spy):
        """A run whose interpreter is the stand-in, which logs each start and runs cmd."""
        return self.run_job(console=False,
                            settings=settings or self.settings(COMSPEC=windows_path(HELPER)),
                            extra_env=self.spy_environment(**spy))

    def assertConverted(self, run, before, root=None):
        """The run converted the job's two documents, and wrote nothing else."""
        self.assertSummary(run, 2)
        folder = (root or self.job).relative_to(self.work).as_posix()
        self.assertTreeIs(before, snapshot(self.work), {
            f"{folder}/{e.path}": oracle(e.content) for e in self.TREE})

    def assertRefused(self, run, before, listing, cause):
        """The run started no interpreter, wrote nothing, and told why."""
        self.assertSummary(run, 0, listing=listing, cause=cause)
        self.assertEqual(self.logged_command_lines(), [], "no listing is started")
        self.assertTreeIs(before, snapshot(self.work), {})


class JobRootFormsTest(ListingCase):
    """A job root in the extended-length form is the folder it names; a device path is no
    folder, and starts no listing."""

    def test_the_extended_length_form_converts_as_the_plain_form(self):
        before = snapshot(self.work)
        root = "\\\\?\\" + windows_path(self.job, trailing_separator=True)
        run = self.spy_run(self.settings(JOBROOT=root, COMSPEC=windows_path(HELPER)))
        self.assertConverted(run, before)
        # The interpreter is asked for the plain form, which it can list.
        [command] = self.logged_command_lines()
        self.assertIn('"' + windows_path(self.job, trailing_separator=True) + PATTERN + '"',
                      command)

    def test_device_forms_are_refused(self):
        job = windows_path(self.job, trailing_separator=True)
        values = [
            "\\\\.\\" + job,
            "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\",
            "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\",
            "\\\\?\\Z:",
            "\\\\?\\UNC\\.\\" + job,
            "//?/" + job.replace("\\", "/"),
            "\\??\\" + job,
            "NUL",
        ]
        for value in values:
            with self.subTest(jobroot=value):
                self.prepare_work()
                before = snapshot(self.work)
                run = self.spy_run(self.settings(JOBROOT=value, COMSPEC=windows_path(HELPER)))
                self.assertRefused(run, before, LISTING_NOT_MADE,
                                   texts.cause("kJobRootIsDevice", value))

    def test_a_short_name_is_made_long(self):
        # Wine gives a name that is no 8.3 name (the test's folder) a short alias of its own.
        made = subprocess.run([str(WINE_RUN), str(HELPER), "--short", windows_path(self.job)],
                              capture_output=True, check=True)
        short = made.stdout.decode("utf-8").strip()
        self.assertNotEqual(short.upper(), windows_path(self.job).upper())
        before = snapshot(self.work)
        run = self.spy_run(self.settings(JOBROOT=short + "\\", COMSPEC=windows_path(HELPER)))
        self.assertConverted(run, before)
        # The interpreter lists, and the run shows, the long names.
        self.assertIn(windows_path(self.job / "DOCUMENT/u.htm"), run.lines, run.describe())
        [command] = self.logged_command_lines()
        self.assertIn('"' + windows_path(self.job, trailing_separator=True) + PATTERN + '"',
                      command)


class DocumentFolderTest(ListingCase):
    """A job whose document folder is missing or no folder starts no listing, and says so; a job
    root too long for the interpreter too."""

    def test_a_document_folder_that_is_a_file_or_missing(self):
        a_file = self.work / "un-fitxer"
        missing = self.work / "no-hi-es"
        cases = {
            "a file": (self.job, lambda: (shutil.rmtree(self.job / "DOCUMENT"),
                                          (self.job / "DOCUMENT").write_bytes(DECLARED)),
                       "kDocumentFolderNotFolder", "\\DOCUMENT"),
            "missing": (self.job, lambda: shutil.rmtree(self.job / "DOCUMENT"),
                        "kDocumentFolderMissing", "\\DOCUMENT"),
            "below a file": (a_file, lambda: a_file.write_bytes(DECLARED),
                             "kDocumentFolderMissing", "\\DOCUMENT"),
            # The job root itself: the line names it, not its document folder.
            "the job root missing": (missing, lambda: None, "kJobRootMissing", "\\"),
        }
        for name, (root, change, cause, tail) in cases.items():
            with self.subTest(folder=name):
                self.prepare_work()
                change()
                before = snapshot(self.work)
                run = self.spy_run(self.settings(JOBROOT=windows_path(root) + "\\",
                                                 COMSPEC=windows_path(HELPER)))
                self.assertRefused(run, before, LISTING_NOT_MADE,
                                   texts.cause(cause, windows_path(root) + tail))

    def test_a_job_root_at_the_interpreters_limit(self):
        # Job roots whose pattern is one unit within the interpreter's limit, and at it.
        base = len(windows_path(self.work)) + len("\\") + len("\\" + PATTERN)
        for extra, fits in ((0, True), (1, False)):
            with self.subTest(pattern=CLASSIC_LIMIT + extra):
                self.prepare_work()
                root = self.work / ("j" * (CLASSIC_LIMIT + extra - base))
                self.job.rename(root)
                jobroot = windows_path(root) + "\\"
                self.assertEqual(len(jobroot + PATTERN), CLASSIC_LIMIT + extra)
                before = snapshot(self.work)
                run = self.spy_run(self.settings(JOBROOT=jobroot, COMSPEC=windows_path(HELPER)))
                if fits:
                    self.assertConverted(run, before, root)
                else:
                    self.assertRefused(run, before, LISTING_NOT_MADE,
                                       texts.cause("kJobRootTooLong"))


class NothingListedTest(ListingCase):
    """DIR ends with 1 when it finds nothing, and also when it fails: an interpreter that lists
    nothing and ends with 1 (the stand-in, with E2E_SPY_SKIP) is taken for an empty job only when
    the document folder holds no document below it."""

    def test_a_folder_with_documents_below_it_is_told(self):
        deep = [Entry("DOCUMENT/a/b/c/d/fons.HTM", DECLARED)]
        for name, tree in (("documents", self.TREE), ("one document deep down", deep)):
            with self.subTest(tree=name):
                self.prepare_work()
                shutil.rmtree(self.job / "DOCUMENT")
                for entry in tree:
                    (self.job / entry.path).parent.mkdir(parents=True, exist_ok=True)
                    (self.job / entry.path).write_bytes(entry.content)
                before = snapshot(self.work)
                run = self.spy_run(E2E_SPY_SKIP="1")
                self.assertSummary(run, 0, listing=LISTING_NOT_MADE,
                                   cause=texts.cause("kInterpreterFailed", 1))
                self.assertTreeIs(before, snapshot(self.work), {})

    def test_a_folder_without_documents_is_an_empty_job(self):
        shutil.rmtree(self.job / "DOCUMENT")
        for path in ("DOCUMENT/notes.txt", "DOCUMENT/sub/x.html", "DOCUMENT/sub/x.htm~",
                     "DOCUMENT/carpeta.htm/dins.txt"):
            (self.job / path).parent.mkdir(parents=True, exist_ok=True)
            (self.job / path).write_bytes(DECLARED)
        (self.job / "DOCUMENT/buida").mkdir()
        before = snapshot(self.work)
        run = self.spy_run(E2E_SPY_SKIP="1")
        self.assertSummary(run, 0)
        self.assertTreeIs(before, snapshot(self.work), {})


class SettingCausesTest(ListingCase):
    """Settings that start no listing: each is told by its name or value."""

    def test_the_interpreter_by_a_relative_name_is_not_looked_for(self):
        # CreateProcessW would look in the program's folder and the current folder first: the
        # current folder holds a program of that name, which must never start.
        shutil.copy(HELPER, self.cwd / "interpret.exe")
        for value in ("interpret.exe", "Z:interpret.exe", "..\\cwd\\interpret.exe"):
            with self.subTest(comspec=value):
                before = snapshot(self.work)
                run = self.spy_run(self.settings(COMSPEC=value))
                self.assertRefused(run, before, LISTING_NOT_MADE,
                                   texts.cause("kInterpreterNotFullPath", value))

    def test_settings_not_set_or_with_characters_the_command_cannot_carry(self):
        job = windows_path(self.job, trailing_separator=True)
        percent = self.work / "al 100%"
        percent.mkdir()
        cases = {
            "JOBROOT not set": ({"JOBROOT": None}, texts.cause("kJobRootNotSet")),
            "COMSPEC not set": ({"COMSPEC": None}, texts.cause("kInterpreterNotSet")),
            "JOBROOT with a line break": ({"JOBROOT": job + "\n"},
                                          texts.cause("kControlInSetting", "JOBROOT")),
            "a percent sign in JOBROOT and one in TEMP": (
                {"JOBROOT": windows_path(percent) + "\\", "TEMP": windows_path(percent)},
                texts.cause("kPercentInSetting", "TEMP")),
        }
        for name, (changes, cause) in cases.items():
            with self.subTest(case=name):
                self.prepare_work()
                before = snapshot(self.work)
                settings = self.settings(COMSPEC=windows_path(HELPER))
                removed = {}
                for key, value in changes.items():
                    if value is None:
                        del settings[key]
                        removed[f"E2E_UNSET_{key}"] = "1"
                    else:
                        settings[key] = value
                run = self.run_job(console=False, settings=settings,
                                   extra_env=self.spy_environment(**removed))
                self.assertRefused(run, before, LISTING_NOT_MADE, cause)

    def test_a_temp_where_no_list_file_can_be_made(self):
        a_file = self.work / "un-fitxer"
        a_file.write_bytes("no sóc una carpeta".encode())
        before = snapshot(self.work)
        run = self.spy_run(self.settings(TEMP=windows_path(a_file), COMSPEC=windows_path(HELPER)))
        self.assertRefused(run, before, LISTING_NOT_MADE,
                           texts.cause("kListFileNotCreated", windows_path(a_file)))



class OverlapTest(ListingCase):
    """The documents are converted while the interpreter still lists: the stand-in lists the
    first document alone and lists the rest only once that document has been converted."""

    def test_the_first_document_converts_before_the_listing_ends(self):
        before = snapshot(self.work)
        run = self.spy_run(E2E_SPY_STEP="1")
        self.assertConverted(run, before)


class InterpreterStartTest(ListingCase):
    """How the interpreter is started, as a stand-in interpreter finds itself: with the process's
    error mode, which it inherits, and, when the program has no console, detached, without a
    console and so without a window; with a console, on the program's."""

    NO_ERROR_BOXES = 0x8001  # SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX

    def started_interpreter(self, console):
        found = self.base / "console.log"
        found.unlink(missing_ok=True)
        run = self.run_job(console=console, settings=self.settings(COMSPEC=windows_path(HELPER)),
                           extra_env=self.spy_environment(E2E_SPY_CONSOLE=windows_path(found)))
        self.assertSummary(run, 2)
        [line] = found.read_text(encoding="utf-8").splitlines()
        return dict(item.split("=") for item in line.split())

    def test_the_interpreter_inherits_the_error_mode_without_message_boxes(self):
        probe = subprocess.run([str(WINE_RUN), str(HELPER), "--error-mode-of-a-child"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("Wine passes no error mode to the processes it starts (a child's "
                          "GetErrorMode gives 0); Windows does (GetErrorMode documentation)")
        self.assertEqual(int(self.started_interpreter(console=False)["error-mode"]),
                         self.NO_ERROR_BOXES)

    def test_without_a_console_the_interpreter_gets_none_and_no_window(self):
        # Detached: no console of its own, which on Windows would open a window. Wine opens no
        # window and gives a child no console either way; on Windows a console program started
        # without the flag gets a console with a window.
        found = self.started_interpreter(console=False)
        self.assertEqual((found["consoles"], found["window"]), ("0", "no"), found)

    def test_with_a_console_the_interpreter_shares_it(self):
        found = self.started_interpreter(console=True)
        self.assertGreaterEqual(int(found["consoles"]), 2, found)


if __name__ == "__main__":
    unittest.main()
