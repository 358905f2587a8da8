"""The release package made as `make dist` makes it, read back with msitools, and its
converteix.cmd run under Wine, for the tests of tests/release."""

import hashlib
import os
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
import harness

EXE = Path(os.environ.get("CP850_EXE", REPO / "build/windows/cp850toutf8.exe"))
VERSION = os.environ.get("CP850_VERSION", "")
CONTENTS = ["cp850toutf8.exe", "LLEGEIX-ME.txt", "README.txt", "converteix.cmd", "LICENSE.txt",
            "SHA256SUMS"]
# The installer's product across all its versions; it must never change.
UPGRADE_CODE = "{305B256E-8667-4C55-AC43-8EE026BB703D}"
# The date the package carries: 2026-03-04 05:06:08 UTC.
SOURCE_DATE_EPOCH = 1772600768
SIGNING = ["SIGN_CERT", "SIGN_KEY", "SIGN_PKCS12", "SIGN_PASSWORD_FILE", "SIGN_TIMESTAMP_URL"]


def make_package(out_dir, version=None, exe=None, settings=None, check=True):
    """Runs scripts/dist into out_dir with the given settings of its environment (and no signing
    settings but those given, whatever the caller's environment holds); returns the zip's path,
    the installer's and the finished run."""
    version = version or VERSION
    env = {name: value for name, value in os.environ.items() if name not in SIGNING}
    env.update(settings or {}, SOURCE_DATE_EPOCH=str(SOURCE_DATE_EPOCH))
    done = subprocess.run([sys.executable, str(REPO / "scripts/dist"), "--exe", str(exe or EXE),
                           "--version", version, "--out", str(out_dir)],
                          capture_output=True, text=True, env=env, timeout=300)
    if check and done.returncode != 0:
        raise AssertionError(f"scripts/dist failed ({done.returncode}): {done.stderr}")
    name = f"cp850toutf8-{version}-win64"
    return Path(out_dir) / f"{name}.zip", Path(out_dir) / f"{name}.msi", done


def msi_table(msi, table):
    """The rows of one table of an installer, each a dict of column -> text (empty for null)."""
    text = subprocess.run(["msiinfo", "export", str(msi), table], check=True,
                          capture_output=True, text=True).stdout
    lines = text.split("\r\n") if "\r\n" in text else text.split("\n")
    columns = lines[0].split("\t")
    # After the names come the column types and the table's keys.
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def msi_properties(msi):
    return {row["Property"]: row["Value"] for row in msi_table(msi, "Property")}


def msi_summary(msi):
    # Its dates are told in UTC.
    lines = subprocess.run(["msiinfo", "suminfo", str(msi)], check=True, capture_output=True,
                           text=True, env=dict(os.environ, TZ="UTC")).stdout.splitlines()
    return dict(line.split(": ", 1) for line in lines if ": " in line)


def digests(named_bytes):
    """name -> SHA-256 of the bytes: what two sets of files are compared by, so that a
    difference is told without a byte-by-byte listing of a program."""
    return {name: hashlib.sha256(data).hexdigest() for name, data in named_bytes.items()}


def msi_files(msi, into):
    """The files that msiextract takes out of an installer: relative path -> bytes."""
    subprocess.run(["msiextract", "-C", str(into), str(msi)], check=True, capture_output=True)
    return {p.relative_to(into).as_posix(): p.read_bytes()
            for p in sorted(Path(into).rglob("*")) if p.is_file()}


def summary(original):
    """The summary line of a run over documents that it can all write."""
    declared = sum(b"charset=ibm850" in content for content in original.values())
    return f"Convertits correctament {declared} fitxers de codepage 850 a utf-8"


def run_converteix(script, jobs, driver, log=None):
    """Runs converteix.cmd as a user would, from the interpreter, with the given job folders
    (CONVERTEIX_LOG set to log when one is given)."""
    # A job with spaces in its path takes quotes, which only a command line can pass on.
    arguments = " ".join(f'"{harness.windows_path(job)}"' for job in jobs)
    lines = [f'@set "CONVERTEIX_LOG={harness.windows_path(log)}"'] if log else []
    lines.append(f'@call "{script if isinstance(script, str) else harness.windows_path(script)}"'
                 f" {arguments}")
    Path(driver).write_bytes(("\r\n".join(lines) + "\r\n").encode("utf-8"))
    subprocess.run([str(harness.WINE_RUN), "cmd", "/c", harness.windows_path(driver)],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120, check=True)


def check_converteix_log(test, log, jobs):
    """The log of converteix.cmd holds each job's run, under its name, in the order given, and
    each job is converted as Python's codec converts it. Every line ends in CR LF, the .cmd's own
    as well as the program's, and each run's lines begin with the line that names its time, the
    program's version and the job."""
    text = Path(log).read_bytes().decode("utf-8")
    test.assertTrue(text.endswith("\r\n"), text)
    test.assertNotIn("\n", text.replace("\r\n", ""), text)
    blocks = [block.rstrip("\r\n").split("\r\n") for block in text.split("==== ")[1:]]
    test.assertEqual([block[0] for block in blocks],
                     [harness.windows_path(job) for job, _ in jobs], text)
    for (job, original), block in zip(jobs, blocks):
        with test.subTest(job=job.name):
            header = harness.LOG_HEADER.fullmatch(block[1])
            test.assertIsNotNone(header, block[1])
            test.assertEqual(header.group(2, 3),
                             (VERSION, harness.windows_path(job, trailing_separator=True)))
            # The paths come in the interpreter's order; they are compared as a set.
            test.assertEqual(block[2:4] + sorted(block[4:-1]) + block[-1:],
                             ["Localitzant fitxers...", "Convertint fitxers...",
                              *sorted(harness.windows_path(job / p) for p in original),
                              summary(original)])
            test.assertEqual(files(job), {p: harness.oracle(c) for p, c in original.items()})


def files(root):
    return {p.relative_to(root).as_posix(): p.read_bytes()
            for p in sorted(Path(root).rglob("*")) if p.is_file()}
