"""Fault tests, the slow part (`make faults`): many runs killed at random moments, a run killed
while it puts a document back, documents of hundreds of megabytes and more, and every name the
list file could take already taken."""

import collections
import datetime
import math
import os
import random
import signal
import sys
import time
import unittest

from fault_case import (DECLARATION, ORIGINAL_TIME_NS, STAMPED_TIME_NS, TEXT, FaultCase,
                        PeakMemory, Stopwatch, WineKeeper, end_process_group, marker_environment,
                        numbers_of_window, page, start_program, summary_counts, times_of,
                        windows_program_pids, write_documents)
from harness import oracle, windows_path
from journal_bytes import JOURNAL_BATCH, journal_records, read_batch
from power_cut import power_cut_documents, run_power_cuts
from stopped_run import StoppedRunCase

ASCII_TEXT = b"<p>Only plain letters here, and digits: 0123456789.</p>\r\n"


def kill_tree(rng):
    """A few thousand documents: small and multi-page ones, ASCII-only ones (one byte shorter
    once converted), ones without the declaration, and a few of several megabytes."""
    documents = {}
    for i in range(3000):
        folder = f"DOCUMENT/f{i // 150:02d}"
        kind = rng.random()
        if kind < 0.55:
            content = page(TEXT * rng.randint(1, 25))
        elif kind < 0.75:
            content = page(ASCII_TEXT * rng.randint(1, 400))
        elif kind < 0.85:
            content = page(TEXT * rng.randint(1, 10), declaration=b"<meta>")
        else:
            content = page(TEXT * rng.randint(30, 3000))  # 4 KiB to about 400 KiB
        documents[f"{folder}/doc{i:04d}.htm"] = content
    # Most of a run's time goes to these, so that a good share of kills land in a rewrite.
    # Some of them have names outside ASCII, which the journal must keep intact.
    for i in range(16):
        body = ASCII_TEXT if i % 4 == 0 else TEXT
        name = f"gran{i:02d}.htm" if i % 3 else f"gran {i:02d} àç €αβ.htm"
        documents[f"DOCUMENT/f{i:02d}/{name}"] = page(body * rng.randint(80000, 160000))
    return documents


class KillTest(FaultCase):
    """Runs over a tree of a few thousand documents, killed (SIGKILL to the Windows program's
    own process) at random moments, run again and again killed, then run to the end. After every
    kill each document is original, converted, or recorded in a journal left in the job's root;
    after the recovery that the next run starts with, each is original or converted."""

    KILLS = int(os.environ.get("FAULT_KILLS", "100"))

    def setUp(self):
        super().setUp()
        self.rng = random.Random(int(os.environ.get("FAULT_SEED", "850")))
        self.pristine = kill_tree(self.rng)
        self.converted = {name: oracle(content) for name, content in self.pristine.items()}
        self.windows_names = {windows_path(self.job / name).upper(): name
                              for name in self.pristine}
        self.stats = collections.Counter()
        self.neither = []
        self.last_run = None

    def test_killed_at_random_moments(self):
        write_documents(self.job, self.pristine)
        state = {name: "original" for name in self.pristine}
        # A whole run first, to learn how long one takes.
        began = time.monotonic()
        self.complete_run(state)
        duration = time.monotonic() - began
        while self.stats["kills"] < self.KILLS:
            restore = {name: content for name, content in self.pristine.items()
                       if state[name] != "original"}
            write_documents(self.job, restore)
            state = {name: "original" for name in self.pristine}
            # Killed once, maybe again and again, then run to the end. A run that follows a
            # killed one has less left to do: the moment is drawn from its likely length.
            # A rewrite takes a few milliseconds even for the largest documents, so few kills
            # at random moments land in one. Some kills therefore wait until the journal holds
            # the record of a large document, and strike within the next 6 ms.
            for _ in range(3):
                if self.rng.random() < 0.3:
                    self.killed_run(state, self.rng.uniform(0, 0.006), in_a_rewrite=True)
                else:
                    self.killed_run(state, self.rng.uniform(0, duration * self.share_left(state)))
                if self.rng.random() < 0.4:
                    break
            self.complete_run(state)

        report = ", ".join(f"{key} {value}" for key, value in sorted(self.stats.items()))
        left = len(list(self.temp.glob("*.TMP")))
        print(f"\n  kill test: {report}; list files left by killed runs: {left}",
              file=sys.stderr)
        self.assertEqual(self.neither, [], "documents neither original nor converted")

    def share_left(self, state):
        """A rough share of a whole run's time that a run in this state still needs: the
        listing and the reading, and the bytes still to convert."""
        left = sum(len(self.pristine[name]) for name, found in state.items()
                   if found == "original")
        return 0.3 + 0.7 * left / sum(map(len, self.pristine.values()))

    def killed_run(self, state, delay, in_a_rewrite=False):
        environment, marker = marker_environment()
        started = time.monotonic()
        process = start_program(self.settings(), self.cwd, environment)
        watch = Stopwatch(process)
        self.stats["runs"] += 1
        try:
            # The process is looked for first, since a look through /proc takes a while.
            pids = []
            deadline = started + 60
            while not pids and process.poll() is None and time.monotonic() < deadline:
                pids = windows_program_pids(marker)
            if in_a_rewrite:
                self.wait_for_a_record(process)
                time.sleep(delay)
            else:
                time.sleep(max(0.0, started + delay - time.monotonic()))
            if process.poll() is not None:
                pids = []
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            if pids:
                process.wait(timeout=60)
        finally:
            end_process_group(process)
        if not pids:
            # The run ended before its moment came: it was a whole run.
            self.last_run = "a run that ended before its kill"
            self.stats["runs that ended before the kill"] += 1
            self.check_after(state, whole=False)
            return
        self.last_run = (f"a kill {'in a rewrite' if in_a_rewrite else 'at a random moment'}"
                         f" {delay:.3f} s in, after showing "
                         f"{[line.strip() for _, line in watch.lines[-3:]]}")
        self.stats["kills"] += 1
        if in_a_rewrite:
            self.stats["kills aimed at a rewrite"] += 1
        shown = [line for _, line in watch.lines]
        if not any(line.startswith("Convertint") for line in shown):
            self.stats["kills before the loop"] += 1
        self.check_after(state, whole=False)

    def wait_for_a_record(self, process):
        """Returns once a journal of the job holds a whole batch of more than a megabyte (its
        seal, written last, is there), or the run has ended. The batch's CRC is not taken here:
        written bit by bit in Python it takes seconds, and the run would be over."""
        while process.poll() is None:
            for journal in self.journal_files():
                try:
                    if journal.stat().st_size >= JOURNAL_BATCH + 2**20 and \
                            read_batch(journal.read_bytes()[JOURNAL_BATCH:], check_crc=False):
                        return
                except OSError:  # gone
                    pass
            time.sleep(0.0005)

    def complete_run(self, state):
        declared = sum(1 for name, found in state.items()
                       if found == "original" and b"charset=ibm850" in self.pristine[name])
        run = self.run_job()
        self.last_run = "a whole run"
        self.stats["runs"] += 1
        self.stats["whole runs"] += 1
        self.assertEqual(summary_counts(run), (declared, 0), run.describe()[-2000:])
        self.check_after(state, whole=True)

    def check_after(self, state, whole):
        """Classifies every document; a kill may leave one recorded in a journal, which a
        recovery run (the start of any run in the same TEMP) must then put right."""
        records = journal_records(self.job, self.temp)
        recorded = {self.windows_names[path] for path in records if path in self.windows_names}
        caught = []
        for name, original in self.pristine.items():
            found = (self.job / name).read_bytes()
            self.stats["documents checked"] += 1
            if found == original and state[name] == "converted" and name not in recorded:
                self.neither.append((name, "converted, then original again"))
            elif found in (original, self.converted[name]):
                state[name] = "original" if found == original else "converted"
            elif name in recorded and records[windows_path(self.job / name).upper()] == original:
                caught.append(name)
            else:
                self.neither.append((name, f"{self.describe(name, found)}, not recorded"))
                print(f"\n  neither original nor converted: {self.neither[-1]}", file=sys.stderr)
        if whole:
            self.assertEqual(recorded, set(), "a whole run left a record")
            self.assertEqual(self.journal_files(), [], "a whole run left a journal")
            self.check_times(state)
            return
        if not recorded:
            return
        self.stats["documents caught mid-rewrite"] += len(caught)
        self.stats["records left by kills"] += len(recorded)
        run = self.run_recovery()
        self.stats["runs"] += 1
        self.stats["recovery runs"] += 1
        self.assertEqual(summary_counts(run), (0, 0), run.describe())
        self.assertEqual(self.journal_files(), [], "recovery left a journal")
        for name in recorded:
            found = (self.job / name).read_bytes()
            self.stats["documents checked"] += 1
            if found in (self.pristine[name], self.converted[name]):
                state[name] = "original" if found == self.pristine[name] else "converted"
                self.stats["documents repaired from the journal" if name in caught else
                           "documents whole with a record"] += 1
            else:
                self.neither.append((name, f"{self.describe(name, found)} after the recovery"))
        self.check_times(state)

    def describe(self, name, found):
        """What a document that is neither original nor converted holds, and what was in TEMP:
        enough to tell which write was cut short."""
        original, converted = self.pristine[name], self.converted[name]
        head = next((i for i, (a, b) in enumerate(zip(found, converted)) if a != b),
                    min(len(found), len(converted)))
        tail = next((i for i, (a, b) in enumerate(zip(reversed(found), reversed(original)))
                     if a != b), min(len(found), len(original)))
        journals = {path.name: path.stat().st_size for path in self.journal_files()}
        return (f"{len(found)} bytes (original {len(original)}, converted {len(converted)}; "
                f"first {head} as converted, last {tail} as original) after {self.last_run}; "
                f"journals {journals}")

    def check_times(self, state):
        """A converted document has its stamp; an original one its own time or its stamp."""
        for name, found in state.items():
            last_write = times_of(self.job / name)[1]
            allowed = ((STAMPED_TIME_NS,) if found == "converted"
                       else (ORIGINAL_TIME_NS, STAMPED_TIME_NS))
            if last_write not in allowed:
                self.neither.append((name, f"last written at {last_write}"))


class PowerCutSearchTest(FaultCase):
    """The full search of simulated power cuts (power_cut.py): around every flush and the
    deletion of the journal and every tenth flush of a document, and at many other moments,
    each cut in the states of power_cut.STRATEGIES and two more random ones. POWER_CUT_SEED and
    POWER_CUT_CUTS change the seed and the number of other moments."""

    def test_every_document_is_whole_after_the_recovery(self):
        seed = int(os.environ.get("POWER_CUT_SEED", "850"))
        extra = int(os.environ.get("POWER_CUT_CUTS", "40"))
        rng = random.Random(seed)
        # Three batches of small pages, and a page larger than a batch's bytes on its own.
        documents = power_cut_documents(rng, 170)
        documents["DOCUMENT/gran/gran.htm"] = page(TEXT * 40000)
        figures = run_power_cuts(self, documents, extra_cuts=extra, random_states=3,
                                 flush_stride=10, seed=seed)
        print(f"\npower cuts: {figures}", file=sys.stderr)
        self.assertEqual(figures.documents_lost, 0)


class KilledWhileRepairingTest(FaultCase):
    """A real kill in the middle of a rewrite, then a real kill of the next run while it puts
    the document back: the run after that must still end with the document whole."""

    def setUp(self):
        super().setUp()
        self.document = self.job / "DOCUMENT/gran.htm"
        self.original = page(TEXT * 600_000)  # about 85 MiB, converted about 130
        self.converted = oracle(self.original)

    def kill_when(self, settings, moment, timeout=120, extra_env=None):
        """Starts a run and kills it as soon as moment() is true; False if it ended first."""
        environment, marker = marker_environment()
        process = start_program(settings, self.cwd, {**environment, **(extra_env or {})})
        Stopwatch(process)
        try:
            pids = []
            deadline = time.monotonic() + timeout
            while not pids and process.poll() is None and time.monotonic() < deadline:
                pids = windows_program_pids(marker)
            while process.poll() is None and time.monotonic() < deadline:
                if moment():
                    for pid in pids:
                        os.kill(pid, signal.SIGKILL)
                    process.wait(timeout=60)
                    return True
            return False
        finally:
            end_process_group(process)

    def head(self, size=200):
        with open(self.document, "rb") as f:
            return f.read(size)

    def test_killed_while_putting_a_document_back(self):
        recovery = self.recovery_settings()
        # A kill that comes once the rewrite, or the repair, is over (a loaded machine can be that
        # slow to strike) shows nothing, and the case is made again; a run that ends with the
        # document untouched has not rewritten it, which no late kill explains.
        attempts = 10
        for attempt in range(attempts):
            write_documents(self.job, {"DOCUMENT/gran.htm": self.original})
            for left in list(self.job.glob("*.jnl")) + list(self.temp.glob("*.jnl")):
                left.unlink()
            # Killed once the converted text has grown past the original's end.
            if not self.kill_when(self.settings(),
                                  lambda: os.stat(self.document).st_size > len(self.original)):
                self.assertEqual(self.document.read_bytes(), self.converted,
                                 "the run ended and left the document unconverted")
                continue
            if not journal_records(self.job, self.temp):
                continue
            # The next run starts by writing the original back: killed as soon as its first
            # bytes are there again.
            if self.kill_when(recovery, lambda: DECLARATION in self.head(),
                              extra_env=self.RECOVERY_ONLY):
                break
            self.assertNotEqual(self.head(), self.converted[:200],
                                "the recovery ended and left the document half written")
        else:
            self.fail(f"in {attempts} attempts no kill landed in a rewrite and then in its repair")
        found = self.document.read_bytes()
        kept = journal_records(self.job, self.temp)
        print(f"\n  killed in the repair: {len(found)} bytes, original {len(self.original)}, "
              f"converted {len(self.converted)}; journal records left: {len(kept)}",
              file=sys.stderr)
        self.assertEqual(list(kept.values()), [self.original], "the record is kept")
        run = self.run_recovery()
        self.assertEqual(summary_counts(run), (0, 0), run.describe())
        self.assertContent(self.document, self.original, self.converted)


# A run's peak resident size, whatever the size of its largest document: a large document is
# read, recorded, converted and written in pieces, and Wine itself takes some tens of MiB.
PEAK_MIB = 128


class LargeDocumentTest(FaultCase):
    """Hundreds of megabytes, and the largest document that is read at all, in bounded memory."""

    def run_with_memory(self):
        environment, marker = marker_environment()
        memory = PeakMemory(marker)
        run = self.run_job(extra_env=environment)
        memory.stop()
        print(f"\n  peak resident size of the program: {memory.peak_kib // 1024} MiB",
              file=sys.stderr)
        self.assertTrue(memory.seen)
        self.assertLessEqual(memory.peak_kib // 1024, PEAK_MIB)
        return run

    def test_300_mib_document_converts(self):
        original = page(TEXT * (300 * 2**20 // len(TEXT)))
        write_documents(self.job, {"DOCUMENT/gran.htm": original})
        run = self.run_with_memory()
        self.assertEqual(summary_counts(run), (1, 0), run.describe())
        self.assertTimes(self.job / "DOCUMENT/gran.htm", STAMPED_TIME_NS)
        self.assertContent(self.job / "DOCUMENT/gran.htm", oracle(original))
        self.assertTempHoldsOnly()

    def test_document_of_2_gib_less_one_byte_converts(self):
        # Sparse: the declaration and two letters, then zero bytes up to 2^31 - 1 bytes.
        head = DECLARATION + "àè".encode("cp858")
        document = self.job / "DOCUMENT/limit.htm"
        document.parent.mkdir(parents=True)
        with open(document, "wb") as f:
            f.write(head)
            f.truncate(2**31 - 1)
        os.utime(document, ns=(ORIGINAL_TIME_NS, ORIGINAL_TIME_NS))
        run = self.run_with_memory()
        self.assertEqual(summary_counts(run), (1, 0), run.describe())
        self.assertTimes(document, STAMPED_TIME_NS)
        new_head = oracle(head)
        self.assertEqual(os.stat(document).st_size, 2**31 - 1 - len(head) + len(new_head))
        with open(document, "rb") as f:
            self.assertEqual(f.read(len(new_head)), new_head)
            while chunk := f.read(2**26):
                self.assertEqual(chunk.count(0), len(chunk), "only zero bytes after the head")
        self.assertTempHoldsOnly()


class RunsAtOnceTest(FaultCase):
    """Three runs over the same job and TEMP, started together, round after round: no
    document converted twice or damaged, and the counts add up to the documents declared."""

    ROUNDS = 20

    def test_three_runs_at_once_round_after_round(self):
        rng = random.Random(3)
        documents = {f"DOCUMENT/d{i // 100}/doc{i:04d}.htm": page(TEXT * rng.randint(1, 40))
                     for i in range(600)}
        documents.update({f"DOCUMENT/d{i}/gran.htm": page(TEXT * 20000) for i in range(6)})
        documents["DOCUMENT/sense.htm"] = page(TEXT, declaration=b"<meta>")
        declared = len(documents) - 1
        totals = []
        for _ in range(self.ROUNDS):
            write_documents(self.job, documents)
            runs = self.run_paused_together(3)
            counts = [summary_counts(run) for run in runs]
            self.assertNotIn(None, counts, [run.describe()[-2000:] for run in runs])
            totals.append(counts)
            self.assertEqual(sum(c[0] for c in counts), declared, counts)
            self.assertEqual([c[1] for c in counts], [0, 0, 0], counts)
            for name, content in documents.items():
                self.assertWritten(self.job / name, STAMPED_TIME_NS)
                self.assertContent(self.job / name, oracle(content))
            self.assertTempHoldsOnly()
        print(f"\n  converted by each run, round by round: {[[c[0] for c in r] for r in totals]}",
              file=sys.stderr)


class ListNamesAllTakenTest(FaultCase):
    """Every name the run could draw for its list file is taken (all 32 draws of every
    millisecond around the run): it starts no listing, ends with the summary of 0, and leaves
    every file it did not make as it was."""

    def test_all_names_taken(self):
        # The names follow the millisecond at which the run draws them: every name of every
        # millisecond of a window that begins once the names are made is taken, and the run is
        # started inside it and must end inside it too. Making 32 names a millisecond can take
        # longer than the window lasts: then the window is set further ahead and made again.
        # Names made for an earlier window stay taken.
        original = page(TEXT)
        taken = set()
        lead, span = 5, 10  # seconds
        for _ in range(5):
            write_documents(self.job, {"DOCUMENT/u.htm": original})
            before = datetime.datetime.now()
            window = numbers_of_window(-lead, lead + span, 32)
            after = datetime.datetime.now()
            start = after + datetime.timedelta(seconds=lead)
            end = before + datetime.timedelta(seconds=lead + span)
            for number in {number for numbers in window.values() for number in numbers} - taken:
                (self.temp / f"{number}.TMP").write_bytes(b"")
                taken.add(number)
            made = datetime.datetime.now()
            if made >= start:
                lead = math.ceil(2 * (made - before).total_seconds())
                continue
            time.sleep((start - made).total_seconds())
            run = self.run_job()
            if datetime.datetime.now() <= end:
                break
        else:
            self.fail("in 5 tries no run started and ended inside a window of taken names")
        self.assertEqual(summary_counts(run), (0, 0), run.describe())
        self.assertContent(self.job / "DOCUMENT/u.htm", original)
        left = os.listdir(self.temp)
        self.assertEqual(len(left), len(taken), "files made or removed in TEMP")
        self.assertEqual(sum(os.stat(self.temp / name).st_size for name in left), 0)


KEEPER = None


def setUpModule():
    # Without a Windows process alive, Wine's server and services start anew for every run.
    global KEEPER
    KEEPER = WineKeeper()


def tearDownModule():
    KEEPER.stop()


class LargeStoppedRunTest(StoppedRunCase):
    """Small documents, then one of 2 GiB - 2 MiB (sparse, its declaration at its start): the
    large one makes a batch of its own, and a run stopped in the middle of its rewrite leaves a
    journal that every later run reads and settles, however large."""

    def test_a_stopped_rewrite_of_almost_2_gib_is_settled(self):
        small = {f"DOCUMENT/a/petit{i}.htm": page(TEXT) for i in range(5)}
        head = DECLARATION + "àè".encode("cp858")
        size = 2**31 - 2 * 2**20
        large = self.job / "DOCUMENT/z/enorme.htm"
        large.parent.mkdir(parents=True)
        with open(large, "wb") as f:
            f.write(head)
            f.truncate(size)
        write_documents(self.job, small)
        environment, marker = marker_environment()
        process = start_program(self.settings(), self.cwd, environment)
        Stopwatch(process)
        try:
            killed = self.kill_when_changed(process, marker, large, head)
        finally:
            end_process_group(process)
        if not killed:
            with open(large, "rb") as f:
                state = "rewritten" if f.read(len(oracle(head))) == oracle(head) else "as it was"
            self.fail(f"the run ended before it was stopped, its document {state}")
        self.assertTrue(self.journal_files(), "the stopped run left no journal")
        run = self.run_job()
        self.assertEqual(summary_counts(run), (1, 0), run.describe())
        new_head = oracle(head)
        self.assertEqual(os.stat(large).st_size, size - len(head) + len(new_head))
        with open(large, "rb") as f:
            self.assertEqual(f.read(len(new_head)), new_head)
            while chunk := f.read(2**26):
                self.assertEqual(chunk.count(0), len(chunk), "only zero bytes after the head")
        for name, content in small.items():
            self.assertContent(self.job / name, oracle(content))
        self.assertEqual(self.journal_files(), [])



if __name__ == "__main__":
    unittest.main()
