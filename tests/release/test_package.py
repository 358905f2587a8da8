"""The release package as a user gets it: scripts/dist makes the zip and the installer from the
built program, the zip is unpacked into a fresh folder, its SHA256SUMS checked, and the packaged
program run under Wine on a copy of the sample job, alone, through the package's converteix.cmd,
and through the scheduled task's command line of its texts. Every document is compared with
Python's cp858 codec. The installer's tables and files are read back with msitools (what it does
under Windows Installer is test_installer's)."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path
from unittest import mock

import harness

from dist_package import (CONTENTS, EXE, SOURCE_DATE_EPOCH, UPGRADE_CODE, VERSION,
                          check_converteix_log, digests, files, make_package, msi_files,
                          msi_properties, msi_summary, msi_table, run_converteix, summary)

REPO = Path(__file__).resolve().parents[2]

SAMPLE = REPO / "examples/sample-job"
TEXTS = ["LLEGEIX-ME.txt", "README.txt"]
MESSAGES = ["Localitzant fitxers...", "Convertint fitxers...",
            "Convertits correctament N fitxers de codepage 850 a utf-8",
            "No s'han pogut convertir N fitxers"]


# A component's attribute: it is installed as 64-bit.
COMPONENT_64_BIT = 256
# An Upgrade row's attribute: it only detects the products it finds, and removes none.
UPGRADE_ONLY_DETECT = 2


def newer_version(version):
    major, minor, patch = map(int, version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def text_of(data):
    return data.decode("utf-8-sig").replace("\r\n", "\n")


def example_cmd(text):
    """The lines of the example .cmd that a text quotes: between the rule that names
    converteix.cmd and the next."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines)
                 if line.startswith("----") and line.endswith("converteix.cmd"))
    end = next(i for i in range(start + 1, len(lines)) if lines[i] and set(lines[i]) == {"-"})
    return lines[start + 1 : end]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not EXE.exists():
            raise unittest.SkipTest(f"{EXE} is not built")
        if not re.fullmatch(r"\d+\.\d+\.\d+", VERSION):
            raise AssertionError(f"CP850_VERSION is {VERSION!r}, not CMake's x.y.z")
        cls._directory = tempfile.TemporaryDirectory(prefix="cp850dist-")
        cls.base = Path(cls._directory.name)
        cls.zip, cls.msi, _ = make_package(cls.base / "dist")
        cls.app = cls.base / "app"
        with zipfile.ZipFile(cls.zip) as package:
            cls.entries = package.infolist()
            package.extractall(cls.app)

    @classmethod
    def tearDownClass(cls):
        cls._directory.cleanup()

    def setUp(self):
        self._work = tempfile.TemporaryDirectory(prefix="cp850pkg-")
        self.addCleanup(self._work.cleanup)
        self.work = Path(self._work.name)

    def sample_job(self, name):
        job = self.work / name
        shutil.copytree(SAMPLE, job)
        original = files(job)
        # Every file of the sample job is a listed document, which the checks below count on.
        self.assertTrue(all(p.startswith("DOCUMENT/") and p.endswith(".htm") for p in original))
        return job, original

    def assertConverted(self, job, original):
        self.assertEqual(files(job), {p: harness.oracle(c) if p.upper().endswith(".HTM") else c
                                      for p, c in original.items()})

    def test_zip_holds_the_program_texts_licence_and_sums_and_is_reproducible(self):
        self.assertEqual(self.zip.name, f"cp850toutf8-{VERSION}-win64.zip")
        self.assertEqual(sorted(entry.filename for entry in self.entries), sorted(CONTENTS))
        self.assertEqual({entry.date_time for entry in self.entries},
                         {(2026, 3, 4, 5, 6, 8)}, "entries not dated SOURCE_DATE_EPOCH")
        self.assertEqual((self.app / "cp850toutf8.exe").read_bytes(), EXE.read_bytes())
        sums = (self.app / "SHA256SUMS").read_text(encoding="ascii").splitlines()
        listed = dict(reversed(line.split("  ", 1)) for line in sums)
        self.assertEqual(sorted(listed), sorted(set(CONTENTS) - {"SHA256SUMS"}))
        for name, digest in listed.items():
            with self.subTest(file=name):
                self.assertEqual(hashlib.sha256((self.app / name).read_bytes()).hexdigest(),
                                 digest)
        licence = text_of((self.app / "LICENSE.txt").read_bytes())
        self.assertEqual(licence, (REPO / "LICENSE").read_text(encoding="utf-8"))

    def test_the_same_program_and_texts_make_the_same_zip_and_installer(self):
        zip_again, msi_again, _ = make_package(self.base / "again")
        self.assertEqual(zip_again.read_bytes(), self.zip.read_bytes())
        self.assertEqual(msi_again.read_bytes(), self.msi.read_bytes())

    def test_installer_holds_the_files_of_the_zip(self):
        self.assertEqual(self.msi.name, f"cp850toutf8-{VERSION}-win64.msi")
        # msiextract lays them out below the one folder they install to.
        self.assertEqual(digests(msi_files(self.msi, self.work / "extracted")),
                         digests({f"cp850toutf8/{name}": (self.app / name).read_bytes()
                                  for name in CONTENTS}))

    def test_installer_installs_per_machine_under_program_files_and_replaces_older_versions(self):
        tables = set(subprocess.run(["msiinfo", "tables", str(self.msi)], check=True,
                                    capture_output=True, text=True).stdout.split())
        self.assertLessEqual({"File", "Component", "Directory", "Feature", "FeatureComponents",
                              "Media", "Upgrade", "Property", "LaunchCondition",
                              "InstallExecuteSequence"}, tables)
        properties = msi_properties(self.msi)
        self.assertEqual(properties.get("ProductVersion"), VERSION)
        self.assertEqual(properties.get("UpgradeCode"), UPGRADE_CODE)
        self.assertEqual(properties.get("ProductName"), "cp850toutf8")
        self.assertEqual(properties.get("ALLUSERS"), "1", "not installed for the whole machine")
        # ProductLanguage must be among the summary's languages.
        summary = msi_summary(self.msi)
        self.assertEqual(summary.get("Template"), f"x64;{properties.get('ProductLanguage')}")
        self.assertEqual(summary.get("Created"), time.asctime(time.gmtime(SOURCE_DATE_EPOCH)))

        directories = {row["Directory"]: row for row in msi_table(self.msi, "Directory")}
        self.assertEqual(directories["INSTALLDIR"]["Directory_Parent"], "ProgramFiles64Folder")
        self.assertEqual(directories["INSTALLDIR"]["DefaultDir"], "cp850toutf8")
        self.assertEqual(directories["ProgramFiles64Folder"]["Directory_Parent"], "TARGETDIR")
        components = {row["Component"]: row for row in msi_table(self.msi, "Component")}
        installed = msi_table(self.msi, "File")
        self.assertEqual(sorted(row["FileName"] for row in installed), sorted(CONTENTS))
        for row in installed:
            with self.subTest(file=row["FileName"]):
                component = components[row["Component_"]]
                self.assertEqual(component["Directory_"], "INSTALLDIR")
                self.assertEqual(component["KeyPath"], row["File"])
                self.assertTrue(int(component["Attributes"]) & COMPONENT_64_BIT, component)
                self.assertEqual(int(row["FileSize"]), len((self.app / row["FileName"]).read_bytes()))
        self.assertEqual(len({row["Component_"] for row in installed}), len(installed),
                         "one file to a component")

        # Every older version of the product is found and removed; a newer one is found, and
        # stops the installation.
        upgrades = msi_table(self.msi, "Upgrade")
        self.assertEqual({row["UpgradeCode"] for row in upgrades}, {UPGRADE_CODE})
        older = [row for row in upgrades if row["VersionMax"] == VERSION and not row["VersionMin"]]
        newer = [row for row in upgrades if row["VersionMin"] == VERSION and not row["VersionMax"]]
        self.assertEqual(len(older), 1, upgrades)
        self.assertEqual(len(newer), 1, upgrades)
        self.assertFalse(int(older[0]["Attributes"]) & UPGRADE_ONLY_DETECT, older)
        self.assertTrue(int(newer[0]["Attributes"]) & UPGRADE_ONLY_DETECT, newer)
        actions = {row["Action"] for row in msi_table(self.msi, "InstallExecuteSequence")}
        self.assertLessEqual({"FindRelatedProducts", "RemoveExistingProducts"}, actions)
        conditions = [row["Condition"] for row in msi_table(self.msi, "LaunchCondition")]
        self.assertIn(f"NOT {newer[0]['ActionProperty']}", conditions)

    def test_another_version_is_another_product_with_the_same_upgrade_code(self):
        _, msi, _ = make_package(self.base / "newer", version=newer_version(VERSION))
        this, other = msi_properties(self.msi), msi_properties(msi)
        self.assertEqual(other["UpgradeCode"], this["UpgradeCode"])
        self.assertEqual(other["ProductVersion"], newer_version(VERSION))
        self.assertNotEqual(other["ProductCode"], this["ProductCode"])
        self.assertNotEqual(msi_summary(msi)["Revision number (UUID)"],
                            msi_summary(self.msi)["Revision number (UUID)"])

    def test_texts_name_the_version_variables_messages_and_journal(self):
        for name in TEXTS:
            with self.subTest(text=name):
                data = (self.app / name).read_bytes()
                # Notepad reads CRLF line ends on every supported Windows.
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
                text = text_of(data)
                self.assertTrue(text.startswith(f"cp850toutf8 {VERSION}\n"), text[:40])
                for needed in ["JOBROOT", "TEMP", "COMSPEC", "cp850toutf8-<n>.jnl", *MESSAGES,
                               f"msiexec /i cp850toutf8-{VERSION}-win64.msi /qn"]:
                    self.assertIn(needed, text)

    def test_texts_quote_the_shipped_converteix_cmd(self):
        shipped = (self.app / "converteix.cmd").read_bytes()
        self.assertTrue(shipped.isascii(), "the interpreter reads a .cmd in the OEM code page")
        self.assertEqual(shipped.count(b"\n"), shipped.count(b"\r\n"))
        for name in TEXTS:
            with self.subTest(text=name):
                quoted = example_cmd(text_of((self.app / name).read_bytes()))
                self.assertEqual(quoted, text_of(shipped).rstrip("\n").split("\n"))

    def test_texts_name_one_example_job(self):
        for name in TEXTS:
            with self.subTest(text=name):
                text = text_of((self.app / name).read_bytes())
                self.assertEqual(set(re.findall(r'JOBROOT=(D:[^\s&"]*)', text)),
                                 {"D:\\feines\\f1\\"})
                # Every other folder on D: is a job's of the same kind, or where the logs go.
                folders = {path.split("\\")[1] for path in re.findall(r"D:\\[^\s\"]*", text)}
                self.assertLessEqual(folders, {"feines", "registres", "logs"}, text)

    def test_packaged_program_converts_the_sample_job(self):
        job, original = self.sample_job("sample-job")
        temp = self.work / "temp"
        temp.mkdir()
        settings = {"JOBROOT": harness.windows_path(job, trailing_separator=True),
                    "TEMP": harness.windows_path(temp), "COMSPEC": harness.REAL_COMSPEC}
        with mock.patch.object(harness, "EXE", self.app / "cp850toutf8.exe"):
            run = harness.run_program(settings, self.work)
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertEqual([m.group(0) for m in run.summaries], [summary(original)],
                         run.describe())
        self.assertConverted(job, original)
        self.assertEqual(os.listdir(temp), [])

    def test_converteix_cmd_converts_jobs_one_after_the_other_into_one_log(self):
        # The log goes beside converteix.cmd, or where CONVERTEIX_LOG says.
        for named_log in [False, True]:
            with self.subTest(CONVERTEIX_LOG=named_log):
                beside = self.app / "conversio.log"
                log = self.work / f"named-{named_log}.log" if named_log else beside
                self.addCleanup(lambda: beside.unlink(missing_ok=True))
                jobs = [self.sample_job(f"{named_log}-{name}") for name in ["f1", "amb espais"]]
                run_converteix(self.app / "converteix.cmd", [job for job, _ in jobs],
                               self.work / "driver.cmd", log if named_log else None)
                self.assertEqual(beside.exists(), not named_log)
                check_converteix_log(self, log, jobs)
                beside.unlink(missing_ok=True)

    def test_scheduled_task_command_line_keeps_a_log(self):
        # Each text's example: the job of every text, and the folders it names for the program
        # and the logs.
        job_folder, log_name = "D:\\feines\\f1\\", "f1.log"
        examples = {"README.txt": ("C:\\tools\\", "D:\\logs\\"),
                    "LLEGEIX-ME.txt": ("C:\\eines\\", "D:\\registres\\")}
        for name, (program_folder, log_folder) in examples.items():
            with self.subTest(text=name):
                text = text_of((self.app / name).read_bytes())
                task = re.search(r'schtasks /create .* /tr "([^"]*)"', text)
                self.assertIsNotNone(task, f"no scheduled task in {name}")
                job, original = self.sample_job(f"{name}-f1")
                logs = self.work / f"logs-{name}"
                logs.mkdir()
                command = (task.group(1)
                           .replace(job_folder, harness.windows_path(job, True))
                           .replace(program_folder, harness.windows_path(self.app, True))
                           .replace(log_folder, harness.windows_path(logs, True)))
                # The task starts the command line as written: one word after the other.
                words = command.split(" ")
                self.assertEqual(words[:2], ["cmd", "/c"])
                self.assertIn("CP850TOUTF8_EXIT_CODES=1&&", words, "the task sees no failure")

                def night():
                    return subprocess.run([str(harness.WINE_RUN), *words],
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          timeout=120).returncode

                # The second night finds nothing left to convert; its lines follow the first's.
                self.assertEqual([night(), night()], [0, 0])
                data = (logs / log_name).read_bytes()
                self.assertNotIn(b"\n", data.replace(b"\r\n", b""), "a line not ended by CR LF")
                log = harness.log_lines(data)
                # Each night's lines begin with the line that tells when it ran, and on which job.
                headers = [harness.LOG_HEADER.fullmatch(line) for line in log]
                self.assertEqual([h.group(3) for h in headers if h],
                                 [harness.windows_path(job, True)] * 2)
                summaries = [line for line in log if harness.SUMMARY.fullmatch(line)]
                self.assertEqual(summaries, [summary(original), summary({})])
                self.assertConverted(job, original)
                # A night that leaves a document, and one that finds no job, are told to the
                # task by the exit code: 1 and 2.
                left = job / "DOCUMENT/nou.htm"
                left.write_bytes(b"<meta charset=ibm850>")
                left.chmod(0o444)
                self.assertEqual(night(), 1)
                shutil.rmtree(job)
                self.assertEqual(night(), 2)

if __name__ == "__main__":
    unittest.main()
