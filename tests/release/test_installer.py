"""The installer under Wine's Windows Installer, as an administrator's unattended deployment runs
it: msiexec /i ... /qn installs the package's files under Program Files, the installed
converteix.cmd and program convert jobs (compared with Python's cp858 codec), a newer version
replaces an older one and an older one is refused over a newer, and msiexec /x ... /qn removes
everything. The test has a Wine prefix of its own; each case starts with nothing installed."""

import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

from dist_package import (CONTENTS, EXE, REPO, VERSION, check_converteix_log,
                          digests, files, make_package, msi_properties, run_converteix)

import harness

SAMPLE = REPO / "examples/sample-job"
INSTALLED = r"C:\Program Files\cp850toutf8"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def wine(*words, timeout=300):
    """Runs a Windows program; its exit code. Its output goes to a file, not a pipe: Wine's
    background processes would keep a pipe open for seconds after the program has ended."""
    with tempfile.TemporaryFile() as output:
        return subprocess.run([str(harness.WINE_RUN), *words], stdin=subprocess.DEVNULL,
                              stdout=output, stderr=output, timeout=timeout).returncode


def msiexec(action, msi):
    """msiexec /i or /x, without any user interface; its exit code (Wine passes on its low
    byte)."""
    return wine("msiexec", action, harness.windows_path(msi), "/qn")


def registered(product_code):
    """Whether Programs and Features lists the product."""
    return wine("reg", "query", f"{UNINSTALL_KEY}\\{product_code}") == 0


def newer_version(version):
    major, minor, patch = map(int, version.split("."))
    return f"{major}.{minor}.{patch + 1}"


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not EXE.exists():
            raise unittest.SkipTest(f"{EXE} is not built")
        if "WINEPREFIX" not in os.environ:
            raise AssertionError("WINEPREFIX is not set: the test installs into a prefix of its own")
        cls._directory = tempfile.TemporaryDirectory(prefix="cp850msi-")
        base = Path(cls._directory.name)
        cls.zip, cls.msi, _ = make_package(base / "this")
        _, cls.newer_msi, _ = make_package(base / "newer", version=newer_version(VERSION))
        cls.product = msi_properties(cls.msi)["ProductCode"]
        cls.newer_product = msi_properties(cls.newer_msi)["ProductCode"]
        # Wine creates the prefix on its first run; only then does its C: drive exist.
        wine("cmd", "/c", "exit")
        cls.folder = Path(os.environ["WINEPREFIX"]) / "drive_c/Program Files/cp850toutf8"

    @classmethod
    def tearDownClass(cls):
        cls._directory.cleanup()

    def setUp(self):
        # What an earlier run of this test that was cut short may have left installed.
        for msi in (self.newer_msi, self.msi):
            msiexec("/x", msi)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.assertFalse(self.folder.exists())
        self.assertFalse(registered(self.product) or registered(self.newer_product))
        self._work = tempfile.TemporaryDirectory(prefix="cp850msi-")
        self.addCleanup(self._work.cleanup)
        self.work = Path(self._work.name)

    def installed_files(self):
        return {p.name: p.read_bytes() for p in sorted(self.folder.iterdir()) if p.is_file()}

    def readme(self):
        return (self.folder / "README.txt").read_bytes().decode("utf-8-sig")

    def sample_job(self, name):
        job = self.work / name
        shutil.copytree(SAMPLE, job)
        return job, files(job)

    def test_installs_the_package_runs_its_jobs_and_is_removed(self):
        self.assertEqual(msiexec("/i", self.msi), 0)
        self.assertTrue(registered(self.product))
        with zipfile.ZipFile(self.zip) as archive:
            self.assertEqual(digests(self.installed_files()),
                             digests({name: archive.read(name) for name in CONTENTS}))

        # The installed converteix.cmd runs the installed program; the folder under Program
        # Files is an administrator's, so the log goes where CONVERTEIX_LOG says.
        jobs = [self.sample_job(name) for name in ["f1", "amb espais"]]
        log = self.work / "conversio.log"
        run_converteix(f"{INSTALLED}\\converteix.cmd", [job for job, _ in jobs],
                       self.work / "driver.cmd", log)
        check_converteix_log(self, log, jobs)

        self.assertEqual(msiexec("/x", self.msi), 0)
        self.assertFalse(self.folder.exists(), list(self.folder.iterdir())
                         if self.folder.exists() else None)
        self.assertFalse(registered(self.product))

    def test_a_newer_version_replaces_an_older_one_and_an_older_one_is_refused(self):
        self.assertEqual(msiexec("/i", self.msi), 0)
        self.assertEqual(msiexec("/i", self.newer_msi), 0)
        self.assertTrue(registered(self.newer_product))
        self.assertFalse(registered(self.product), "the older version was left installed")
        newer_title = f"cp850toutf8 {newer_version(VERSION)}\r\n"
        self.assertTrue(self.readme().startswith(newer_title), self.readme()[:40])

        self.assertNotEqual(msiexec("/i", self.msi), 0, "an older version went over a newer")
        self.assertTrue(registered(self.newer_product))
        self.assertFalse(registered(self.product))
        self.assertTrue(self.readme().startswith(newer_title), self.readme()[:40])

        self.assertEqual(msiexec("/x", self.newer_msi), 0)
        self.assertFalse(self.folder.exists())
        self.assertFalse(registered(self.newer_product))


if __name__ == "__main__":
    unittest.main()
