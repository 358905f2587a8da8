"""The log of a run whose standard output is redirected: cp850toutf8.exe under Wine, with the real
command interpreter, standard output going to a pipe, and standard error either the console (a
pseudo-terminal) or a second pipe. The log begins with a line that gives the local time the run
started (ISO 8601, with its offset), the program's version and the job's root; every line ends in
CR LF, the interpreter's as well as the program's; the console shows no such line. The log is
compared line by line with what the job holds, and every document byte for byte with Python's
cp858 codec (harness.oracle)."""

import codecs
import datetime
import fcntl
import os
import pty
import re
import struct
import subprocess
import termios
import time
import unittest
from zoneinfo import ZoneInfo

import texts
from harness import (COLUMNS, EXE, HELPER, LOG_HEADER, REAL_COMSPEC, REPO, ROWS, WINE_RUN,
                     EndToEndCase, Screen, advice_for, collect, converted_line, failed_line, oracle,
                     program_environment, windows_path)

DECLARATION = b'<meta http-equiv="Content-Type" content="text/html; charset=ibm850">\r\n'
TEXT = "<p>L'àvia pagà 12,50 € a la plaça: «Què és això?»</p>\r\n".encode("cp858")

# path below the job root -> (content, read-only)
TREE = {
    "DOCUMENT/index.htm": (DECLARATION + TEXT, False),
    "DOCUMENT/sub/café à l'ombra.htm": (DECLARATION + TEXT, False),
    "DOCUMENT/sub/αβγ.HTM": (DECLARATION + TEXT, False),
    "DOCUMENT/sense-declaracio.htm": (TEXT, False),
    "DOCUMENT/només lectura.htm": (DECLARATION + TEXT, True),
    "DOCUMENT/notes.txt": (DECLARATION + TEXT, False),
}
PROJECT_VERSION = re.search(r"project\(cp850toutf8 VERSION ([0-9.]+)",
                            (REPO / "CMakeLists.txt").read_text()).group(1)
# How far the time the log's first line gives may be from the time the test saw the run start.
CLOCK_SLACK_S = 120
LISTED = sorted(path for path in TREE if path.upper().endswith(".HTM"))
CONVERTED = [p for p in LISTED if DECLARATION in TREE[p][0] and not TREE[p][1]]
FAILED = [p for p in LISTED if DECLARATION in TREE[p][0] and TREE[p][1]]


def log_lines(test, data):
    """The lines of a log, each checked to end in CR LF and to hold no other line break."""
    text = data.decode("utf-8")
    if not text:
        return []
    test.assertTrue(text.endswith("\r\n"), repr(text[-40:]))
    test.assertNotIn("\r", text.replace("\r\n", ""), repr(text))
    test.assertNotIn("\n", text.replace("\r\n", ""), repr(text))
    return text[:-2].split("\r\n")


def started_at(test, header):
    """The moment the log's first line gives, as a datetime with its offset."""
    match = LOG_HEADER.fullmatch(header)
    test.assertIsNotNone(match, header)
    return datetime.datetime.fromisoformat(match.group(1))


def run_with_log(settings, cwd, error_to_console, extra_env=None):
    """Runs the program with standard output to a pipe and standard input on a pseudo-terminal,
    so that Wine gives it a console; standard error is that console or a second pipe. Returns
    the exit code, the bytes of standard output and of standard error, and the terminal's rows."""
    command = [str(WINE_RUN), str(HELPER), "--launch", windows_path(EXE)]
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    out_read, out_write = os.pipe()
    err_read, err_write = os.pipe()
    streams = {"stdin": slave, "stdout": out_write,
               "stderr": slave if error_to_console else err_write}
    process = subprocess.Popen(command, cwd=cwd, env=program_environment(settings, extra_env),
                               start_new_session=True, **streams)
    for fd in (slave, out_write, err_write):
        os.close(fd)
    try:
        exit_code, (terminal, output, errors) = collect(process, [master, out_read, err_read])
    finally:
        for fd in (master, out_read, err_read):
            os.close(fd)
    screen = Screen()
    screen.feed(codecs.decode(terminal, "utf-8", errors="backslashreplace"))
    return exit_code, output, errors, screen.rows()


class RedirectedOutputTest(EndToEndCase):
    def setUp(self):
        super().setUp()
        self.job = self.base / "job"
        for path, (content, read_only) in TREE.items():
            (self.job / path).parent.mkdir(parents=True, exist_ok=True)
            (self.job / path).write_bytes(content)
            if read_only:
                # Wine shows a file without write permission as one with the read-only attribute.
                (self.job / path).chmod(0o444)
        self.temp = self.base / "temp"
        self.temp.mkdir()
        self.settings = {"JOBROOT": windows_path(self.job, trailing_separator=True),
                         "TEMP": windows_path(self.temp), "COMSPEC": REAL_COMSPEC}

    def expected_log(self):
        summary = converted_line(len(CONVERTED))
        failure = failed_line(len(FAILED))
        # The read-only document is named under the failure line, with its reason.
        named = [f"  {windows_path(self.job / path)}: {texts.reason('kReadOnly')}"
                 for path in FAILED]
        # Then what to do about it.
        advice = advice_for([texts.reason("kReadOnly")])
        return ["Localitzant fitxers...", "Convertint fitxers...",
                *sorted(windows_path(self.job / path) for path in LISTED), summary, failure,
                *named, *advice]

    def check_run(self, error_to_console):
        began = time.time()
        exit_code, output, errors, rows = run_with_log(self.settings, self.base, error_to_console)
        self.assertEqual(exit_code, 0)
        # UTF-8 lines, each ended by CR LF, nothing else.
        header, *lines = log_lines(self, output)
        self.assertEqual(header, f"{header[:25]} cp850toutf8 {PROJECT_VERSION} "
                                 f"JOBROOT={self.settings['JOBROOT']}")
        # The time the run started, in local time with its offset.
        self.assertLess(abs(started_at(self, header).timestamp() - began), CLOCK_SLACK_S, header)
        # The paths come in the interpreter's order, which the log keeps; they are compared as a
        # set.
        tail = 3 + len(FAILED)
        self.assertEqual(lines[:2] + sorted(lines[2:-tail]) + lines[-tail:], self.expected_log())
        self.assertEqual(errors, b"")
        for path, (content, _) in TREE.items():
            expected = oracle(content) if path in CONVERTED else content
            self.assertEqual((self.job / path).read_bytes(), expected, path)
        self.assertEqual(os.listdir(self.temp), [])
        return lines, rows

    def test_log_while_the_console_on_standard_error_shows_the_run(self):
        lines, rows = self.check_run(error_to_console=True)
        # The console shows the run as it does without the log, with no first line of the log's:
        # the two messages, the progress line, the summary, the failure line and the document it
        # names.
        self.assertEqual(rows[:2], lines[:2], rows)
        self.assertTrue(rows[2].startswith(windows_path(self.job / "DOCUMENT")), rows)
        self.assertEqual(rows[3:], lines[-3 - len(FAILED):], rows)

    def test_log_with_standard_error_to_a_pipe_and_nothing_on_the_console(self):
        _, rows = self.check_run(error_to_console=False)
        self.assertEqual(rows, [])

    def test_first_line_gives_the_local_time_with_the_offset_of_the_time_zone(self):
        # Zones east and west of Greenwich, by parts of an hour; St John's keeps daylight saving
        # time, whose offset the moment of the run decides.
        for zone in ("Asia/Kathmandu", "America/St_Johns", "UTC"):
            with self.subTest(zone=zone):
                began = time.time()
                _, output, _, _ = run_with_log(self.settings, self.base, False, {"TZ": zone})
                when = started_at(self, log_lines(self, output)[0])
                self.assertLess(abs(when.timestamp() - began), CLOCK_SLACK_S)
                self.assertEqual(when.utcoffset(),
                                 when.astimezone(ZoneInfo(zone)).utcoffset(), when)

    def test_first_line_names_the_job_root_as_given_when_it_cannot_be_used(self):
        for value in ("", 'D:\\"feines"\\f1\\'):
            with self.subTest(JOBROOT=value):
                settings = dict(self.settings, JOBROOT=value)
                _, output, errors, _ = run_with_log(settings, self.base, False)
                header, *lines = log_lines(self, output)
                self.assertEqual(header[25:], f" cp850toutf8 {PROJECT_VERSION} JOBROOT={value}")
                self.assertEqual(lines[:2], ["Localitzant fitxers...", "Convertint fitxers..."])
                self.assertEqual(errors, b"")

    def test_interpreter_messages_on_standard_error_end_in_cr_lf_too(self):
        # An empty document folder: the interpreter says it found nothing.
        empty = self.base / "buida"
        (empty / "DOCUMENT").mkdir(parents=True)
        settings = dict(self.settings, JOBROOT=windows_path(empty, trailing_separator=True))
        _, output, errors, _ = run_with_log(settings, self.base, False)
        messages = log_lines(self, errors)
        self.assertTrue(messages, "the interpreter said nothing")
        self.assertEqual(log_lines(self, output)[1:], ["Localitzant fitxers...",
                                                       "Convertint fitxers...", converted_line(0)])


if __name__ == "__main__":
    unittest.main()
