"""The release package as a user gets it: scripts/dist makes the zip from the built program, the
zip is unpacked into a fresh folder, its SHA256SUMS checked, and the packaged program run under
Wine on a copy of the sample job, alone, through the example .cmd of its texts, and through the
scheduled task's command line. Every document is compared with Python's cp858 codec."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path
from unittest import mock

import harness

REPO = Path(__file__).resolve().parents[2]

EXE = Path(os.environ.get("CP850_EXE", REPO / "build/windows/cp850toutf8.exe"))
VERSION = os.environ.get("CP850_VERSION", "")
SAMPLE = REPO / "examples/sample-job"
CONTENTS = ["cp850toutf8.exe", "LLEGEIX-ME.txt", "README.txt", "LICENSE.txt", "SHA256SUMS"]
TEXTS = ["LLEGEIX-ME.txt", "README.txt"]
# The date the package's entries carry: 2026-03-04 05:06:08 UTC.
SOURCE_DATE_EPOCH = 1772600768
MESSAGES = ["Localitzant fitxers...", "Convertint fitxers...",
            "Convertits correctament N fitxers de codepage 850 a utf-8",
            "No s'han pogut convertir N fitxers"]


def make_zip(out_dir):
    subprocess.run([sys.executable, str(REPO / "scripts/dist"), "--exe", str(EXE),
                    "--version", VERSION, "--out", str(out_dir)],
                   check=True, capture_output=True,
                   env=dict(os.environ, SOURCE_DATE_EPOCH=str(SOURCE_DATE_EPOCH)))
    return Path(out_dir) / f"cp850toutf8-{VERSION}-win64.zip"


def text_of(data):
    return data.decode("utf-8-sig").replace("\r\n", "\n")


def example_cmd(text):
    """The lines of the example .cmd: between the rule that names converteix.cmd and the next."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines)
                 if line.startswith("----") and line.endswith("converteix.cmd"))
    end = next(i for i in range(start + 1, len(lines)) if lines[i] and set(lines[i]) == {"-"})
    return lines[start + 1 : end]


def summary(original):
    """The summary line of a run over documents that it can all write."""
    declared = sum(b"charset=ibm850" in content for content in original.values())
    return f"Convertits correctament {declared} fitxers de codepage 850 a utf-8"


def files(root):
    return {p.relative_to(root).as_posix(): p.read_bytes()
            for p in sorted(Path(root).rglob("*")) if p.is_file()}


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not EXE.exists():
            raise unittest.SkipTest(f"{EXE} is not built")
        if not re.fullmatch(r"\d+\.\d+\.\d+", VERSION):
            raise AssertionError(f"CP850_VERSION is {VERSION!r}, not CMake's x.y.z")
        cls._directory = tempfile.TemporaryDirectory(prefix="cp850dist-")
        cls.base = Path(cls._directory.name)
        cls.zip = make_zip(cls.base / "dist")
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
        self.assertEqual(make_zip(self.base / "again").read_bytes(), self.zip.read_bytes())

    def test_texts_name_the_version_variables_messages_and_journal(self):
        for name in TEXTS:
            with self.subTest(text=name):
                data = (self.app / name).read_bytes()
                # Notepad reads CRLF line ends on every supported Windows.
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
                text = text_of(data)
                self.assertTrue(text.startswith(f"cp850toutf8 {VERSION}\n"), text[:40])
                for needed in ["JOBROOT", "TEMP", "COMSPEC", "cp850toutf8-<n>.jnl", *MESSAGES]:
                    self.assertIn(needed, text)
        self.assertEqual(*[example_cmd(text_of((self.app / name).read_bytes())) for name in TEXTS])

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

    def test_example_cmd_converts_jobs_one_after_the_other_into_one_log(self):
        lines = example_cmd(text_of((self.app / "LLEGEIX-ME.txt").read_bytes()))
        script = "\r\n".join(lines) + "\r\n"
        self.assertTrue(script.isascii(), "the interpreter reads a .cmd in the OEM code page")
        (self.app / "converteix.cmd").write_bytes(script.encode("ascii"))
        self.addCleanup((self.app / "converteix.cmd").unlink)
        self.addCleanup(lambda: (self.app / "conversio.log").unlink(missing_ok=True))
        jobs = [self.sample_job(name) for name in ["t1", "amb espais"]]
        # A job with spaces in its path takes quotes, which only a command line can pass on.
        arguments = " ".join(f'"{harness.windows_path(job)}"' for job, _ in jobs)
        driver = self.work / "driver.cmd"
        driver.write_bytes(
            f'@call "{harness.windows_path(self.app / "converteix.cmd")}" {arguments}\r\n'
            .encode("utf-8"))
        subprocess.run([str(harness.WINE_RUN), "cmd", "/c", harness.windows_path(driver)],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120, check=True)
        log = (self.app / "conversio.log").read_bytes().decode("utf-8").replace("\r\n", "\n")
        blocks = [block.rstrip("\n").split("\n") for block in log.split("==== ")[1:]]
        self.assertEqual([block[0] for block in blocks],
                         [harness.windows_path(job) for job, _ in jobs], log)
        for (job, original), block in zip(jobs, blocks):
            with self.subTest(job=job.name):
                # The paths come in the interpreter's order; they are compared as a set.
                self.assertEqual(block[1:3] + sorted(block[3:-1]) + block[-1:],
                                 ["Localitzant fitxers...", "Convertint fitxers...",
                                  *sorted(harness.windows_path(job / p) for p in original),
                                  summary(original)])
                self.assertConverted(job, original)

    def test_scheduled_task_command_line_keeps_a_log(self):
        # Each text's example, and the folders it names for the job, the program and the logs.
        examples = {"README.txt": ("D:\\jobs\\j1\\", "C:\\tools\\", "D:\\logs\\", "j1.log"),
                    "LLEGEIX-ME.txt": ("D:\\treballs\\t1\\", "C:\\eines\\", "D:\\registres\\",
                                       "t1.log")}
        for name, (job_folder, program_folder, log_folder, log_name) in examples.items():
            with self.subTest(text=name):
                text = text_of((self.app / name).read_bytes())
                task = re.search(r'schtasks /create .* /tr "([^"]*)"', text)
                self.assertIsNotNone(task, f"no scheduled task in {name}")
                job, original = self.sample_job(log_name.split(".")[0])
                logs = self.work / f"logs-{log_name}"
                logs.mkdir()
                command = (task.group(1)
                           .replace(job_folder, harness.windows_path(job, True))
                           .replace(program_folder, harness.windows_path(self.app, True))
                           .replace(log_folder, harness.windows_path(logs, True)))
                # The task starts the command line as written: one word after the other.
                words = command.split(" ")
                self.assertEqual(words[:2], ["cmd", "/c"])
                for _ in range(2):
                    subprocess.run([str(harness.WINE_RUN), *words], stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=120, check=True)
                log = (logs / log_name).read_text(encoding="utf-8").split("\n")
                summaries = [line for line in log if harness.SUMMARY.fullmatch(line)]
                # The second night finds nothing left to convert; its lines follow the first's.
                self.assertEqual(summaries, [summary(original), summary({})])
                self.assertConverted(job, original)

if __name__ == "__main__":
    unittest.main()
