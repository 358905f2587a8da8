"""A run writes only documents that lie below <JOBROOT>DOCUMENT\\, each at most once, and deletes
or changes no file it did not make; what it cannot do, it tells. cp850toutf8.exe under Wine, with
the real command interpreter, on trees with the names, links and neighbours that users' trees
have. Every file is compared byte for byte with Python's cp858 codec (harness.oracle)."""

import os
import shutil
import subprocess
from pathlib import Path

import texts
from harness import (HELPER, LISTING_INCOMPLETE, LISTING_NOT_MADE, WINE_RUN, oracle, snapshot,
                     windows_path)
from jobs import CATALAN, Entry, JobCase, page, write_tree
from journal_bytes import FIRST_RELEASE_MARK, RECORDED_STAMP, journal_record

# A page that holds the declaration twice: converting it twice would convert its text twice.
TWICE = page("Dues declaracions", "<p>charset=ibm850 un altre cop</p>", *CATALAN)
ONCE = page("Una", *CATALAN)


class OddNamesTest(JobCase):
    """Names that NTFS holds but the Win32 path layer alters: trailing dots and spaces, which it
    strips, and device names, which it maps to devices ("Naming Files, Paths, and Namespaces").
    Linux makes them here; each is opened as exactly the listed name. A name that ends in a dot
    or a blank does not end in ".htm": no document, left as it is, and its twin without them is
    converted once."""

    TREE = [
        Entry("DOCUMENT/doble.htm", TWICE),
        Entry("DOCUMENT/doble.htm.", page("Amb punt", "<p>ç</p>"), listed=False),
        Entry("DOCUMENT/espai.htm", TWICE),
        Entry("DOCUMENT/espai.htm ", page("Amb espai", "<p>à</p>"), listed=False),
        Entry("DOCUMENT/sub./dins.htm", page("Carpeta amb punt", "<p>è</p>")),
        Entry("DOCUMENT/sub/dins.htm", TWICE),
    ] + [Entry(f"DOCUMENT/{name}", page(name, "<p>€</p>"))
         for name in ("NUL.htm", "con.htm", "COM1.htm", "aux.HTM", "LPT1.htm", "PRN.htm")]

    def test_each_name_is_its_own_document_converted_once(self):
        before = snapshot(self.work)
        run = self.run_job()
        documents = [e for e in self.TREE if e.listed]
        self.assertSummary(run, len(documents))
        self.assertTreeIs(before, snapshot(self.work),
                          self.expected_files({e.path: oracle(e.content) for e in documents}))


# Why a document of several names is left as it is under Wine, which cannot list a file's names.
NAMES_UNKNOWN = texts.reason("kNamesUnknown")
OTHER_NAME_OUTSIDE = texts.reason("kOtherNameOutside")
OUTSIDE = texts.reason("kOutsideJob")
READ_ONLY = texts.reason("kReadOnly")
PENDING = texts.reason("kPendingInJournal")



def journal_of(path, original, first_release=False):
    """A whole journal of one record, as a run that stopped left it."""
    return journal_record(path, RECORDED_STAMP, original, first_release=first_release)


def stopped_half_way(original):
    """A document as a run stopped in the middle of its rewrite leaves it: the converted text
    over the original, past the declaration. It no longer declares code page 850: only its
    journal tells that it is not whole."""
    at = original.index(b"</head>")
    return oracle(original)[:at] + original[at:]


class LinksTest(JobCase):
    """Links, junctions and hard links: Linux symbolic links are what Wine shows of links, and
    hard links are hard links. A document is written only when the handle that writes it, and
    every other name of the file, lie within the job's DOCUMENT folder. Where the system cannot
    list a file's names (Wine 8 and Wine 10 have no FileHardLinkInformation; Wine 8's
    FindFirstFileNameW is a stub that ends the caller, Wine 10's fails), every document of several
    names is left as it is and told; where it can, as on Windows, one whose names all lie within
    the job is converted once and one with a name outside is told."""

    TREE = [Entry("DOCUMENT/real/x.htm", TWICE), Entry("DOCUMENT/real/y.htm", ONCE),
            Entry("DOCUMENT/h1.htm", TWICE)]

    def test_a_file_reached_through_two_paths_is_converted_once(self):
        (self.job / "DOCUMENT/alies").symlink_to("real", target_is_directory=True)
        before = snapshot(self.work)
        run = self.run_job()
        self.assertSummary(run, 3)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files({
            "DOCUMENT/real/x.htm": oracle(TWICE), "DOCUMENT/real/y.htm": oracle(ONCE),
            "DOCUMENT/h1.htm": oracle(TWICE)}))
        # The next run finds the second declarations once more, each file once.
        self.assertSummary(self.run_job(), 2)
        self.assertEqual((self.job / "DOCUMENT/real/x.htm").read_bytes(), oracle(oracle(TWICE)))

    def names_listed(self, path):
        """How many names of the file the system lists, or None, with why, where it lists none."""
        probe = subprocess.run([str(WINE_RUN), str(HELPER), "--names", windows_path(path)],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               errors="replace", timeout=300)
        words = probe.stdout.split()
        if words[:1] == ["names"]:
            return int(words[1]), None
        if words[:1] == ["refused"]:
            return None, f"FindFirstFileNameW fails with error {words[1]}"
        return None, f"FindFirstFileNameW ended the process (exit code {probe.returncode})"

    def link_two_files(self):
        """One name beside the other in the job, and one name in the job of a file outside it:
        written through the first, the second would change too. How many names of h1.htm the
        system lists, or None and why where it lists none."""
        os.link(self.job / "DOCUMENT/h1.htm", self.job / "DOCUMENT/h2.htm")
        os.link(self.work / "fora-de-la-feina/DOCUMENT/fora.htm", self.job / "DOCUMENT/fora.htm")
        return self.names_listed(self.job / "DOCUMENT/h1.htm")

    def test_a_file_of_two_names_is_told_where_its_names_cannot_be_listed(self):
        listed, _ = self.link_two_files()
        if listed is not None:
            self.skipTest(f"this system lists a file's names ({listed} of h1.htm)")
        before = snapshot(self.work)
        run = self.run_job(console=False)
        # Of the two names of h1.htm only the first met is told: the second is the same file.
        [told_h] = [name for name in ("h1.htm", "h2.htm")
                    if any(line.startswith(f"  {windows_path(self.job / 'DOCUMENT' / name)}:")
                           for line in run.lines)]
        self.assertSummary(run, 2, failed=2, failures={
            windows_path(self.job / "DOCUMENT" / told_h): NAMES_UNKNOWN,
            windows_path(self.job / "DOCUMENT/fora.htm"): NAMES_UNKNOWN})
        self.assertTreeIs(before, snapshot(self.work), self.expected_files({
            "DOCUMENT/real/x.htm": oracle(TWICE), "DOCUMENT/real/y.htm": oracle(ONCE)}))

    def test_a_file_of_two_names_is_written_once_where_its_names_are_listed(self):
        listed, why = self.link_two_files()
        if listed is None:
            self.skipTest(f"this system lists no names of a file: {why}")
        self.assertEqual(listed, 2)
        before = snapshot(self.work)
        run = self.run_job(console=False)
        # Both names of h1.htm lie within the job: the file is converted once, through the name
        # met first; fora.htm has its other name outside.
        self.assertSummary(run, 3, failed=1, failures={
            windows_path(self.job / "DOCUMENT/fora.htm"): OTHER_NAME_OUTSIDE})
        self.assertTreeIs(before, snapshot(self.work), self.expected_files({
            "DOCUMENT/real/x.htm": oracle(TWICE), "DOCUMENT/real/y.htm": oracle(ONCE),
            "DOCUMENT/h1.htm": oracle(TWICE), "DOCUMENT/h2.htm": oracle(TWICE)}))

    def test_a_linked_folder_leading_out_of_the_job_is_not_written(self):
        # fora-de-la-feina/DOCUMENT/fora.htm lies beside the job and declares code page 850.
        (self.job / "DOCUMENT/fora").symlink_to(self.work / "fora-de-la-feina/DOCUMENT",
                                                target_is_directory=True)
        before = snapshot(self.work)
        run = self.run_job()
        self.assertSummary(run, 3, failed=1)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files({
            "DOCUMENT/real/x.htm": oracle(TWICE), "DOCUMENT/real/y.htm": oracle(ONCE),
            "DOCUMENT/h1.htm": oracle(TWICE)}))

    def test_a_linked_file_leading_out_of_the_job_is_not_written(self):
        # Wine shows no reparse point for a symbolic link to a file: the final path of the handle
        # that would write it tells that it leads out.
        (self.job / "DOCUMENT/enllac.htm").symlink_to(self.work / "fora-de-la-feina/DOCUMENT/fora.htm")
        before = snapshot(self.work)
        run = self.run_job(console=False)
        self.assertSummary(run, 3, failed=1,
                           failures={windows_path(self.job / "DOCUMENT") + "\\enllac.htm": OUTSIDE})
        self.assertTreeIs(before, snapshot(self.work), self.expected_files({
            "DOCUMENT/real/x.htm": oracle(TWICE), "DOCUMENT/real/y.htm": oracle(ONCE),
            "DOCUMENT/h1.htm": oracle(TWICE)}))

    def outside_times(self):
        """The last-write and change times of every file outside the job and its TEMP: no read
        moves them, whatever the mount's policy for access times, and every write, cut or change
        of times does (the change time even when the times are set to what they were)."""
        times = {}
        for base, _, files in os.walk(self.work):
            for name in files:
                path = Path(base) / name
                if self.job in path.parents or self.temp in path.parents:
                    continue
                info = path.lstat()
                times[path.relative_to(self.work).as_posix()] = (info.st_mtime_ns,
                                                                 info.st_ctime_ns)
        return times

    def test_nothing_outside_the_job_changes_not_even_a_time(self):
        # A name in the job of a file outside it: a link, or another name of the same file (a
        # hard link), of a file that needs no converting, or of one that declares code page 850
        # but cannot be written. The outside file keeps its bytes and every time, to the
        # nanosecond (a time stamp given it would take its fraction of a second away).
        outside = self.work / "fora-de-la-feina/DOCUMENT"
        names = [windows_path(self.job / "DOCUMENT") + "\\nom.htm",
                 windows_path(self.job / "DOCUMENT/nom.htm")]
        plain = page("Sense declaració", *CATALAN, declaration="<meta charset=utf-8>")
        cases = {
            # (how the name is made, the outside file's text, whether it is read-only, why the
            # run tells it not converted: None when it needs no converting)
            "a link to a file that needs no converting": ("link", plain, False, None),
            "a link to a read-only file": ("link", ONCE, True, {OUTSIDE}),
            "a hard link to a file that needs no converting": ("hard", plain, False, None),
            # Told by the attribute, which the user must take away first in any case.
            "a hard link to a read-only file": ("hard", ONCE, True, {READ_ONLY}),
            "a hard link to a file that needs converting": ("hard", ONCE, False,
                                                            {NAMES_UNKNOWN, OTHER_NAME_OUTSIDE}),
        }
        for case, (kind, text, read_only, reasons) in cases.items():
            with self.subTest(case=case):
                self.prepare_work()
                target = outside / "altre.htm"
                target.write_bytes(text)
                os.utime(target, ns=(1_600_000_000_250_000_000, 1_600_000_000_750_000_000))
                if read_only:
                    target.chmod(0o444)
                if kind == "link":
                    (self.job / "DOCUMENT/nom.htm").symlink_to(target)
                else:
                    os.link(target, self.job / "DOCUMENT/nom.htm")
                before, times = snapshot(self.work), self.outside_times()
                run = self.run_job(console=False)
                told = [line.strip().rsplit(": ", 1) for line in run.lines
                        if any(line.strip().startswith(name + ": ") for name in names)]
                if reasons is None:
                    self.assertSummary(run, 3)
                else:
                    self.assertSummary(run, 3, failed=1)
                    self.assertEqual(len(told), 1, run.describe())
                    self.assertIn(told[0][1], reasons, run.describe())
                self.assertEqual(self.outside_times(), times)
                self.assertTreeIs(before, snapshot(self.work), self.expected_files({
                    "DOCUMENT/real/x.htm": oracle(TWICE), "DOCUMENT/real/y.htm": oracle(ONCE),
                    "DOCUMENT/h1.htm": oracle(TWICE)}))

    def test_a_recorded_document_whose_folder_leads_out_since_is_not_put_back(self):
        # A run stopped half way through DOCUMENT\carpeta\doc.htm; since then the folder has
        # been swapped for a link to a folder outside the job, whose file of that name looks just
        # as half written. The journal's original goes to no file outside the job: the journal is
        # kept, and told with its document.
        outside = self.work / "fora-de-la-feina/carpeta"
        outside.mkdir()
        (outside / "doc.htm").write_bytes(stopped_half_way(ONCE))
        (self.job / "DOCUMENT/carpeta").symlink_to(outside, target_is_directory=True)
        journal = self.job / "cp850toutf8-21.jnl"
        journal.write_bytes(journal_of("DOCUMENT\\carpeta\\doc.htm", ONCE))
        before = snapshot(self.work)
        run = self.run_job(console=False)
        name = windows_path(self.job / "DOCUMENT") + "\\carpeta\\doc.htm"
        self.assertSummary(run, 3, failed=1, kept=1, failures={name: PENDING},
                           journals={windows_path(journal): [f"{name}: {OUTSIDE}"]})
        self.assertTreeIs(before, snapshot(self.work), self.expected_files({
            "DOCUMENT/real/x.htm": oracle(TWICE), "DOCUMENT/real/y.htm": oracle(ONCE),
            "DOCUMENT/h1.htm": oracle(TWICE)}))
        # The folder put back, the next run puts the document back and converts it once (and
        # the second declarations of x.htm and h1.htm).
        (self.job / "DOCUMENT/carpeta").unlink()
        (self.job / "DOCUMENT/carpeta").mkdir()
        (outside / "doc.htm").rename(self.job / "DOCUMENT/carpeta/doc.htm")
        self.assertSummary(self.run_job(console=False), 3)
        self.assertEqual((self.job / "DOCUMENT/carpeta/doc.htm").read_bytes(), oracle(ONCE))
        self.assertFalse(journal.exists())

    def test_a_job_root_that_is_itself_a_link_still_converts(self):
        alias = self.base / "alies-de-la-feina"
        alias.symlink_to(self.job, target_is_directory=True)
        before = snapshot(self.work)
        run = self.run_job(settings=self.settings(JOBROOT=windows_path(alias) + "\\"))
        self.assertSummary(run, 3)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files({
            "DOCUMENT/real/x.htm": oracle(TWICE), "DOCUMENT/real/y.htm": oracle(ONCE),
            "DOCUMENT/h1.htm": oracle(TWICE)}))


class ListLinesTest(JobCase):
    """Lines of the listing that are no document of the job are passed over, whatever they name:
    the stand-in interpreter adds them after the real listing."""

    TREE = [Entry("DOCUMENT/u.htm", ONCE)]

    def test_lines_outside_the_job_are_passed_over(self):
        # The current directory holds DOCUMENT\u.htm too: a relative line would name it.
        write_tree(self.cwd, [Entry("DOCUMENT/u.htm", ONCE), Entry("x.htm", ONCE)])
        outside = self.work / "fora-de-la-feina/DOCUMENT/fora.htm"
        document_root = windows_path(self.job / "DOCUMENT")
        lines = [
            windows_path(outside),
            r"DOCUMENT\u.htm",
            "x.htm",
            document_root + r"\..\..\fora-de-la-feina\DOCUMENT\fora.htm",
            document_root + r"\u.htm:flux",
            # A file name that held a line break splits into two lines.
            document_root + r"\nom amb",
            windows_path(outside) + " salt.htm",
        ]
        before = snapshot(self.work)
        run = self.run_job(console=False, settings=self.settings(COMSPEC=windows_path(HELPER)),
                           extra_env=self.spy_environment(E2E_SPY_APPEND="|".join(lines)))
        self.assertSummary(run, 1)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files({
            "DOCUMENT/u.htm": oracle(ONCE)}))


class ListingCommandTest(JobCase):
    """The interpreter is started so that nothing of the registry, the environment or the
    program's current directory changes what it lists. Wine's cmd has no AutoRun and no delayed
    expansion by default, so those two are shown by the switches on its command line (cmd /?: /D
    skips AutoRun, /V:OFF turns delayed expansion off); DIRCMD and the current directory are
    shown on the real interpreter."""

    TREE = [Entry("DOCUMENT/u.htm", ONCE), Entry("DOCUMENT/sub/dos.htm", ONCE)]

    def test_listing_ignores_dircmd_and_the_current_directory(self):
        where = self.base / "where.log"
        before = snapshot(self.work)
        # DIR would take /A:H as given on its command line and list only hidden files.
        run = self.run_job(settings=self.settings(COMSPEC=windows_path(HELPER)),
                           extra_env=self.spy_environment(E2E_SPY_WHERE=windows_path(where),
                                                          E2E_SET_DIRCMD="/A:H"))
        self.assertSummary(run, 2)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(
            {e.path: oracle(e.content) for e in self.TREE}))
        [command] = self.logged_command_lines()
        self.assertRegex(command, r'^"[^"]*" /D /V:OFF /U /C DIR "')
        folder, dircmd = where.read_text(encoding="utf-8").splitlines()
        self.assertEqual(dircmd, "(none)")
        self.assertEqual(folder.rstrip("\\").upper(), r"C:\WINDOWS\SYSTEM32")


class ListingFailureTest(JobCase):
    """A listing that fails, or that is known to be incomplete, is told under the summary; the
    exit code stays 0."""

    TREE = [Entry("DOCUMENT/a.htm", ONCE), Entry("DOCUMENT/b.htm", ONCE)]

    def spy_run(self, **spy):
        return self.run_job(console=False, settings=self.settings(COMSPEC=windows_path(HELPER)),
                            extra_env=self.spy_environment(**spy))

    def test_an_interpreter_that_ends_with_an_error(self):
        # DIR ends with 1 when it finds nothing: after it has listed documents, 1 is an error
        # like any other. The documents listed are converted all the same.
        for code in ("1", "5"):
            with self.subTest(exit_code=code):
                self.prepare_work()
                before = snapshot(self.work)
                self.assertSummary(self.spy_run(E2E_SPY_EXIT=code), 2,
                                   listing=LISTING_INCOMPLETE,
                                   cause=texts.cause("kInterpreterFailed", code))
                self.assertTreeIs(before, snapshot(self.work), self.expected_files(
                    {e.path: oracle(e.content) for e in self.TREE}))
        # Nothing listed and an error: no listing at all. (With 1 over a folder without
        # documents, an empty job: e2e_listing's NothingListedTest.)
        failed = texts.cause("kInterpreterFailed", 5)
        (self.job / "DOCUMENT/a.htm").unlink()
        (self.job / "DOCUMENT/b.htm").unlink()
        self.assertSummary(self.spy_run(E2E_SPY_EXIT="5"), 0, listing=LISTING_NOT_MADE,
                           cause=failed)

    def test_a_list_cut_short_converts_no_half_path(self):
        # Cut inside the last path: "...\b.htm" loses its line end and its last two letters,
        # and "...\b.h" must not be taken for a document.
        (self.job / "DOCUMENT/b.h").write_bytes(ONCE)
        before = snapshot(self.work)
        run = self.spy_run(E2E_SPY_CUT=str(2 * 4))
        self.assertSummary(run, 1, listing=LISTING_INCOMPLETE,
                           cause=texts.cause("kLastLineCut"))
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(
            {"DOCUMENT/a.htm": oracle(ONCE)}))

    def test_the_interpreter_cannot_start(self):
        before = snapshot(self.work)
        missing = windows_path(self.work / "cap.exe")
        run = self.run_job(settings=self.settings(COMSPEC=missing))
        self.assertSummary(run, 0, listing=LISTING_NOT_MADE,
                           cause=texts.cause("kInterpreterNotStarted", missing))
        self.assertTreeIs(before, snapshot(self.work), {})


def file_time_ns(file_time):
    return (file_time - 116444736000000000) * 100


class TimeRangeTest(JobCase):
    """Last-write times that a 14-digit stamp cannot hold are kept all the same. Linux's tmpfs
    holds them where ext4 does not, so the job lies in /dev/shm."""

    TREE = [Entry("DOCUMENT/llunya.htm", ONCE), Entry("DOCUMENT/inici.htm", ONCE)]

    def setUp(self):
        shm = Path("/dev/shm")
        if not shm.is_dir():
            self.skipTest("no tmpfs at /dev/shm to hold times past the year 9999")
        super().setUp()
        self.shm_job = shm / f"cp850e2e-{os.getpid()}-{id(self)}"
        self.addCleanup(shutil.rmtree, self.shm_job, ignore_errors=True)
        write_tree(self.shm_job, self.TREE)

    def test_times_past_9999_and_in_the_first_second_of_1601(self):
        # The year 10000 plus 5.25 s; and 0.75 s after 1601-01-01 00:00:00.
        far = 2650467744000000000 + 52500000
        first = 7500000
        for name, time in (("llunya.htm", far), ("inici.htm", first)):
            ns = file_time_ns(time)
            os.utime(self.shm_job / "DOCUMENT" / name, ns=(ns, ns))
            if os.stat(self.shm_job / "DOCUMENT" / name).st_mtime_ns != ns:
                self.skipTest("this file system cannot hold such times")
        run = self.run_job(settings=self.settings(JOBROOT=windows_path(self.shm_job) + "\\"))
        self.assertSummary(run, 2)
        for name, time, kept in (("llunya.htm", far, far - 2500000), ("inici.htm", first, first)):
            with self.subTest(document=name):
                path = self.shm_job / "DOCUMENT" / name
                self.assertEqual(path.read_bytes(), oracle(ONCE))
                self.assertEqual(os.stat(path).st_mtime_ns, file_time_ns(kept))


JOURNAL_PATTERN = "cp850toutf8-*.jnl"
# Names that the search for journals returns but that no run gives its journal: a run numbers its
# journal from 1 to 99999999, in decimal digits without a leading zero.
NEAR_MISSES = [
    "cp850toutf8-7 - Copy.jnl",  # a copy that Explorer made
    "cp850toutf8-7 - còpia.jnl",
    "cp850toutf8-old.jnl",
    "cp850toutf8-123456789.jnl",
    "cp850toutf8-.jnl",
    "cp850toutf8--7.jnl",
    "cp850toutf8-+7.jnl",
    "cp850toutf8- 7.jnl",
    "cp850toutf8-0.jnl",
    "cp850toutf8-07.jnl",
    "cp850toutf8-7.jnl.jnl",
    "cp850toutf8-\u0667.jnl",  # a seven, but no ASCII digit
    "cp850toutf8-\uff17.jnl",  # the full-width seven
]


class ForeignTempFilesTest(JobCase):
    """TEMP is shared: files there that the run did not make are never deleted or written, and a
    journal is acted on only when it is the same user's and names documents of this job. In TEMP
    and in the job's root alike, a file is taken for a journal only under a journal's exact name."""

    TREE = [Entry("DOCUMENT/u.htm", ONCE)]

    def journal(self, path, original):
        return journal_of(windows_path(path), original, first_release=True)

    def found_by_the_search(self, folder):
        """The names that Wine's own search for journals in folder returns."""
        found = subprocess.run(
            [str(WINE_RUN), str(HELPER), "--find", windows_path(folder) + "\\" + JOURNAL_PATTERN],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120, check=True)
        return set(found.stdout.decode("utf-8").splitlines())

    def test_files_with_journal_names_that_are_not_journals_stay(self):
        outside = self.work / "fora-de-la-feina/DOCUMENT/fora.htm"
        foreign = {
            "cp850toutf8-1.jnl": "les meves notes\r\n".encode(),
            "cp850toutf8-notes.jnl": b"notes",
            "cp850toutf8-2.jnl": b"",
            "CP850TOUTF8-3.JNL.bak": FIRST_RELEASE_MARK,
        }
        for name, data in foreign.items():
            (self.temp / name).write_bytes(data)
        # A link in TEMP with a journal's name, to a file of the user's.
        (self.temp / "cp850toutf8-4.jnl").symlink_to(outside)
        # Whole journals under names that are no journal's, in the job's root (where a run keeps
        # its journal, paths relative to the root) and in TEMP (where the first release kept
        # them, full paths): each records a document of its own that its run left half written.
        journals = {}
        for i, name in enumerate(NEAR_MISSES):
            for folder, document, first_release in (
                    (self.job, f"DOCUMENT/arrel{i}.htm", False),
                    (self.temp, f"DOCUMENT/temp{i}.htm", True)):
                (self.job / document).write_bytes(stopped_half_way(ONCE))
                recorded = (windows_path(self.job / document) if first_release
                            else document.replace("/", "\\"))
                (folder / name).write_bytes(journal_of(recorded, ONCE, first_release))
                journals[folder / name] = document
        for folder in (self.job, self.temp):
            with self.subTest(search=str(folder)):
                self.assertLessEqual(set(NEAR_MISSES), self.found_by_the_search(folder))
        before = snapshot(self.work)
        self.assertSummary(self.run_job(), 1)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(
            {"DOCUMENT/u.htm": oracle(ONCE)}))
        # Each is a journal all the same: under a journal's own name, the next run puts its
        # document back and converts it, and deletes the journal.
        renamed = []
        for number, journal in enumerate(journals, start=100):
            renamed.append(journal.rename(journal.parent / f"cp850toutf8-{number}.jnl"))
        self.assertSummary(self.run_job(), len(journals))
        for document in journals.values():
            with self.subTest(document=document):
                self.assertEqual((self.job / document).read_bytes(), oracle(ONCE))
        self.assertEqual([journal for journal in renamed if journal.exists()], [])

    def test_journals_of_other_users_and_other_jobs_are_left_alone(self):
        outside = self.work / "fora-de-la-feina/DOCUMENT/fora.htm"
        intact = outside.read_bytes()
        # Half converted, as a run of that other job might have left it.
        outside.write_bytes(oracle(intact)[:100] + intact[100:])
        half = outside.read_bytes()
        other_job = self.temp / "cp850toutf8-11.jnl"
        other_job.write_bytes(self.journal(outside, intact))
        # A journal that another user planted, naming a document of this job that looks half
        # rewritten from it: put back, the document would get the planted bytes.
        planted_text = b"charset=ibm850 planted \x85\x85\x85"
        victim = self.job / "DOCUMENT/v.htm"
        victim.write_bytes(oracle(planted_text)[:16] + planted_text[16:])
        planted = self.temp / "cp850toutf8-12.jnl"
        planted.write_bytes(self.journal(victim, planted_text))
        try:
            os.chown(planted, 12345, 12345)
        except PermissionError as error:
            self.skipTest(f"cannot give a file another owner: {error}")
        before = snapshot(self.work)
        run = self.run_job()
        self.assertSummary(run, 1)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(
            {"DOCUMENT/u.htm": oracle(ONCE)}))
        self.assertEqual(outside.read_bytes(), half)
        # The other job's own run puts its document back.
        other = self.settings(JOBROOT=windows_path(self.work / "fora-de-la-feina") + "\\")
        self.assertSummary(self.run_job(settings=other), 1)
        self.assertEqual(outside.read_bytes(), oracle(intact))
        self.assertFalse(other_job.exists())
        self.assertTrue(planted.exists())

    def test_a_long_temp_with_a_trailing_separator(self):
        deep = self.temp / ("temporal amb un nom llarg " * 6) / ("i encara més llarg " * 6) / "fi"
        deep.mkdir(parents=True)
        self.assertGreater(len(windows_path(deep)), 300)
        before = snapshot(self.work)
        run = self.run_job(settings=self.settings(TEMP=windows_path(deep) + "\\"))
        self.assertSummary(run, 1)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(
            {"DOCUMENT/u.htm": oracle(ONCE)}))



class InterpreterMessagesInALogTest(JobCase):
    """With standard output and standard error in one file, the interpreter's own messages, which
    it writes in UTF-16 when asked for a Unicode listing, come out as UTF-8 lines like the rest,
    between the program's first two lines."""

    TREE = [Entry("inici.htm", ONCE, listed=False)]

    def test_message_of_an_empty_document_folder(self):
        (self.job / "DOCUMENT").mkdir()
        log = self.base / "empty.log"
        run = self.run_job(settings=self.settings(), log=log)
        self.assertNotIn(b"\0", run.output)
        run.output.decode("utf-8")  # valid UTF-8, or this raises
        self.assertSummary(run, 0)
        first, second = (run.lines.index("Localitzant fitxers..."),
                         run.lines.index("Convertint fitxers..."))
        messages = run.lines[first + 1 : second]
        self.assertEqual(len(messages), 1, run.describe())
        self.assertRegex(messages[0], r"(?i)not found|no s'ha trobat|cannot find",
                         run.describe())
        self.assertEqual(run.lines[second + 1 :], [run.summaries[0].group(0)])

    def test_a_missing_document_folder_starts_no_listing_and_is_told(self):
        log = self.base / "missing.log"
        run = self.run_job(settings=self.settings(), log=log)
        folder = windows_path(self.job / "DOCUMENT")
        self.assertSummary(run, 0, listing=LISTING_NOT_MADE,
                           cause=texts.cause("kDocumentFolderMissing", folder))
        self.assertEqual(run.lines[:2], ["Localitzant fitxers...", "Convertint fitxers..."],
                         run.describe())

    def test_messages_past_what_is_kept(self):
        # The stand-in writes 4 MiB of lines with lone surrogates and an odd last byte before it
        # lists: far more than a pipe holds, so a run that read the pipe only at the end would
        # wait forever on an interpreter that waits for it. The first 1 MiB is kept, each lone
        # surrogate becomes U+FFFD, and the listing goes on as usual.
        write_tree(self.job, [Entry("DOCUMENT/u.htm", ONCE)])
        before = snapshot(self.work)
        run = self.run_job(settings=self.settings(COMSPEC=windows_path(HELPER)),
                           log=self.base / "noise.log",
                           extra_env=self.spy_environment(E2E_SPY_NOISE=str(4 * 2**20 + 1)))
        run.output.decode("utf-8")  # valid UTF-8, or this raises
        self.assertSummary(run, 1)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(
            {"DOCUMENT/u.htm": oracle(ONCE)}))
        first, second = (run.lines.index("Localitzant fitxers..."),
                         run.lines.index("Convertint fitxers..."))
        noise_line = "soroll \ufffdx\ufffd \u00e9"
        messages = run.lines[first + 1 : second]
        kept = sum(len(line.encode("utf-16-le")) + 4 for line in messages)
        line_size = len(noise_line.encode("utf-16-le")) + 4
        self.assertTrue(2**20 - line_size < kept <= 2**20 + 4, kept)
        self.assertEqual(set(messages[:-1]), {noise_line})
        self.assertTrue(noise_line.startswith(messages[-1]), messages[-1])
