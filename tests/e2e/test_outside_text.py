"""Text that comes from outside the program is shown, never obeyed: the paths of a planted
journal's records and the names of the job's files reach the console and the log with their
control characters made visible as <XX> (their code in hexadecimal), one line per document, so
that no line break, no terminal escape sequence and no bidirectional control of theirs acts on the
console or on the log. cp850toutf8.exe under Wine, with the real command interpreter; the
documents are compared byte for byte with Python's cp858 codec."""

import unittest

import texts
from harness import ADVICE, SUMMARY, converted_line, kept_line, oracle, snapshot, windows_path
from jobs import CATALAN, Entry, JobCase, page
from journal_bytes import RECORDED_STAMP, journal_record

DECLARED = page("Declarada", *CATALAN)
# A forged summary line and a clear-screen, after line breaks: what a record's path may hold.
FORGED = "Convertits correctament 999 fitxers de codepage 850 a utf-8"
RECORDED = {
    "cp850toutf8-77.jnl": f"DOCUMENT\\x.htm\r\n{FORGED}\r\n\x1b[2J.htm",
    "cp850toutf8-78.jnl": "DOCUMENT\\y\x1b[2J\x1b]0;titol\x07.htm",
}
# Names that a Linux file can have and Wine lists as they are: the C1 control that some terminals
# take for ESC [, the C1 line break, DEL and a right-to-left override, which would show
# "bidi<RLO>mth.htm" as "bidihtm.htm" read backwards.
ODD_NAMES = ["csi\u009b2J.htm", "nel\u0085x.htm", "del\x7f.htm", "bidi\u202emth.htm"]
# A name with ESC, which no path of a document holds: the listing's line is passed over.
ESCAPE_NAME = "esc\x1b[2J.htm"


def shown(text):
    """The text as the program shows it, written out apart from the program."""
    return "".join(f"<{ord(c):02X}>" if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else
                   f"<{ord(c):04X}>" if c in "\u202e" else c for c in text)


class OutsideTextTest(JobCase):
    TREE = [Entry("DOCUMENT/a.htm", DECLARED)] + \
        [Entry(f"DOCUMENT/{name}", DECLARED) for name in ODD_NAMES] + \
        [Entry(f"DOCUMENT/{ESCAPE_NAME}", DECLARED, listed=False)]

    def plant_journals(self):
        for name, path in RECORDED.items():
            (self.job / name).write_bytes(journal_record(path, RECORDED_STAMP, DECLARED))

    def check_run(self, run):
        converted = [e for e in self.TREE if e.listed]
        # Each journal is kept and names its one document on one line, with why: the path holds
        # what no document's path holds, so it is no document of the job's.
        why = {texts.reason("kOutsideJob"), texts.reason("kMissing")}
        self.assertSummary(run, len(converted), kept=len(RECORDED))
        at = run.lines.index(kept_line(len(RECORDED)))
        told = [line for line in run.lines[at + 1 :] if not line.startswith(ADVICE)]
        self.assertEqual(len(told), 2 * len(RECORDED), run.describe())
        named = {}
        for journal, document in zip(told[::2], told[1::2]):
            line, _, reason = document.rpartition(": ")
            named[journal] = line
            self.assertIn(reason, why, run.describe())
        self.assertEqual(named, {"  " + windows_path(self.job / name):
                                 "    " + windows_path(self.job) + "\\" + shown(path)
                                 for name, path in RECORDED.items()}, run.describe())
        # The odd names are documents like any other, each shown on one line of the log (the
        # console shows one path over the other).
        if not run.console:
            for name in ODD_NAMES:
                self.assertIn(windows_path(self.job / "DOCUMENT") + "\\" + shown(name), run.lines)
        self.assertNotIn(FORGED, run.lines)
        for line in run.lines:
            self.assertFalse(any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c == "\u202e"
                                 for c in line), repr(line))
        return converted

    def check_tree(self, before, converted):
        self.assertTreeIs(before, snapshot(self.work),
                          self.expected_files({e.path: oracle(e.content) for e in converted}))

    def test_log_holds_no_control_character_of_a_record_or_a_name(self):
        for one_file in (False, True):
            with self.subTest(one_file=one_file):
                self.prepare_work()
                self.plant_journals()
                before = snapshot(self.work)
                log = self.base / "run.log" if one_file else None
                run = self.run_job(console=False, log=log)
                # Nothing but the line ends is below a blank, in the log or on standard error.
                for stream in (run.output, run.errors):
                    text = stream.decode("utf-8")
                    self.assertEqual([c for c in text if ord(c) < 0x20 and c not in "\r\n"], [])
                    self.assertNotIn("\u202e", text)
                    self.assertNotIn("\r", text.replace("\r\n", ""))
                    # One summary line; the forged one is part of the line that names its
                    # record.
                    lines = [line.rstrip("\r") for line in text.split("\n")]
                    self.assertEqual([line for line in lines if SUMMARY.fullmatch(line)],
                                     [converted_line(len(self.TREE) - 1)] if stream else [])
                self.check_tree(before, self.check_run(run))

    def test_console_shows_every_record_and_name_on_its_row_and_is_not_cleared(self):
        self.plant_journals()
        before = snapshot(self.work)
        run = self.run_job(console=True)
        # A clear-screen that reached the console would have wiped the rows above it.
        self.assertEqual(run.lines[:1], ["Localitzant fitxers..."], run.describe())
        # The console's last rows are the kept journals and their documents.
        self.check_tree(before, self.check_run(run))


if __name__ == "__main__":
    unittest.main()
