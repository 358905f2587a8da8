"""Runs cp850toutf8.exe under Wine on job trees built by the tests, and reads back what it did.

Wine takes TEMP, TMP and COMSPEC of a process started from Linux from its registry, whatever the
Linux environment says, so the program is started through e2e_helper.exe, which sets them (and
JOBROOT) from E2E_SET_<NAME> variables before it starts the program. The same helper can stand in
for the command interpreter and record the listing command line.
"""

import codecs
import fcntl
import os
import pty
import re
import select
import signal
import stat
import struct
import subprocess
import tempfile
import termios
import time
import unittest
from dataclasses import dataclass, field
from pathlib import Path

import texts

REPO = Path(__file__).resolve().parents[2]
EXE = Path(os.environ.get("CP850_EXE", REPO / "build/windows/cp850toutf8.exe"))
HELPER = Path(os.environ.get("E2E_HELPER", REPO / "build/windows/tests/e2e/e2e_helper.exe"))
WINE_RUN = Path(os.environ.get("WINE_RUN", REPO / "scripts/wine-run"))
REAL_COMSPEC = r"C:\windows\system32\cmd.exe"

OLD_DECLARATION = b"charset=ibm850"
SUMMARY = re.compile(r"Convertits correctament (\d+) fitxers de codepage 850 a utf-8")
# The lines under the summary that count, singular for one.
FAILURE = re.compile(r"No s'han? pogut convertir (\d+) fitxers?")
# What a run tells under its summary when its listing failed, and when journals were kept.
LISTING_NOT_MADE = "No s'ha pogut fer la llista de fitxers"
LISTING_INCOMPLETE = "La llista de fitxers és incompleta"
JOURNALS_KEPT = re.compile(r"No s'han? pogut recuperar (\d+) diaris? pendents?")
# Under the documents and under the journals, what the operator can do, one line each.
ADVICE = "  " + texts.message("kAdvicePrefix")
# The first line of a log (standard output not a console): the local time the run started, in
# ISO 8601 with its offset, the program's version and the job's root.
LOG_HEADER = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) cp850toutf8 "
                        r"(\d+\.\d+\.\d+) JOBROOT=(.*)")


def converted_line(count):
    """The summary's line for count documents converted."""
    return f"Convertits correctament {count} fitxers de codepage 850 a utf-8"


def failed_line(count):
    """The line under the summary for count documents that could not be converted."""
    if count == 1:
        return "No s'ha pogut convertir 1 fitxer"
    return f"No s'han pogut convertir {count} fitxers"


def kept_line(count):
    """The line under the summary for count journals kept."""
    if count == 1:
        return "No s'ha pogut recuperar 1 diari pendent"
    return f"No s'han pogut recuperar {count} diaris pendents"


def advice_for(reasons):
    """The advice lines under documents left for these reasons (texts, in the order the documents
    came): one for each kind, in the order each first came, without repeating a text."""
    names = {text: name for name, text in texts.reasons().items()}
    lines = []
    for reason in reasons:
        if reason not in names:  # a kept journal's own line, such as that it cannot be read
            continue
        line = ADVICE + texts.advice(names[reason])
        if line not in lines:
            lines.append(line)
    return lines


# The console is made wide and tall, so that no path wraps and nothing scrolls out of sight.
COLUMNS, ROWS = 600, 120
RUN_TIMEOUT = 120


def windows_path(path, trailing_separator=False):
    """The Windows form of a Linux path, through the drive Z: that Wine maps to the root."""
    text = "Z:" + str(Path(path).resolve()).replace("/", "\\")
    return text + "\\" if trailing_separator else text


def oracle(data):
    """What one run makes of a document, written independently of the program."""
    if OLD_DECLARATION not in data:
        return data
    return data.replace(OLD_DECLARATION, b"charset=UTF-8", 1).decode("cp858").encode("utf-8")


class Screen:
    """Just enough of a terminal to replay what Wine's console host writes to a pseudo-terminal.

    The host draws the console's cells with cursor moves, line erasures and blanks skipped by
    cursor steps, so the text of a row only exists after the escape sequences are carried out.
    """

    def __init__(self, columns=COLUMNS, rows=ROWS):
        self.columns, self.height = columns, rows
        self.lines = [[]]
        self.top = self.row = self.col = 0

    def rows(self):
        texts = ["".join(line).rstrip() for line in self.lines]
        while texts and not texts[-1]:
            texts.pop()
        return texts

    def _line(self):
        while len(self.lines) <= self.row:
            self.lines.append([])
        return self.lines[self.row]

    def _line_feed(self):
        self.row += 1
        if self.row - self.top >= self.height:
            self.top += 1
        self._line()

    def _put(self, char):
        if self.col >= self.columns:
            self.col = 0
            self._line_feed()
        line = self._line()
        if len(line) <= self.col:
            line.extend(" " * (self.col - len(line) + 1))
        line[self.col] = char
        self.col += 1

    def _csi(self, params, final):
        private = params.startswith("?")
        numbers = [int(p) if p.isdigit() else 0 for p in params.lstrip("?").split(";")]
        n = max(numbers[0], 1)
        line = self._line()
        if private or final in "mhlsu":
            return
        if final == "A":
            self.row = max(self.top, self.row - n)
        elif final == "B":
            self.row = min(self.top + self.height - 1, self.row + n)
        elif final == "C":
            self.col = min(self.columns - 1, self.col + n)
        elif final == "D":
            self.col = max(0, self.col - n)
        elif final == "G":
            self.col = n - 1
        elif final in "Hf":
            self.row = self.top + n - 1
            self.col = max(numbers[1] if len(numbers) > 1 else 1, 1) - 1
        elif final == "K":
            if numbers[0] == 0:
                del line[self.col :]
            elif numbers[0] == 1:
                line[: self.col + 1] = " " * min(len(line), self.col + 1)
            else:
                line.clear()
        elif final == "J":
            if numbers[0] == 0:
                del line[self.col :]
                del self.lines[self.row + 1 :]
            else:
                for index in range(self.top, len(self.lines)):
                    self.lines[index] = []
        elif final == "X":
            end = min(len(line), self.col + n)
            line[self.col : end] = " " * (end - self.col)

    def feed(self, text):
        i = 0
        while i < len(text):
            char = text[i]
            if char == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
                match = re.compile(r"\[([0-9;?]*)[ -/]*([@-~])").match(text, i + 1)
                if match:
                    self._csi(match.group(1), match.group(2))
                    i = match.end()
                    continue
            if char == "\x1b" and i + 1 < len(text) and text[i + 1] == "]":
                end = re.compile(r"\x07|\x1b\\").search(text, i)
                i = end.end() if end else len(text)
                continue
            if char == "\x1b":
                i += 2
                continue
            if char == "\r":
                self.col = 0
            elif char == "\n":
                self._line_feed()
            elif char == "\b":
                self.col = max(0, self.col - 1)
            elif char == "\t":
                self.col = min(self.columns - 1, (self.col // 8 + 1) * 8)
            elif char >= " ":
                self._put(char)
            i += 1


@dataclass
class Run:
    """One run of the program: its exit code and the lines it showed.

    With a console, the lines are the rows of the console as the terminal shows them at the end;
    without one, they are the lines of standard output, but for the log's first line, which is
    header (None when there is none).
    """

    exit_code: int
    lines: list
    output: bytes
    errors: bytes = b""
    console: bool = True
    summaries: list = field(default_factory=list)
    header: str = None

    def __post_init__(self):
        if not self.console and self.lines and LOG_HEADER.fullmatch(self.lines[0]):
            self.header = self.lines.pop(0)
        self.summaries = [m for m in map(SUMMARY.fullmatch, self.lines) if m]

    def describe(self):
        shown = "\n".join(f"  |{line}" for line in self.lines)
        text = f"exit code {self.exit_code}, {'console' if self.console else 'stdout'}:\n"
        if self.header is not None:
            text += f"  |{self.header}\n"
        text += shown
        if not self.lines:
            # Nothing shown: whether anything came at all, and what, tells a run that printed
            # nothing from a terminal that drew nothing of what came.
            text += f"\n  ({len(self.output)} bytes came: {bytes(self.output[:200])!r}" \
                    f"{' …' if len(self.output) > 200 else ''}; errors {bytes(self.errors[:200])!r})"
        return text


def program_environment(settings, extra):
    env = dict(os.environ)
    # The console host writes to the terminal in the encoding of the Linux locale.
    env["LC_ALL"] = "C.UTF-8"
    for name, value in settings.items():
        env["E2E_SET_" + name] = value
    env.update(extra or {})
    return env


def collect(process, streams):
    """Reads the streams until the process has ended and its output is complete.

    Wine's own background processes (wineserver, services) inherit the streams of the run that
    started them and keep them open for seconds after the program has ended, so the end of the
    streams is not awaited: once the program has ended, reading stops when they stay quiet and
    the summary has come out (or, should it never come, after a longer wait).
    """
    output = {fd: bytearray() for fd in streams}
    deadline = time.monotonic() + RUN_TIMEOUT
    quiet_since = None
    open_streams = list(streams)
    while open_streams:
        if time.monotonic() > deadline:
            os.killpg(process.pid, signal.SIGKILL)
            raise AssertionError(f"the run did not end within {RUN_TIMEOUT} s")
        ready, _, _ = select.select(open_streams, [], [], 0.05)
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # the terminal's other side is closed
                chunk = b""
            if chunk:
                output[fd] += chunk
                quiet_since = None
            else:
                open_streams.remove(fd)
        if ready or process.poll() is None:
            continue
        quiet_since = quiet_since or time.monotonic()
        done = any(SUMMARY.search(data.decode("utf-8", errors="replace"))
                   for data in output.values())
        if time.monotonic() - quiet_since > (0.2 if done else 3.0):
            break
    return process.wait(timeout=RUN_TIMEOUT), [bytes(output[fd]) for fd in streams]


def log_lines(data):
    """The lines of a log, without their line ends (CR LF, which the program and the interpreter
    both write) and without empty lines."""
    text = data.decode("utf-8", errors="backslashreplace")
    return [line for line in text.replace("\r\n", "\n").split("\n") if line]


def run_program(settings, cwd, console=True, extra_env=None, preexec_fn=None, log=None):
    """Runs the program once with the given JOBROOT, TEMP and COMSPEC values, on a console
    (a pseudo-terminal), with standard output and standard error going to pipes, or, given a
    log path, both going to that one file, as with "> run.log 2>&1".
    preexec_fn, if given, runs in the Linux process before Wine starts (to set limits)."""
    command = [str(WINE_RUN), str(HELPER), "--launch", windows_path(EXE)]
    env = program_environment(settings, extra_env)
    if log is not None:
        with open(log, "wb") as stream:
            process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                       stdout=stream, stderr=stream, start_new_session=True,
                                       preexec_fn=preexec_fn)
        exit_code = process.wait(timeout=RUN_TIMEOUT)
        out = Path(log).read_bytes()
        return Run(exit_code, log_lines(out), out, console=False)
    if not console:
        process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True, preexec_fn=preexec_fn)
        with process.stdout, process.stderr:
            exit_code, (out, err) = collect(
                process, [process.stdout.fileno(), process.stderr.fileno()])
        return Run(exit_code, log_lines(out), out, err, console=False)

    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True, preexec_fn=preexec_fn)
    os.close(slave)
    try:
        exit_code, (output,) = collect(process, [master])
    finally:
        os.close(master)
    screen = Screen()
    screen.feed(codecs.decode(output, "utf-8", errors="backslashreplace"))
    return Run(exit_code, screen.rows(), output)


def snapshot(root):
    """Every directory, file and link below root: relative path -> (kind, content, permission
    bits); a link's content is where it leads, and links are not followed."""
    entries = {}
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(base) / name
            info = path.lstat()
            relative = path.relative_to(root).as_posix()
            if stat.S_ISLNK(info.st_mode):
                entries[relative] = ("link", os.readlink(path), 0)
            elif stat.S_ISDIR(info.st_mode):
                entries[relative] = ("dir", None, stat.S_IMODE(info.st_mode))
            else:
                entries[relative] = ("file", path.read_bytes(), stat.S_IMODE(info.st_mode))
    return entries


def describe_difference(expected, actual):
    if actual is None:
        return "missing"
    if len(expected) != len(actual):
        return f"{len(actual)} bytes instead of {len(expected)}"
    at = next(i for i, (a, b) in enumerate(zip(expected, actual)) if a != b)
    return f"differs from byte {at}: {actual[at:at + 12]!r} instead of {expected[at:at + 12]!r}"


class EndToEndCase(unittest.TestCase):
    """A test with a fresh directory of its own, and checks on what one run left behind."""

    @classmethod
    def setUpClass(cls):
        for needed in (EXE, HELPER, WINE_RUN):
            if not needed.exists():
                raise unittest.SkipTest(f"{needed} is not built")

    def setUp(self):
        self._directory = tempfile.TemporaryDirectory(prefix="cp850e2e-")
        self.addCleanup(self._directory.cleanup)
        self.base = Path(self._directory.name)

    def make_dirs(self, *names):
        paths = [self.base / name for name in names]
        for path in paths:
            path.mkdir(parents=True)
        return paths

    def assertTreeIs(self, before, after, expected_content):
        """after holds exactly the entries of before; files hold expected_content where given."""
        self.assertEqual(sorted(set(after) - set(before)), [], "files or folders appeared")
        self.assertEqual(sorted(set(before) - set(after)), [], "files or folders vanished")
        for relative, (kind, content, mode) in sorted(before.items()):
            with self.subTest(path=relative):
                now_kind, now_content, now_mode = after[relative]
                self.assertEqual((now_kind, now_mode), (kind, mode))
                wanted = expected_content.get(relative, content)
                if now_content != wanted:
                    self.fail(f"{relative}: " + describe_difference(wanted, now_content))

    def assertSummary(self, run, converted, failed=0, listing=None, kept=0, failures=None,
                      cause=None, journals=None, exit_code=0):
        """The run ended normally (with exit_code: 0 unless the run was asked for exit codes that
        tell what was left), with the summary line and after it, in this order, the lines
        it owes: the documents it could not convert, a listing that failed (listing is
        LISTING_NOT_MADE or LISTING_INCOMPLETE) and the journals it had to keep. Each of those
        lines may be followed by lines of detail, indented by two blanks.

        Given, the details are checked too: failures maps each document that could not be
        converted (its path as the run shows it) to its reason, in any order; cause is the one
        line that says why the listing failed; journals maps each kept journal's path to the
        detail lines under it (its documents and their reasons)."""
        self.assertEqual(run.exit_code, exit_code, run.describe())
        self.assertEqual(len(run.summaries), 1, run.describe())
        # A log begins with its first line; the console shows none.
        self.assertEqual(run.header is not None, not run.console, run.describe())
        self.assertFalse(any(LOG_HEADER.fullmatch(line) for line in run.lines), run.describe())
        at = run.lines.index(run.summaries[0].group(0))
        self.assertEqual(int(run.summaries[0].group(1)), converted, run.describe())
        owed = []
        if failed:
            owed.append(failed_line(failed))
        if listing:
            owed.append(listing)
        if kept:
            owed.append(kept_line(kept))
        # Nothing follows the program's last line, and no such line stands anywhere else.
        sections = summary_sections(run.lines[at + 1 :])
        advice = summary_advice(run.lines[at + 1 :])
        self.assertEqual([header for header, _ in sections], owed, run.describe())
        told = [FAILURE, JOURNALS_KEPT]
        self.assertFalse(any(p.search(line) for p in told for line in run.lines[: at + 1]),
                         run.describe())
        self.assertFalse(any(line in (LISTING_NOT_MADE, LISTING_INCOMPLETE)
                             for line in run.lines[: at + 1]), run.describe())
        details = dict(sections)
        if failed:
            # One line for each document, however many, then what to do for each kind of
            # reason among them.
            self.assertEqual(len(details[owed[0]]), failed, run.describe())
            self.assertEqual(advice[owed[0]],
                             advice_for(reason for _, reason in map(failure_of,
                                                                    details[owed[0]])),
                             run.describe())
            if failures is not None:
                self.assertEqual(dict(map(failure_of, details[owed[0]])), failures,
                                 run.describe())
        if listing:
            # Exactly one line says why.
            self.assertEqual(len(details[listing]), 1, run.describe())
            if cause is not None:
                self.assertEqual(details[listing], [cause], run.describe())
        if listing:
            self.assertEqual(advice[listing], [], run.describe())
        if kept:
            # The journals' documents: what to do for each kind of reason, then what a journal
            # is and where to read more.
            documents = [line.strip() for line in details[owed[-1]] if line.startswith("  ")]
            self.assertEqual(advice[owed[-1]],
                             advice_for(reason for _, reason in map(failure_of, documents)) +
                             [ADVICE + texts.message("kKeptJournalsAdvice")], run.describe())
        if kept and journals is not None:
            self.assertEqual(journal_details(details[owed[-1]]), journals, run.describe())


def summary_sections(lines):
    """The lines after the summary as (header, [detail lines without their indent]) pairs; the
    advice lines are left out (see summary_advice)."""
    sections = []
    for line in lines:
        if line.startswith(ADVICE) and sections:
            continue
        if line.startswith("  ") and sections:
            sections[-1][1].append(line[2:])
        else:
            sections.append((line, []))
    return sections


def summary_advice(lines):
    """{header: [its advice lines, as they are]} of the lines after the summary. The advice lines
    come after all of their section's details."""
    advice, header, details_after = {}, None, False
    for line in lines:
        if not line.startswith("  "):
            header = line
            advice[header] = []
        elif line.startswith(ADVICE):
            advice.setdefault(header, []).append(line)
        elif advice.get(header):
            details_after = True
    if details_after:
        raise AssertionError(f"a detail line after the advice: {lines}")
    return advice


def failure_of(detail):
    """(path, reason) of a detail line "<path>: <reason>"; a path holds no ": " but after its
    drive letter, and a reason holds none."""
    path, _, reason = detail.rpartition(": ")
    return path, reason


def journal_details(lines):
    """{journal path: [its indented lines]} of the details under the kept journals' line."""
    journals = {}
    current = None  # lines of documents that no journal's line stands above
    for line in lines:
        if line.startswith("  "):
            journals.setdefault(current, []).append(line[2:])
        else:
            current = line
            journals[current] = []
    return journals
