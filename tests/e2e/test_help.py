"""Asked for its usage or its version, the program prints it and changes nothing: no listing is
started (the stand-in interpreter would leave a mark), no document of the job named by JOBROOT is
read or written, and TEMP stays empty. Any other argument is ignored, and the run goes on."""

import re
import unittest

from harness import HELPER, REPO, oracle, snapshot, windows_path
from jobs import CATALAN, Entry, JobCase, page

DECLARED = page("Declarada", *CATALAN)
PROJECT_VERSION = re.search(r"project\(cp850toutf8 VERSION ([0-9.]+)",
                            (REPO / "CMakeLists.txt").read_text()).group(1)


class HelpTest(JobCase):
    TREE = [Entry("DOCUMENT/a.htm", DECLARED)]

    def asked(self, arguments, console):
        settings = self.settings(COMSPEC=windows_path(HELPER))
        return self.run_job(console=console, settings=settings,
                            extra_env=self.spy_environment(E2E_ARGUMENTS=arguments))

    def test_usage_and_version_change_nothing(self):
        # Every usual spelling, in one case or another.
        cases = {"/?": "usage", "-?": "usage", "/h": "usage", "-H": "usage", "/help": "usage",
                 "/HELP": "usage", "-help": "usage", "-Help": "usage", "--help": "usage",
                 "--HeLp": "usage", "--version": "version", "--VERSION": "version",
                 "/version": "version", "/Version": "version"}
        before = snapshot(self.work)
        for arguments, kind in cases.items():
            for console in (True, False):
                with self.subTest(arguments=arguments, console=console):
                    run = self.asked(arguments, console)
                    self.assertEqual(run.exit_code, 0, run.describe())
                    self.assertEqual(run.lines[0], f"cp850toutf8 {PROJECT_VERSION}",
                                     run.describe())
                    if kind == "usage":
                        for needed in ("JOBROOT", "TEMP", "COMSPEC",
                                       "No s'han pogut convertir N fitxers", "LLEGEIX-ME.txt"):
                            self.assertTrue(any(needed in line for line in run.lines), needed)
                    else:
                        self.assertEqual(len(run.lines), 1, run.describe())
                    self.assertEqual(self.logged_command_lines(), [], "an interpreter ran")
                    self.assertTreeIs(before, snapshot(self.work), {})

    def test_any_other_argument_is_ignored(self):
        run = self.asked("/s help -v", console=False)
        self.assertSummary(run, 1)
        self.assertEqual((self.job / "DOCUMENT/a.htm").read_bytes(), oracle(DECLARED))


if __name__ == "__main__":
    unittest.main()
