"""End-to-end tests: cp850toutf8.exe under Wine, with the real command interpreter, on job trees
built here. Every file is compared byte for byte with Python's cp858 codec (harness.oracle)."""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

import texts
from harness import (HELPER, LISTING_NOT_MADE, REAL_COMSPEC, REPO, WINE_RUN, EndToEndCase,
                     oracle, run_program, snapshot, windows_path)
from jobs import CATALAN, DECLARATION, Entry, JobCase, page, write_tree

LONG_FOLDERS = "/".join(f"carpeta amb un nom prou llarg numero {i}" for i in range(1, 8))

# A job tree with every kind of document the run meets.
RICH_TREE = [
    Entry("DOCUMENT/index.htm", page("Índex", *CATALAN)),
    Entry("DOCUMENT/MAJUSCULES.HTM", page("Extensió en majúscules", *CATALAN)),
    Entry("DOCUMENT/Mixta.Htm", page("Extensió mixta", "<p>Pàgina €</p>")),
    Entry("DOCUMENT/declaracio-al-principi.htm",
          b"charset=ibm850\r\n" + "àé €\r\n".encode("cp858")),
    Entry("DOCUMENT/declaracio-al-final.htm",
          "<p>Adéu</p>\r\n".encode("cp858") + b"charset=ibm850"),
    Entry("DOCUMENT/dues-declaracions.htm",
          page("Dues", "<p>charset=ibm850 un altre cop, ç</p>", *CATALAN)),
    Entry("DOCUMENT/nomes-ascii.htm", page("ASCII", "<p>Plain text only.</p>")),
    Entry("DOCUMENT/declaracio-i-digit.htm", b"<meta charset=ibm8500>\r\n" + "ç".encode("cp858")),
    Entry("DOCUMENT/tots-els-bytes.htm",
          b"charset=ibm850\r\n" + bytes(range(256)) + b"\r\n\n\r\ra\r\r\nb\x1a\x00\r\n"),
    Entry("DOCUMENT/moltes-linies.htm",
          DECLARATION.encode() + b"\r\n"
          + b"".join(f"Línia {i} │ {i % 100},00 €\r\n".encode("cp858") for i in range(40000))),
    Entry("DOCUMENT/sub/café.htm", page("Cafè", *CATALAN)),
    Entry("DOCUMENT/sub/αβγ δέλτα.htm", page("Nom en grec", "<p>Preu: 3 € amb ñ i ç</p>")),
    Entry("DOCUMENT/sub/més avall/l·lusió à è ò.htm", page("Il·lusió", *CATALAN)),
    Entry(f"DOCUMENT/{LONG_FOLDERS}/document amb un cami llarg.htm",
          page("Camí llarg", *CATALAN)),
    Entry("DOCUMENT/carpeta.htm/dins.htm", page("Dins d'una carpeta .htm", "<p>ò</p>")),
    Entry("DOCUMENT/sub/només lectura.htm", page("Només lectura", *CATALAN), read_only=True),
    # Listed, but without the declaration, exactly as written.
    Entry("DOCUMENT/lectura-sense-declaracio.htm", "<p>àè</p>".encode("cp858"), read_only=True),
    Entry("DOCUMENT/declaracio-en-majuscules.htm",
          page("Majúscules", declaration=DECLARATION.replace("charset=ibm850", "CHARSET=IBM850"))),
    Entry("DOCUMENT/ibm-en-majuscules.htm",
          page("IBM", declaration=DECLARATION.replace("ibm850", "IBM850"))),
    Entry("DOCUMENT/declaracio-amb-espais.htm",
          page("Espais", declaration=DECLARATION.replace("charset=", "charset = "))),
    Entry("DOCUMENT/buit.htm", b""),
    Entry("DOCUMENT/ja-en-utf8.htm",
          page("Ja convertit", *CATALAN, declaration=DECLARATION.replace("ibm850", "UTF-8"),
               encoding="utf-8")),
    Entry("DOCUMENT/sense-declaracio.htm", page("Sense", *CATALAN, declaration="<meta>")),
    # Not matched by the listing: never touched, declaration or not.
    Entry("DOCUMENT/notes.txt", page("Notes", *CATALAN), listed=False),
    Entry("DOCUMENT/copia.htm.bak", page("Còpia", *CATALAN), listed=False),
    Entry("inici.htm", page("Fora de DOCUMENT", *CATALAN), listed=False),
    Entry("altres/DOCUMENT/fora.htm", page("Un altre DOCUMENT", *CATALAN), listed=False),
]


def after_one_run(entries, contents):
    """The oracle for one run: (new contents, converted count, count that could not be)."""
    converted = failed = 0
    result = dict(contents)
    for entry in entries:
        data = contents[entry.path]
        if not entry.listed or b"charset=ibm850" not in data:
            continue
        if entry.read_only:
            failed += 1
        else:
            result[entry.path] = oracle(data)
            converted += 1
    return result, converted, failed


class RichJobTest(JobCase):
    TREE = RICH_TREE

    def setUp(self):
        super().setUp()
        self.listing = self.listed_paths(RICH_TREE)
        self.assertGreater(max(map(len, self.listing)), 260, "a path beyond the classic limit")

    def test_console_run_converts_each_listed_document_once_and_a_second_run_none_more(self):
        before = snapshot(self.work)
        first, converted, failed = after_one_run(RICH_TREE, self.original)
        run = self.run_job()
        self.assertSummary(run, converted, failed)
        self.assertEqual(run.lines[0], "Localitzant fitxers...", run.describe())
        at = run.lines.index("Convertint fitxers...")
        # The progress row ends showing one of the listed paths, non-ASCII letters intact.
        progress = run.lines[at + 1]
        self.assertTrue(any(map(progress.startswith, self.listing)), run.describe())
        self.assertEqual(run.lines[at + 2 :][:1], [run.summaries[0].group(0)], run.describe())
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(first))

        # Only the document that held a second declaration is converted again.
        second, converted_again, failed_again = after_one_run(RICH_TREE, first)
        self.assertEqual(converted_again, 1)
        run = self.run_job()
        self.assertSummary(run, converted_again, failed_again)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(second))

    def test_run_without_console_writes_plain_utf8_lines_with_every_listed_path(self):
        before = snapshot(self.work)
        first, converted, failed = after_one_run(RICH_TREE, self.original)
        run = self.run_job(console=False)
        self.assertSummary(run, converted, failed)
        self.assertEqual(run.lines[:2], ["Localitzant fitxers...", "Convertint fitxers..."],
                         run.describe())
        shown = run.lines[2 : run.lines.index(run.summaries[0].group(0))]
        self.assertEqual(sorted(shown), self.listing, run.describe())
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(first))


class EmptyListingTest(JobCase):
    TREE = [Entry("inici.htm", page("Fora", *CATALAN), listed=False)]

    def test_empty_document_folder_shows_an_empty_row_and_the_summary_of_zero(self):
        (self.job / "DOCUMENT").mkdir()
        before = snapshot(self.work)
        run = self.run_job()
        self.assertSummary(run, 0)
        self.assertEqual(run.lines[0], "Localitzant fitxers...", run.describe())
        at = run.lines.index("Convertint fitxers...")
        self.assertEqual(run.lines[at + 1 :], ["", run.summaries[0].group(0)], run.describe())
        self.assertTreeIs(before, snapshot(self.work), {})


SMALL_TREE = [
    Entry("DOCUMENT/u.htm", page("U", *CATALAN)),
    Entry("DOCUMENT/sub/dos.htm", page("Dos", "<p>€ à</p>")),
    Entry("DOCUMENT/sense.htm", page("Sense", *CATALAN, declaration="<meta>")),
]


STAMPED_TREE = SMALL_TREE + [Entry("DOCUMENT/nomes-lectura.htm", page("R", *CATALAN),
                                    read_only=True)]


class TimeStampTest(JobCase):
    """Times as Linux sees them: Wine keeps a file's times on the Linux file itself."""

    TREE = STAMPED_TREE
    SECOND = 1_000_000_000
    # 2024-03-05 07:08:09.750 UTC and 2023-12-31 23:59:59.999999 UTC.
    WRITTEN = {"DOCUMENT/u.htm": 1709622489_750_000_000,
               "DOCUMENT/sub/dos.htm": 1704067199_999_999_000,
               "DOCUMENT/sense.htm": 1709622489_250_000_000,
               "DOCUMENT/nomes-lectura.htm": 1709622489_500_000_000}

    def test_every_listed_document_keeps_its_last_write_time_to_the_second(self):
        for name, written in self.WRITTEN.items():
            # Last access before last write, so that only the run can make them equal.
            os.utime(self.job / name, ns=(written - 3600 * self.SECOND, written))
        expected, converted, failed = after_one_run(STAMPED_TREE, self.original)
        run = self.run_job(console=False)
        self.assertSummary(run, converted, failed)
        for name, written in self.WRITTEN.items():
            info = os.stat(self.job / name)
            with self.subTest(document=name):
                self.assertEqual((self.job / name).read_bytes(), expected[name])
                if name.endswith("nomes-lectura.htm"):
                    # A read-only document keeps its times as they were.
                    self.assertEqual(info.st_mtime_ns, written)
                    continue
                # Rewritten or not, the time is cut to its second, never rounded up, and the
                # last-access time is set to it as well.
                second = written - written % self.SECOND
                self.assertEqual(info.st_mtime_ns, second)
                self.assertEqual(info.st_atime_ns, second)


class ListingTest(JobCase):
    """The listing command seen through a stand-in interpreter that records its command line and
    then runs the real one."""

    TREE = SMALL_TREE

    def setUp(self):
        super().setUp()
        self.spy = self.settings(COMSPEC=windows_path(HELPER))

    def test_list_file_is_made_in_temp_and_removed(self):
        before = snapshot(self.work)
        expected, converted, _ = after_one_run(SMALL_TREE, self.original)
        run = self.run_job(settings=self.spy, extra_env=self.spy_environment())
        self.assertSummary(run, converted)
        [command] = self.logged_command_lines()
        self.assertRegex(command, r"(?i) /U .*/C DIR ", "a Unicode listing is asked for")
        self.assertIn('"' + self.spy["JOBROOT"] + r'DOCUMENT\*.HTM"', command)
        target = re.search(r'>"([^"]*)"\s*$', command)
        self.assertIsNotNone(target, command)
        folder, _, name = target.group(1).rpartition("\\")
        self.assertEqual(folder.rstrip("\\"), self.spy["TEMP"])
        self.assertRegex(name, r"^[1-9][0-9]{0,7}\.TMP$")
        self.assertFalse((self.temp / name).exists(), "the list file is removed")
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(expected))

    def test_listed_document_that_vanished_is_passed_over_and_not_created(self):
        vanished = windows_path(self.job / "DOCUMENT/desaparegut.htm")
        before = snapshot(self.work)
        expected, converted, _ = after_one_run(SMALL_TREE, self.original)
        run = self.run_job(console=False, settings=self.spy,
                           extra_env=self.spy_environment(E2E_SPY_APPEND=vanished))
        self.assertSummary(run, converted)
        self.assertIn(vanished, run.lines)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(expected))

    def test_listing_in_8_bit_text_is_still_read(self):
        # An interpreter that ignores /U writes the listing in its 8-bit code page.
        before = snapshot(self.work)
        expected, converted, _ = after_one_run(SMALL_TREE, self.original)
        run = self.run_job(settings=self.spy, extra_env=self.spy_environment(E2E_SPY_DROP_U="1"))
        self.assertSummary(run, converted)
        self.assertEqual(len(self.logged_command_lines()), 1)
        self.assertTreeIs(before, snapshot(self.work), self.expected_files(expected))


class SettingsTest(JobCase):
    TREE = SMALL_TREE

    def test_quote_in_a_setting_starts_no_listing(self):
        # Each value would, pasted into the command line, still list the job's documents.
        job = windows_path(self.job, trailing_separator=True)
        temp = windows_path(self.temp)
        spy = windows_path(HELPER)
        cases = {"JOBROOT": f'{job}" "{job}', "TEMP": f'{temp}" "{temp}',
                 "COMSPEC": f'{spy}" "{spy}'}
        for name, value in cases.items():
            with self.subTest(setting=name):
                self.prepare_work()
                before = snapshot(self.work)
                settings = self.settings(COMSPEC=spy)
                settings[name] = value
                run = self.run_job(settings=settings, extra_env=self.spy_environment())
                self.assertSummary(run, 0, listing=LISTING_NOT_MADE,
                                   cause=texts.cause("kQuoteInSetting", name))
                self.assertEqual(self.logged_command_lines(), [], "no listing is started")
                self.assertTreeIs(before, snapshot(self.work), {})

    def test_command_line_longer_than_256_units_works(self):
        # The paths are made to measure from wherever the test runs: the longest document's path
        # 250 units, within the classic limit, and a TEMP long enough to take the command past 256.
        longest = max(len(windows_path(self.job / e.path)) - len(windows_path(self.job))
                      for e in SMALL_TREE)
        room = 250 - len(windows_path(self.job)) - longest - 1
        if room < 1:
            self.skipTest(f"the test's folder {windows_path(self.job)} leaves no room for a job "
                          "path within the classic limit")
        deep_job = self.job / ("llarg" * 50)[:room]
        deep_temp = self.temp
        while len(windows_path(deep_temp)) < 200:
            deep_temp = deep_temp / "temporal"
        deep_temp.mkdir(parents=True, exist_ok=True)
        write_tree(deep_job, SMALL_TREE)
        settings = self.settings(JOBROOT=windows_path(deep_job, trailing_separator=True),
                                 TEMP=windows_path(deep_temp))
        command = (f'"{settings["COMSPEC"]}" /U /C DIR "{settings["JOBROOT"]}DOCUMENT\\*.HTM"'
                   f' /S /B >"{settings["TEMP"]}\\99999999.TMP"')
        self.assertGreater(len(command), 256)
        # Each path on its own stays within the classic limit.
        self.assertEqual(max(len(windows_path(deep_job / e.path)) for e in SMALL_TREE), 250)
        before = snapshot(self.work)
        expected, converted, _ = after_one_run(SMALL_TREE, self.original)
        run = self.run_job(settings=settings)
        self.assertSummary(run, converted)
        prefix = deep_job.relative_to(self.work).as_posix() + "/"
        self.assertTreeIs(before, snapshot(self.work),
                          {prefix + path: data for path, data in expected.items()})


def files(root):
    return {path: content for path, (kind, content, _) in snapshot(root).items() if kind == "file"}


class WineLayoutTest(EndToEndCase):
    """Wine as the tests start it: without its preloader, a randomly placed heap now and then
    takes the page Wine maps at 0x7ffe0000, and the process ends with 1 before it begins."""

    ADDR_NO_RANDOMIZE = 0x0040000

    def test_a_wine_process_runs_with_the_address_space_not_randomised(self):
        allowed = subprocess.run(["setarch", os.uname().machine, "--addr-no-randomize", "true"],
                                 capture_output=True, text=True)
        if allowed.returncode != 0:
            self.skipTest("this machine does not let a process turn off address randomisation "
                          f"({allowed.stderr.strip()}): Wine may now and then fail to start")
        # Every step from wine-run to Wine's loader replaces the process it runs in, so the
        # process started here becomes Wine's (the loader, then the Windows program it starts),
        # which waits on its standard input.
        process = subprocess.Popen([str(WINE_RUN), "cmd.exe"], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 120
            while True:
                program = Path(f"/proc/{process.pid}/cmdline").read_bytes().split(b"\0")[0]
                if program.endswith(b"wine64") or program.lower().endswith(b".exe"):
                    break
                self.assertIsNone(process.poll(), "Wine ended before it could be looked at")
                self.assertLess(time.monotonic(), deadline, f"Wine did not start: {program!r}")
                time.sleep(0.01)
            persona = int(Path(f"/proc/{process.pid}/personality").read_text(), 16)
        finally:
            process.stdin.close()
            process.wait(timeout=120)
        self.assertTrue(persona & self.ADDR_NO_RANDOMIZE, f"personality {persona:#x}")


class SampleJobTest(EndToEndCase):
    SAMPLE = REPO / "examples/sample-job"

    def test_sample_job_is_what_its_generator_makes(self):
        made = self.base / "made"
        subprocess.run([sys.executable, str(REPO / "scripts/make-sample-job.py"), str(made)],
                       check=True, capture_output=True)
        self.assertEqual(files(made), files(self.SAMPLE))

    def test_sample_job_converts_once(self):
        job = self.base / "sample-job"
        shutil.copytree(self.SAMPLE, job)
        (temp := self.base / "temp").mkdir()
        original = files(job)
        settings = {"JOBROOT": windows_path(job, trailing_separator=True),
                    "TEMP": windows_path(temp), "COMSPEC": REAL_COMSPEC}
        documents = [p for p in original if p.upper().endswith(".HTM")]
        with_declaration = [p for p in documents if b"charset=ibm850" in original[p]]
        self.assertLess(len(with_declaration), len(documents), "one document lacks the declaration")

        run = run_program(settings, self.base)
        self.assertSummary(run, len(with_declaration))
        self.assertEqual(files(job), {p: oracle(c) if p in documents else c
                                      for p, c in original.items()})
        run = run_program(settings, self.base)
        self.assertSummary(run, 0)
        self.assertEqual(os.listdir(temp), [])


if __name__ == "__main__":
    unittest.main()
