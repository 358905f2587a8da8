"""The exit code: 0 after every run, whatever was left, unless the caller asks for more with
CP850TOUTF8_EXIT_CODES=1; then 1 when a document was left unconverted, a journal was kept or the
listing failed or is incomplete, and 2 when no listing could be started (the settings, or the job
itself). cp850toutf8.exe under Wine on real job trees, with the real command interpreter (or the
stand-in that runs it and then fails as told); the documents are compared byte for byte with
Python's cp858 codec."""

import subprocess
import unittest

from harness import (EXE, HELPER, LISTING_INCOMPLETE, LISTING_NOT_MADE, WINE_RUN, oracle,
                     snapshot, windows_path)
from jobs import CATALAN, Entry, JobCase, page
from journal_bytes import RECORDED_STAMP, journal_record

DECLARED = page("Declarada", *CATALAN)
VARIABLE = "CP850TOUTF8_EXIT_CODES"


class ExitCodeTest(JobCase):
    TREE = [Entry("DOCUMENT/a.htm", DECLARED), Entry("DOCUMENT/sub/b.htm", DECLARED)]

    def run_with(self, value, settings=None, extra=None, console=False):
        """A run with the variable set to value, or without it (None), whatever the test's own
        environment holds."""
        settings = dict(settings or self.settings())
        extra = dict(extra or {})
        if value is None:
            extra["E2E_UNSET_" + VARIABLE] = "1"
        else:
            settings[VARIABLE] = value
        return self.run_job(console=console, settings=settings, extra_env=extra)

    def cases(self):
        """name -> (what to do to the fresh tree, the run's settings and environment, what the
        summary owes, the exit code asked for)."""
        spy = dict(COMSPEC=windows_path(HELPER))
        read_only = lambda: (self.job / "DOCUMENT/sub/b.htm").chmod(0o444)
        journal = lambda: (self.job / "cp850toutf8-31.jnl").write_bytes(
            journal_record("DOCUMENT\\ja-no-hi-es.htm", RECORDED_STAMP, DECLARED))
        no_folder = lambda: (self.job / "DOCUMENT").rename(self.job / "ALTRE")
        return {
            "everything converted": (None, {}, {}, dict(converted=2), 0),
            "a read-only document": (read_only, {}, {}, dict(converted=1, failed=1), 1),
            "a journal kept": (journal, {}, {}, dict(converted=2, kept=1), 1),
            "an incomplete listing": (None, spy, {"E2E_SPY_EXIT": "5"},
                                      dict(converted=2, listing=LISTING_INCOMPLETE), 1),
            "a listing of nothing that failed": (None, spy, {"E2E_SPY_SKIP": "1"},
                                                 dict(converted=0, listing=LISTING_NOT_MADE), 1),
            "JOBROOT not set": (None, {"JOBROOT": ""}, {},
                                dict(converted=0, listing=LISTING_NOT_MADE), 2),
            "COMSPEC not a full path": (None, {"COMSPEC": "cmd.exe"}, {},
                                        dict(converted=0, listing=LISTING_NOT_MADE), 2),
            "no DOCUMENT folder": (no_folder, {}, {},
                                   dict(converted=0, listing=LISTING_NOT_MADE), 2),
        }

    def test_exit_code_with_and_without_the_variable(self):
        for name, (prepare, changes, extra, owed, asked) in self.cases().items():
            for value, expected in ((None, 0), ("0", 0), ("1", asked)):
                with self.subTest(case=name, value=value):
                    self.prepare_work()
                    if prepare:
                        prepare()
                    run = self.run_with(value, self.settings(**changes),
                                        self.spy_environment(**extra) if extra else None)
                    self.assertSummary(run, exit_code=expected, **owed)

    def test_exit_code_on_a_console_is_the_same(self):
        (self.job / "DOCUMENT/sub/b.htm").chmod(0o444)
        run = self.run_with("1", console=True)
        self.assertSummary(run, 1, failed=1, exit_code=1)
        self.assertEqual((self.job / "DOCUMENT/a.htm").read_bytes(), oracle(DECLARED))
        self.assertEqual((self.job / "DOCUMENT/sub/b.htm").read_bytes(), DECLARED)


class CommandInterpreterTest(JobCase):
    """The exit code as a scheduled task sees it: the task runs "cmd /c", whose exit code is that
    of the last command it carried out, here the program's. Started as Wine starts any program,
    with TEMP and COMSPEC from Wine's registry."""

    TREE = [Entry("DOCUMENT/a.htm", DECLARED)]

    def task(self, job):
        log = self.base / "tasca.log"
        command = (f"set {VARIABLE}=1&& set JOBROOT={windows_path(job, True)}&& "
                   f"{windows_path(EXE)} >> {windows_path(log)} 2>&1")
        done = subprocess.run([str(WINE_RUN), "cmd", "/c", command], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        return done.returncode, log.read_bytes().decode("utf-8")

    def test_cmd_ends_with_the_programs_exit_code(self):
        before = snapshot(self.work)
        code, log = self.task(self.job)
        self.assertEqual(code, 0, log)
        self.assertTreeIs(before, snapshot(self.work),
                          self.expected_files({"DOCUMENT/a.htm": oracle(DECLARED)}))
        (self.job / "DOCUMENT/b.htm").write_bytes(DECLARED)
        (self.job / "DOCUMENT/b.htm").chmod(0o444)
        code, log = self.task(self.job)
        self.assertEqual(code, 1, log)
        code, log = self.task(self.base / "no-hi-ha")
        self.assertEqual(code, 2, log)


if __name__ == "__main__":
    unittest.main()
