"""A run of a job stopped part way through rewriting a document: a run killed (SIGKILL to its
Wine process) as soon as the first bytes of the document change, so that the converted text lies
over the first part of the document and the original after it."""

import os
import signal
import time

from fault_case import (DECLARATION, TEXT, FaultCase, Stopwatch, end_process_group,
                        marker_environment, start_program, wait_until_gone, windows_program_pids,
                        write_documents)
from harness import oracle, windows_path
from journal_bytes import journal_records

# About 24 MiB of Catalan text, its one declaration at its very end.
LARGE = (b"<!DOCTYPE html>\r\n<html lang=\"ca\">\r\n<body>\r\n"
         + TEXT * (24 * 2**20 // len(TEXT)) + b"</body>\r\n" + DECLARATION + b"\r\n</html>\r\n")
LARGE_CONVERTED = oracle(LARGE)


class StoppedRunCase(FaultCase):
    LARGE_NAME = "DOCUMENT/gran/document gran €.htm"

    def setUp(self):
        super().setUp()
        self.large = self.job / self.LARGE_NAME

    def kill_when_changed(self, process, marker, path, head):
        """Kills the marked run's Windows process once path's first bytes are no longer head;
        whether it did."""
        deadline = time.monotonic() + 120
        pids = []
        # The process is looked for first: a look through /proc takes longer than a rewrite.
        while not pids and process.poll() is None and time.monotonic() < deadline:
            pids = windows_program_pids(marker)
        fd = os.open(path, os.O_RDONLY)
        try:
            while process.poll() is None and time.monotonic() < deadline:
                if os.pread(fd, len(head), 0) != head:
                    for pid in pids:
                        os.kill(pid, signal.SIGKILL)
                    wait_until_gone(pids)
                    return True
        finally:
            os.close(fd)
        return False

    # A kill that comes once the rewrite is over (a loaded machine can be that slow to strike)
    # shows nothing: the job is made afresh and a run stopped again, up to this many times.
    STOP_TRIES = 10

    def stop_a_run_half_way(self, documents=None, watched=None):
        """Writes the documents ({relative path: bytes}, the large one alone by default) afresh
        and has a run of the job stopped in the middle of the watched document's rewrite (the
        large one by default). Returns the watched document's bytes as the kill left them. A run
        that ends without having rewritten the document fails the test at once; one whose kill
        came only after the rewrite is tried again, and STOP_TRIES of them fail it."""
        documents = documents or {self.LARGE_NAME: LARGE}
        watched = watched or self.LARGE_NAME
        original = documents[watched]
        before = set(self.journal_files())
        late = 0
        for _ in range(self.STOP_TRIES):
            # What a try that came too late left; journals of other runs stay.
            for journal in set(self.journal_files()) - before:
                journal.unlink()
            write_documents(self.job, documents)
            environment, marker = marker_environment()
            process = start_program(self.settings(), self.cwd, environment)
            watch = Stopwatch(process)
            try:
                killed = self.kill_when_changed(process, marker, self.job / watched,
                                                original[:4096])
            finally:
                end_process_group(process)
            found = (self.job / watched).read_bytes()
            if killed and found not in (original, oracle(original)):
                if watched == self.LARGE_NAME:
                    # Still declared: a run that took it for an original would convert it again.
                    self.assertTrue(b"charset=ibm850" in found, "the declaration is gone")
                # (The journal's CRC is the program's to check: the recovery below reads it.)
                recorded = journal_records(self.job, self.temp, check_crc=False)
                self.assertTrue(recorded.get(self.windows_name(watched)) == original,
                                "the journal does not hold the original")
                return found
            if found != oracle(original):
                # Not converted, and not stopped half way: no late kill explains that.
                state = "as it was" if found == original else "neither original nor converted"
                how = ("killed once its first bytes changed" if killed
                       else "never killed: its first bytes never changed")
                shown = "".join(line for _, line in watch.lines)
                self.fail(f"the run left {watched} {state} ({how}); it showed:\n{shown}")
            late += 1
        self.fail(f"in {late} tries the kill came only once {watched} was rewritten whole")

    def windows_name(self, relative):
        return windows_path(self.job / relative).upper()

    def assertConvertedOnce(self, run, converted=1):
        self.assertSummary(run, converted)
        self.assertContent(self.large, LARGE_CONVERTED)
        self.assertEqual(self.journal_files(), [])
