"""The package signed as `make dist` signs it, with a throwaway certificate made by openssl for
this run alone: the program and the installer carry Authenticode signatures (SHA-256) that
osslsigncode verifies against that certificate, and a copy changed by one byte fails; a time
stamp comes from a time-stamping service of the test's own; no password is ever on a command
line; the signed program still runs under Wine. Without a certificate the package says on one
line that it is unsigned, and a setting that is incomplete or wrong makes no package."""

import hashlib
import http.server
import os
import secrets
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import unittest
import zipfile
from pathlib import Path
from unittest import mock

from dist_package import (EXE, REPO, VERSION, files, make_package, msi_files,
                          summary)

import harness

SAMPLE = REPO / "examples/sample-job"
SIGNER = "cp850toutf8 throwaway signer"
CODE_SIGNING = """[req]
distinguished_name = name
x509_extensions = extensions
prompt = no
[name]
CN = {name}
[extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, {usage}
subjectKeyIdentifier = hash
"""
TIME_STAMPING = """
[tsa]
default_tsa = service
[service]
serial = {directory}/serial
signer_cert = {directory}/tsa.pem
signer_key = {directory}/tsa-key.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
"""


def openssl(*words, cwd):
    subprocess.run(["openssl", *words], cwd=cwd, check=True, capture_output=True)


def verify(path, ca, tsa_ca=None):
    """What osslsigncode verify says of a file, and whether it verified."""
    command = ["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)]
    if tsa_ca:
        command[2:2] = ["-TSA-CAfile", str(tsa_ca)]
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode == 0, done.stdout + done.stderr


def flipped(path, offset, into):
    """A copy of the file with one byte changed."""
    data = bytearray(Path(path).read_bytes())
    data[offset] ^= 0x01
    Path(into).write_bytes(data)
    return into


class TimeStamps(http.server.BaseHTTPRequestHandler):
    """An RFC 3161 time-stamping service: each query posted is answered by openssl ts."""

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory(prefix="cp850tsa-") as work:
            Path(work, "query").write_bytes(query)
            answered = subprocess.run(
                ["openssl", "ts", "-reply", "-config", str(self.server.config),
                 "-queryfile", str(Path(work, "query")), "-out", str(Path(work, "reply"))],
                capture_output=True)
            reply = Path(work, "reply").read_bytes() if answered.returncode == 0 else b""
        self.server.queries += 1
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *arguments):
        pass


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not EXE.exists():
            raise unittest.SkipTest(f"{EXE} is not built")
        cls._directory = tempfile.TemporaryDirectory(prefix="cp850sign-")
        keys = cls.keys = Path(cls._directory.name) / "keys"
        keys.mkdir(mode=0o700)
        (keys / "signer.cnf").write_text(CODE_SIGNING.format(name=SIGNER, usage="codeSigning"))
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-config", "signer.cnf", "-keyout", "key.pem", "-out", "cert.pem", cwd=keys)
        cls.password = secrets.token_hex(16)
        (keys / "password").write_text(cls.password + "\n")
        openssl("pkcs12", "-export", "-in", "cert.pem", "-inkey", "key.pem",
                "-out", "signer.p12", "-passout", "file:password", cwd=keys)
        openssl("pkey", "-in", "key.pem", "-aes256", "-passout", "file:password",
                "-out", "key-encrypted.pem", cwd=keys)
        (keys / "tsa.cnf").write_text(
            CODE_SIGNING.format(name="cp850toutf8 throwaway time stamps", usage="timeStamping")
            + TIME_STAMPING.format(directory=keys))
        (keys / "serial").write_text("01\n")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-config", "tsa.cnf", "-keyout", "tsa-key.pem", "-out", "tsa.pem", cwd=keys)

        # osslsigncode as the package calls it, its arguments kept for the test to read.
        cls.shim = Path(cls._directory.name) / "shim"
        cls.shim.mkdir()
        real = shutil.which("osslsigncode")
        if real is None:
            raise AssertionError("osslsigncode is not installed: run scripts/setup")
        cls.arguments_log = Path(cls._directory.name) / "osslsigncode-arguments"
        script = cls.shim / "osslsigncode"
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$0" "$@" >> "{cls.arguments_log}"\n'
                          f'exec "{real}" "$@"\n')
        script.chmod(script.stat().st_mode | stat.S_IXUSR)

    @classmethod
    def tearDownClass(cls):
        cls._directory.cleanup()

    def setUp(self):
        self._work = tempfile.TemporaryDirectory(prefix="cp850sign-")
        self.addCleanup(self._work.cleanup)
        self.work = Path(self._work.name)
        self.arguments_log.unlink(missing_ok=True)

    def package(self, name, settings, check=True):
        """The package made with the given signing settings, through the recording shim."""
        env = dict(settings, PATH=f"{self.shim}{os.pathsep}{os.environ['PATH']}")
        return make_package(self.work / name, settings=env, check=check)

    def unpacked(self, package, name):
        with zipfile.ZipFile(package) as archive:
            archive.extractall(self.work / name)
        return self.work / name

    def test_unsigned_without_a_certificate_and_says_so_on_one_line(self):
        package, msi, run = self.package("unsigned", {})
        told = [line for line in run.stderr.splitlines()
                if line.startswith(("dist: unsigned", "dist: signed"))]
        self.assertEqual(len(told), 1, run.stderr)
        self.assertTrue(told[0].startswith("dist: unsigned"), told)
        app = self.unpacked(package, "app")
        self.assertEqual((app / "cp850toutf8.exe").read_bytes(), EXE.read_bytes())
        for path in (app / "cp850toutf8.exe", msi):
            with self.subTest(file=path.name):
                verified, said = verify(path, self.keys / "cert.pem")
                self.assertFalse(verified, said)
        self.assertFalse(self.arguments_log.exists(), "osslsigncode ran")

    def test_signed_program_and_installer_verify_and_a_changed_byte_fails(self):
        keys = self.keys
        signers = {
            "PEM certificate and key": {"SIGN_CERT": keys / "cert.pem", "SIGN_KEY": keys / "key.pem"},
            "PEM certificate and encrypted key": {
                "SIGN_CERT": keys / "cert.pem", "SIGN_KEY": keys / "key-encrypted.pem",
                "SIGN_PASSWORD_FILE": keys / "password"},
            "PKCS#12": {"SIGN_PKCS12": keys / "signer.p12", "SIGN_PASSWORD_FILE": keys / "password"},
        }
        for name, settings in signers.items():
            with self.subTest(signer=name):
                self.arguments_log.unlink(missing_ok=True)
                package, msi, run = self.package(name, {k: str(v) for k, v in settings.items()})
                self.assertIn("dist: signed with", run.stderr)
                app = self.unpacked(package, f"app {name}")
                program = app / "cp850toutf8.exe"
                for path in (program, msi):
                    verified, said = verify(path, keys / "cert.pem")
                    self.assertTrue(verified, said)
                    self.assertIn(f"/CN={SIGNER}", said)
                    self.assertRegex(said, r"Message digest algorithm\s*: SHA256")
                # The zip's sums and the installer hold the signed program.
                sums = (app / "SHA256SUMS").read_text(encoding="ascii")
                self.assertIn(f"{hashlib.sha256(program.read_bytes()).hexdigest()}  "
                              "cp850toutf8.exe", sums)
                installed = msi_files(msi, self.work / f"extracted {name}")
                self.assertEqual(installed["cp850toutf8/cp850toutf8.exe"], program.read_bytes())
                # Signing adds the signature and changes nothing else.
                unsigned = self.work / f"removed {name}.exe"
                subprocess.run(["osslsigncode", "remove-signature", "-in", str(program),
                                "-out", str(unsigned)], check=True, capture_output=True)
                self.assertEqual(unsigned.read_bytes(), EXE.read_bytes())

                # One byte changed: in the version resource's text, in the installer's cabinet.
                text = program.read_bytes().find("cp850toutf8.exe".encode("utf-16-le"))
                cabinet = msi.read_bytes().find(b"MSCF")
                self.assertGreater(text, 0)
                self.assertGreater(cabinet, 0)
                for changed in (flipped(program, text, self.work / f"changed {name}.exe"),
                                flipped(msi, cabinet + 24, self.work / f"changed {name}.msi")):
                    verified, said = verify(changed, keys / "cert.pem")
                    self.assertFalse(verified, f"{changed.name} verified after a change: {said}")

                arguments = self.arguments_log.read_text()
                self.assertEqual(arguments.count(str(self.shim / "osslsigncode")), 2, arguments)
                self.assertNotIn(self.password, arguments, "a password on a command line")

    def test_time_stamped_by_the_service_given(self):
        server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
        server.config, server.queries = self.keys / "tsa.cnf", 0
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        url = f"http://127.0.0.1:{server.server_port}/"
        package, msi, run = self.package("stamped", {
            "SIGN_CERT": str(self.keys / "cert.pem"), "SIGN_KEY": str(self.keys / "key.pem"),
            "SIGN_TIMESTAMP_URL": url})
        self.assertIn(f"time-stamped by {url}", run.stderr)
        self.assertEqual(server.queries, 2, "one time stamp for the program, one for the installer")
        program = self.unpacked(package, "app") / "cp850toutf8.exe"
        for path in (program, msi):
            with self.subTest(file=path.name):
                verified, said = verify(path, self.keys / "cert.pem", self.keys / "tsa.pem")
                self.assertTrue(verified, said)
                self.assertIn("Timestamp Server Signature verification: ok", said)

    def test_signed_program_converts_the_sample_job_under_wine(self):
        package, _, _ = self.package("signed", {"SIGN_CERT": str(self.keys / "cert.pem"),
                                                "SIGN_KEY": str(self.keys / "key.pem")})
        program = self.unpacked(package, "app") / "cp850toutf8.exe"
        job = self.work / "job"
        shutil.copytree(SAMPLE, job)
        original = files(job)
        temp = self.work / "temp"
        temp.mkdir()
        settings = {"JOBROOT": harness.windows_path(job, trailing_separator=True),
                    "TEMP": harness.windows_path(temp), "COMSPEC": harness.REAL_COMSPEC}
        with mock.patch.object(harness, "EXE", program):
            run = harness.run_program(settings, self.work)
        self.assertEqual([m.group(0) for m in run.summaries], [summary(original)],
                         run.describe())
        self.assertEqual(files(job), {p: harness.oracle(c) for p, c in original.items()})

    def test_incomplete_or_wrong_settings_make_no_package(self):
        keys = self.keys
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            nowhere = f"http://127.0.0.1:{closed.getsockname()[1]}/"
        (self.work / "wrong password").write_text("not the password\n")
        cert, key = str(keys / "cert.pem"), str(keys / "key.pem")
        p12, password = str(keys / "signer.p12"), str(keys / "password")
        cases = {
            "certificate without key": ({"SIGN_CERT": cert}, "SIGN_KEY"),
            "key without certificate": ({"SIGN_KEY": key}, "SIGN_CERT"),
            "PKCS#12 without password file": ({"SIGN_PKCS12": p12}, "SIGN_PASSWORD_FILE"),
            "PKCS#12 and PEM": ({"SIGN_PKCS12": p12, "SIGN_PASSWORD_FILE": password,
                                 "SIGN_CERT": cert, "SIGN_KEY": key}, "both"),
            "password file alone": ({"SIGN_PASSWORD_FILE": password}, "no certificate"),
            "time stamps alone": ({"SIGN_TIMESTAMP_URL": nowhere}, "no certificate"),
            "missing certificate": ({"SIGN_CERT": str(self.work / "none.pem"), "SIGN_KEY": key},
                                    "names no file"),
            "wrong password": ({"SIGN_PKCS12": p12,
                                "SIGN_PASSWORD_FILE": str(self.work / "wrong password")},
                               "osslsigncode failed"),
            "time-stamping service unreachable": (
                {"SIGN_CERT": cert, "SIGN_KEY": key, "SIGN_TIMESTAMP_URL": nowhere},
                "osslsigncode failed"),
        }
        # An earlier package of this version stands in the folder: a failed run leaves none.
        earlier, _, _ = self.package("earlier", {})
        for name, (settings, told) in cases.items():
            with self.subTest(case=name):
                out = self.work / f"out {name}"
                shutil.copytree(earlier.parent, out)
                _, _, run = self.package(f"out {name}", settings, check=False)
                self.assertNotEqual(run.returncode, 0, run.stderr)
                self.assertIn(told, run.stderr)
                self.assertEqual(os.listdir(out), [], "a package was left")
                self.assertNotIn(self.password, run.stderr)


if __name__ == "__main__":
    unittest.main()
