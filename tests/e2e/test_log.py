"""The log of a run whose standard output is redirected: cp850toutf8.exe under Wine, with the real
command interpreter, standard output going to a pipe, and standard error either the console (a
pseudo-terminal) or a second pipe. The log is compared line by line with what the job holds, and
every document byte for byte with Python's cp858 codec (harness.oracle)."""

import codecs
import fcntl
import os
import pty
import struct
import subprocess
import termios
import unittest

import texts
from harness import (COLUMNS, EXE, HELPER, REAL_COMSPEC, ROWS, WINE_RUN, EndToEndCase, Screen,
                     collect, converted_line, failed_line, oracle, program_environment,
                     windows_path)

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
LISTED = sorted(path for path in TREE if path.upper().endswith(".HTM"))
CONVERTED = [p for p in LISTED if DECLARATION in TREE[p][0] and not TREE[p][1]]
FAILED = [p for p in LISTED if DECLARATION in TREE[p][0] and TREE[p][1]]


def run_with_log(settings, cwd, error_to_console):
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
    process = subprocess.Popen(command, cwd=cwd, env=program_environment(settings, None),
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
        return ["Localitzant fitxers...", "Convertint fitxers...",
                *sorted(windows_path(self.job / path) for path in LISTED), summary, failure,
                *named]

    def check_run(self, error_to_console):
        exit_code, output, errors, rows = run_with_log(self.settings, self.base, error_to_console)
        self.assertEqual(exit_code, 0)
        # Plain UTF-8, one line feed after every line, nothing else.
        text = output.decode("utf-8")
        self.assertTrue(text.endswith("\n"), repr(text))
        self.assertNotIn("\r", text)
        lines = text[:-1].split("\n")
        # The paths come in the interpreter's order, which the log keeps; they are compared as a
        # set.
        tail = 2 + len(FAILED)
        self.assertEqual(lines[:2] + sorted(lines[2:-tail]) + lines[-tail:], self.expected_log())
        self.assertEqual(errors, b"")
        for path, (content, _) in TREE.items():
            expected = oracle(content) if path in CONVERTED else content
            self.assertEqual((self.job / path).read_bytes(), expected, path)
        self.assertEqual(os.listdir(self.temp), [])
        return lines, rows

    def test_log_while_the_console_on_standard_error_shows_the_run(self):
        lines, rows = self.check_run(error_to_console=True)
        # The console shows the run as it does without the log: the two messages, the progress
        # line, the summary, the failure line and the document it names.
        self.assertEqual(rows[:2], lines[:2], rows)
        self.assertTrue(rows[2].startswith(windows_path(self.job / "DOCUMENT")), rows)
        self.assertEqual(rows[3:], lines[-2 - len(FAILED):], rows)

    def test_log_with_standard_error_to_a_pipe_and_nothing_on_the_console(self):
        _, rows = self.check_run(error_to_console=False)
        self.assertEqual(rows, [])

if __name__ == "__main__":
    unittest.main()
