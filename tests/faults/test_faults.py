"""Fault tests, the fast part: cp850toutf8.exe under Wine on job trees that run out of space, are
held by other programs, change under the run, hold huge or odd documents, come with bad settings,
or are converted by two runs at once. Every document must end exactly as it was or exactly
converted (Python's cp858 codec is the oracle), and the summary must tell the truth."""

import ctypes
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
from pathlib import PureWindowsPath

import texts
from fault_case import (DECLARATION, FAULT_HELPER, ORIGINAL_TIME_NS, STAMPED_TIME_NS, TEXT,
                        FaultCase, Holder, Pause, PeakMemory, Stopwatch, WineKeeper,
                        end_process_group, file_time, marker_environment, numbers_of_window, page,
                        start_program, summary_counts, wait_until_gone, windows_program_pids,
                        write_documents)
from harness import (ADVICE, LISTING_NOT_MADE, WINE_RUN, converted_line, failed_line, oracle,
                     snapshot, windows_path)
from journal_bytes import journal_record, journal_records
from power_cut import power_cut_documents, run_power_cuts

# The stamp of STAMPED_TIME_NS, as a journal record holds it.
STAMP = file_time(STAMPED_TIME_NS)

# The error a rename gets from the sharing of another program's open handle.
ERROR_SHARING_VIOLATION = 32


class DiskFullTest(FaultCase):
    """A write that runs out of room: the document gets its original bytes and length back and
    keeps its time stamp, the failure line counts it, and the next document is converted."""

    def test_file_size_limit_reached_while_writing(self):
        # Wine writes from the program's own process, so a file-size limit on it makes the write
        # fail part way (with the signal ignored) as a full disk would.
        grows = page(TEXT * 1500)  # converted, half as long again: past the limit
        small = page(TEXT)
        too_big = page(TEXT * 3000)  # its journal record alone passes the limit
        limit = len(grows) + 16384
        self.assertGreater(len(oracle(grows)), limit)
        self.assertGreater(len(too_big), limit)
        documents = {"DOCUMENT/a-creix.htm": grows, "DOCUMENT/b-petit.htm": small,
                     "DOCUMENT/c-gran.htm": too_big}
        write_documents(self.job, documents)

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        # The limit must not reach Wine's server: it would keep it when it saves the registry.
        keeper = WineKeeper()
        self.addCleanup(keeper.stop)
        run = self.run_job(preexec_fn=limited)
        self.assertCounts(run, 1, 2)
        for name in documents:
            self.assertTimes(self.job / name, STAMPED_TIME_NS)
        self.assertJobIs(documents, {"DOCUMENT/b-petit.htm": oracle(small)})
        self.assertTempHoldsOnly()

    def test_file_system_full_while_writing(self):
        full = self.base / "full"
        full.mkdir()
        try:
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs",
                                      str(full)], capture_output=True, text=True)
        except FileNotFoundError as error:
            self.skipTest(f"cannot mount a small file system here: {error}")
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a small file system here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(full)], check=False)
        grows = page(TEXT * 2000)
        small = page(TEXT)  # grows within the page it already has
        documents = {"DOCUMENT/a-creix.htm": grows, "DOCUMENT/b-petit.htm": small}
        for temp_on_full_disk in (False, True):
            with self.subTest(temp_on_full_disk=temp_on_full_disk):
                job = full / "job"
                shutil.rmtree(job, ignore_errors=True)
                (full / "ple").unlink(missing_ok=True)
                temp = full / "temp" if temp_on_full_disk else self.temp
                temp.mkdir(exist_ok=True)
                write_documents(job, documents)
                # Leave four pages: room for the list file and a small journal record, not for
                # the larger document nor for its record.
                room = os.statvfs(full)
                (full / "ple").write_bytes(b"\0" * (room.f_bavail * room.f_frsize - 4 * 4096))
                run = self.run_job(settings=self.settings(
                    JOBROOT=windows_path(job, trailing_separator=True), TEMP=windows_path(temp)))
                self.assertCounts(run, 1, 1)
                for name in documents:
                    self.assertTimes(job / name, STAMPED_TIME_NS)
                self.assertContent(job / "DOCUMENT/a-creix.htm", grows)
                self.assertContent(job / "DOCUMENT/b-petit.htm", oracle(small))
                self.assertEqual(sorted(os.listdir(temp)), [])

    def assertJobIs(self, documents, changed):
        for name, content in documents.items():
            with self.subTest(document=name):
                self.assertContent(self.job / name, changed.get(name, content))


class HeldDocumentTest(FaultCase):
    """A document that another Windows program holds open is never rewritten; whether it is
    counted as not converted, and whether its times are set, depends on how it is shared."""

    # sharing of the holder -> (failure count, times afterwards)
    CASES = {
        # Nothing can open it, even after the opens were tried again for a while: it cannot be
        # read, may hold the declaration, and is told as not converted; its times stay.
        "none": (1, ORIGINAL_TIME_NS),
        # It can be read, but not written: counted as not converted; its times stay.
        "read": (1, ORIGINAL_TIME_NS),
        # It can be read and its times set through a handle that shares with the holder.
        "readwrite": (1, STAMPED_TIME_NS),
    }

    def test_held_document_is_untouched(self):
        held, other = page(TEXT), page(TEXT * 2)
        for sharing, (failed, time_ns) in self.CASES.items():
            with self.subTest(sharing=sharing):
                documents = {"DOCUMENT/agafat.htm": held, "DOCUMENT/lliure.htm": other}
                write_documents(self.job, documents)
                holder = Holder(self.job / "DOCUMENT/agafat.htm", sharing)
                try:
                    self.assertEqual(holder.answer, "held")
                    run = self.run_job()
                finally:
                    holder.release()
                self.assertCounts(run, 1, failed)
                self.assertWritten(self.job / "DOCUMENT/agafat.htm", time_ns)
                self.assertContent(self.job / "DOCUMENT/agafat.htm", held)
                self.assertContent(self.job / "DOCUMENT/lliure.htm", oracle(other))
                self.assertTempHoldsOnly()

    def test_document_held_for_a_moment_is_converted(self):
        # As a virus scanner or the search indexer does right after a file is written: held
        # without sharing when the run reaches it, and let go half a second later.
        held, other = page(TEXT), page(TEXT * 2)
        write_documents(self.job, {"DOCUMENT/agafat.htm": held, "DOCUMENT/lliure.htm": other})
        holders = []

        def hold_then_let_go():
            holder = Holder(self.job / "DOCUMENT/agafat.htm", "none")
            holders.append(holder)
            self.assertEqual(holder.answer, "held")
            threading.Timer(0.5, holder.release).start()

        run = self.run_paused(hold_then_let_go)
        for holder in holders:
            holder.process.wait(timeout=60)
        self.assertCounts(run, 2)
        self.assertTimes(self.job / "DOCUMENT/agafat.htm", STAMPED_TIME_NS)
        self.assertContent(self.job / "DOCUMENT/agafat.htm", oracle(held))


def swap_for_link(folder, moved_to, target):
    """Puts a link to target in folder's place, at once, and moves the folder to moved_to: a run
    finds either, never neither (a document opened in between would seem to have vanished, and a
    vanished document is passed over)."""
    link = folder.with_name(folder.name + ".enllaç")
    link.symlink_to(target, target_is_directory=True)
    libc = ctypes.CDLL(None, use_errno=True)
    rename_exchange = 2  # renameat2's RENAME_EXCHANGE
    at_cwd = -100
    if libc.renameat2(at_cwd, os.fsencode(link), at_cwd, os.fsencode(folder), rename_exchange):
        error = ctypes.get_errno()
        link.unlink()
        raise unittest.SkipTest(f"this file system cannot swap two names at once: "
                                f"{os.strerror(error)}")
    link.rename(moved_to)


class TreeChangesUnderTheRunTest(FaultCase):
    """Between the listing and each document's turn, documents vanish, turn into directories or
    become read-only: none is created, written or counted as converted; the run goes on."""

    def test_changes_between_listing_and_loop(self):
        doc = page(TEXT)
        documents = {
            "DOCUMENT/1-esborrat.htm": doc,
            "DOCUMENT/2-ara-carpeta.htm": doc,
            "DOCUMENT/3-nomes-lectura.htm": doc,
            "DOCUMENT/4-nomes-lectura-sense.htm": page(TEXT, declaration=b"<meta>"),
            "DOCUMENT/5-carpeta.htm/dins.htm": doc,
            "DOCUMENT/6-normal.htm": doc,
        }
        write_documents(self.job, documents)
        folder = self.job / "DOCUMENT/2-ara-carpeta.htm"
        read_only = [self.job / "DOCUMENT/3-nomes-lectura.htm",
                     self.job / "DOCUMENT/4-nomes-lectura-sense.htm"]

        def change():
            (self.job / "DOCUMENT/1-esborrat.htm").unlink()
            folder.unlink()
            folder.mkdir()
            for path in read_only:
                path.chmod(0o444)  # Wine shows it with the read-only attribute
            write_documents(self.job, {"DOCUMENT/7-nou.htm": doc})  # not listed: left alone

        pause = Pause(self.base)
        joined = pause.during(change)
        run = self.run_job(settings=self.settings(COMSPEC=windows_path(FAULT_HELPER)),
                           extra_env=pause.environment())
        joined()
        self.assertCounts(run, 2, 1)
        self.assertFalse((self.job / "DOCUMENT/1-esborrat.htm").exists())
        self.assertTrue(folder.is_dir())
        self.assertEqual(list(folder.iterdir()), [])
        for path in read_only:  # a read-only file's last-write time stays as it is
            self.assertWritten(path, ORIGINAL_TIME_NS)
        for name in ("3-nomes-lectura.htm", "4-nomes-lectura-sense.htm", "7-nou.htm"):
            self.assertContent(self.job / "DOCUMENT" / name,
                               documents.get(f"DOCUMENT/{name}", doc))
        for name in ("5-carpeta.htm/dins.htm", "6-normal.htm"):
            self.assertContent(self.job / "DOCUMENT" / name, oracle(doc))
        self.assertTempHoldsOnly()

    # Documents with names long enough that the run's log fills a pipe some hundreds of lines on.
    LONG_NAMES = [f"document {i:04d} amb un nom prou llarg per omplir la canonada.htm"
                  for i in range(2000)]

    def run_stopped_inside(self, change):
        """Runs the job without a console, its log going to a pipe that the test stops reading
        after the hundredth line: the run then waits on the full pipe (64 KiB, some hundreds of
        lines later), inside the folder of the 2000 documents it was taking, while change() changes
        the tree. Returns the log's lines, the run ended."""
        process = start_program(self.settings(), self.cwd)
        lines = []
        try:
            stream = process.stdout
            while len(lines) < 100:
                line = stream.readline()
                self.assertTrue(line, "the run ended before its hundredth line")
                lines.append(line)
            change()
            lines += stream.readlines()
            process.wait(timeout=120)
        finally:
            end_process_group(process)
            process.stdout.close()
        return [line.decode("utf-8").rstrip("\r\n") for line in lines]

    def told(self, text):
        """{path: reason} of the documents told under the summary."""
        failures = {}
        for line in text:
            if line.startswith("  ") and not line.startswith(ADVICE):
                path, _, reason = line[2:].rpartition(": ")
                failures[path] = reason
        return failures

    def rename(self, source, target):
        """Has a Windows program of the prefix rename source to target: "renamed", or "refused"
        and the error."""
        answer = subprocess.run([str(WINE_RUN), str(FAULT_HELPER), "--rename", windows_path(source),
                                 windows_path(target)], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=300)
        return answer.stdout.strip()

    def test_a_folder_swapped_for_a_link_leading_out_between_two_of_its_documents(self):
        # Once the run is well into the folder, the folder is swapped for a link to a folder
        # outside the job that holds files of the same names. What the run opens after that lies
        # outside the job, whatever it found of the folder before, and is not written, not even
        # its times. The files outside are read-only but for a few that another program holds,
        # sharing reading and writing: the run can write neither kind, and tells and stamps them
        # by a handle of its own, which must find them outside too.
        names = self.LONG_NAMES
        count = len(names)
        doc = page(TEXT)
        write_documents(self.job, {f"DOCUMENT/sub/{name}": doc for name in names})
        outside = self.work / "fora/altres"
        write_documents(outside, {name: doc for name in names})
        held_names = names[::400]
        for name in names:
            if name not in held_names:
                (outside / name).chmod(0o444)
        holders = []
        self.addCleanup(lambda: [holder.release() for holder in holders])
        for name in held_names:
            holders.append(Holder(outside / name, "readwrite"))
            self.assertEqual(holders[-1].answer, "held")
        text = self.run_stopped_inside(lambda: swap_for_link(
            self.job / "DOCUMENT/sub", self.job / "DOCUMENT/abans", outside))
        # Not a byte written outside the job, and each document of the job either converted
        # before the swap or left as it was.
        for name in names:
            self.assertContent(outside / name, doc)
            self.assertWritten(outside / name, ORIGINAL_TIME_NS)
            self.assertContent(self.job / "DOCUMENT/abans" / name, doc, oracle(doc))
        failures = self.told(text)
        self.assertTrue(failures, "the folder was swapped only after the run")
        for path, reason in failures.items():
            self.assertEqual(reason, texts.reason("kOutsideJob"), path)
        converted = sum((self.job / "DOCUMENT/abans" / name).read_bytes() == oracle(doc)
                        for name in names)
        self.assertIn(converted_line(converted), text)
        self.assertIn(failed_line(count - converted), text)

    def test_a_folder_cannot_be_renamed_while_the_run_is_inside_it(self):
        # While the run is inside DOCUMENT/a/b/sub, no Windows program can rename it or any folder
        # above it; the folders beside them it does not hold. Linux renames what it likes: the
        # folder is then moved out of the job, and what the run opens in it from then on lies
        # outside the job and is not written, not even its times (under Wine a relative open
        # follows the moved folder; the final path of each document's handle tells where it went).
        names = self.LONG_NAMES
        doc = page(TEXT)
        documents = {f"DOCUMENT/a/b/sub/{name}": doc for name in names}
        beside = {"DOCUMENT/a/germana/g.htm": doc, "DOCUMENT/c/c.htm": doc}
        write_documents(self.job, {**documents, **beside})
        document_folder = self.job / "DOCUMENT"
        sub = document_folder / "a/b/sub"
        moved = self.work / "fora/moguda"
        answers = {}

        def change():
            for folder in (sub, sub.parent, sub.parent.parent, document_folder,
                           document_folder / "a/germana", document_folder / "c"):
                answer = self.rename(folder, folder.with_name(folder.name + "-nou"))
                if answer == "renamed":
                    self.assertEqual(self.rename(folder.with_name(folder.name + "-nou"), folder),
                                     "renamed")
                answers[folder.relative_to(self.job).as_posix()] = answer
            sub.rename(moved)

        text = self.run_stopped_inside(change)
        refused = f"refused {ERROR_SHARING_VIOLATION}"
        self.assertEqual(answers, {"DOCUMENT/a/b/sub": refused, "DOCUMENT/a/b": refused,
                                   "DOCUMENT/a": refused, "DOCUMENT": refused,
                                   "DOCUMENT/a/germana": "renamed", "DOCUMENT/c": "renamed"})
        failures = self.told(text)
        told = {PureWindowsPath(path).name for path in failures}
        self.assertTrue(told, "the folder was moved only after the run had left it")
        for path, reason in failures.items():
            self.assertEqual(reason, texts.reason("kOutsideJob"), path)
        converted = 0
        for name in names:
            if name in told:
                # Opened after the move, outside the job: untouched.
                self.assertContent(moved / name, doc)
                self.assertWritten(moved / name, ORIGINAL_TIME_NS)
            else:
                self.assertContent(moved / name, oracle(doc))
                converted += 1
        for name in beside:
            self.assertContent(self.job / name, oracle(doc))
        self.assertIn(converted_line(converted + len(beside)), text)
        self.assertIn(failed_line(len(told)), text)

    def test_a_document_replaced_by_a_link_leading_out_is_not_written(self):
        # Between the listing and the loop, or while the run holds the document's folder, two
        # documents are replaced by symbolic links to one file outside the job that declares code
        # page 850. Wine opens a Linux link as what it leads to whatever it is asked, and shows no
        # reparse point by the handle; the file outside is written neither way, not even its
        # times. The first link the run meets is told; the second leads to the file met before,
        # told already, and is passed over, untold and unstamped.
        doc = page(TEXT)
        outside = self.work / "fora/enllacat.htm"

        def replace(path):
            path.unlink()
            path.symlink_to(outside)

        for when in ("before the loop", "while its folder is held"):
            with self.subTest(when=when):
                shutil.rmtree(self.job / "DOCUMENT", ignore_errors=True)
                write_documents(self.work / "fora", {"enllacat.htm": doc})
                if when == "before the loop":
                    documents = {"DOCUMENT/carpeta/u.htm": doc, "DOCUMENT/carpeta/dos.htm": doc,
                                 "DOCUMENT/tres.htm": doc}
                    replaced = [self.job / "DOCUMENT/carpeta/dos.htm",
                                self.job / "DOCUMENT/tres.htm"]
                    write_documents(self.job, documents)
                    run = self.run_paused(lambda: [replace(path) for path in replaced])
                    text, converted = run.lines, 1
                else:
                    documents = {f"DOCUMENT/sub/{name}": doc for name in self.LONG_NAMES}
                    replaced = [self.job / "DOCUMENT/sub" / self.LONG_NAMES[i]
                                for i in (1500, 1999)]
                    write_documents(self.job, documents)
                    text = self.run_stopped_inside(lambda: [replace(path) for path in replaced])
                    converted = len(documents) - len(replaced)
                self.assertContent(outside, doc)
                self.assertWritten(outside, ORIGINAL_TIME_NS)
                replaced_paths = {windows_path(path.parent) + "\\" + path.name
                                  for path in replaced}
                failures = self.told(text)
                self.assertEqual(len(failures), 1, failures)
                self.assertLessEqual(set(failures), replaced_paths)
                self.assertEqual(set(failures.values()), {texts.reason("kOutsideJob")})
                self.assertIn(converted_line(converted), text)
                self.assertIn(failed_line(1), text)
                for name in documents:
                    if self.job / name not in replaced:
                        self.assertContent(self.job / name, oracle(doc))


class LargeDocumentTest(FaultCase):
    """Documents of 2 GiB and more (sparse here) are neither read nor written, but counted as
    not converted; the program's memory stays small."""

    def test_documents_of_2_gib_and_more(self):
        sizes = {"DOCUMENT/dos-gib.htm": 2**31, "DOCUMENT/quatre-gib-i-cinc.htm": 2**32 + 5}
        for name, size in sizes.items():
            path = self.job / name
            path.parent.mkdir(parents=True, exist_ok=True)
            with open(path, "wb") as f:
                f.write(DECLARATION + "àè €".encode("cp858"))
                f.truncate(size)
            os.utime(path, ns=(ORIGINAL_TIME_NS, ORIGINAL_TIME_NS))
        write_documents(self.job, {"DOCUMENT/petit.htm": page(TEXT)})
        blocks = {name: os.stat(self.job / name).st_blocks for name in sizes}
        head = {name: (self.job / name).open("rb").read(4096) for name in sizes}

        environment, marker = marker_environment()
        memory = PeakMemory(marker)
        run = self.run_job(extra_env=environment)
        memory.stop()
        self.assertCounts(run, 1, 2)
        self.assertTrue(memory.seen, "the program's process was not found")
        self.assertLess(memory.peak_kib, 64 * 1024, "peak resident size in KiB")
        for name, size in sizes.items():
            path = self.job / name
            self.assertTimes(path, STAMPED_TIME_NS)
            info = os.stat(path)
            # Not a byte written: a write would have filled part of the hole.
            self.assertEqual((info.st_size, info.st_blocks), (size, blocks[name]), name)
            self.assertEqual(path.open("rb").read(4096), head[name], name)
        self.assertTempHoldsOnly()


class KilledRunTest(FaultCase):
    """A run killed while it rewrites a document leaves it recorded in its journal in the job's
    root, and the next run puts it back before it does anything else."""


    def test_killed_half_way_through_a_rewrite(self):
        original = page(TEXT * 300000)  # about 43 MB, converted about 67
        converted = oracle(original)
        # The journal keeps the path in UTF-16: a name outside ASCII must come back intact.
        document = self.job / "DOCUMENT/camí/gran €αβ.htm"
        # A kill that lands once the rewrite is done (a loaded machine can be that slow to
        # strike) proves nothing: the job is made afresh and the run tried again. A run that
        # leaves the document as it was has not rewritten it, which no late kill explains.
        tries = 10
        for _ in range(tries):
            for left in list(self.job.glob("*.jnl")) + list(self.temp.iterdir()):
                left.unlink()
            write_documents(self.job, {document.relative_to(self.job): original})
            killed, found = self.kill_during_the_rewrite(document, len(original))
            if found not in (original, converted):
                break
            self.assertTrue(found == converted,
                            f"the run left the document as it was (killed: {killed})")
        else:
            self.fail(f"in {tries} tries the kill came only once the document was rewritten whole")
        self.assertEqual(journal_records(self.job, self.temp), {windows_path(document).upper(): original})

        # The next run puts the original back before it lists anything, then converts it.
        def recovered():
            self.assertWritten(document, STAMPED_TIME_NS)
            self.assertContent(document, original)
            self.assertEqual(journal_records(self.job, self.temp), {})

        self.assertCounts(self.run_paused(recovered), 1)
        self.assertTimes(document, STAMPED_TIME_NS)
        self.assertContent(document, converted)
        # The killed run's list file stays, as a run cut short leaves it; its journal is gone.
        self.assertEqual(self.journal_files(), [])

    def kill_during_the_rewrite(self, document, original_size):
        """Starts a run and kills it once the document has grown past its original size, the
        rewrite under way; whether it was killed, and the document as the kill left it."""
        environment, marker = marker_environment()
        process = start_program(self.settings(), self.cwd, environment)
        Stopwatch(process)
        killed = False
        pids = []
        try:
            # The process is looked for first: a look through /proc takes longer than a rewrite.
            deadline = time.monotonic() + 120
            while not pids and process.poll() is None and time.monotonic() < deadline:
                pids = windows_program_pids(marker)
            # Once the converted text has grown past the original's end, the rewrite is under
            # way and not yet done.
            while not killed and process.poll() is None and time.monotonic() < deadline:
                if os.stat(document).st_size > original_size:
                    for pid in pids:
                        os.kill(pid, signal.SIGKILL)
                        killed = True
        finally:
            end_process_group(process)
        # Read only once the killed process has ended: its last write may still be under way.
        wait_until_gone(pids)
        return killed, document.read_bytes()

    def test_killed_while_putting_a_document_back(self):
        # A run killed while it writes the original back over the converted text (a failed write
        # being undone, or a repair of the next run) leaves the original's first bytes over the
        # converted text: the record is still in its journal, and the next run must finish the
        # repair.
        non_ascii = page(TEXT * 50)
        ascii = page(b"<p>plain</p>\r\n" * 400)
        cases = {
            "original over the first half": (non_ascii, len(non_ascii) // 2),
            "original written, not yet cut": (non_ascii, len(non_ascii)),
            "ASCII original over the first half": (ascii, len(ascii) // 2),
        }
        for number, (name, (original, written)) in enumerate(cases.items(), start=1):
            with self.subTest(case=name):
                converted = oracle(original)
                document = self.job / "DOCUMENT" / f"doc{number}.htm"
                write_documents(self.job, {document.relative_to(self.job): original[:written]
                                           + converted[written:]})
                journal = self.job / f"cp850toutf8-{number}.jnl"
                journal.write_bytes(journal_record(f"DOCUMENT\\doc{number}.htm", STAMP, original))

                def recovered():
                    self.assertFalse(journal.exists())
                    self.assertContent(document, original)

                self.assertCounts(self.run_paused(recovered), 1)
                self.assertContent(document, converted)


class PowerCutTest(FaultCase):
    """Simulated power cuts on a recorded run of 90 documents, 72 of them in two batches (see
    power_cut.py): around each flush and the deletion of the journal, at the end and at four
    other moments, with nothing, everything or a random choice of the unflushed pages of the
    documents and of the journal on the disk. The full search is in slow_faults."""

    def test_every_document_is_whole_after_the_recovery(self):
        documents = power_cut_documents(random.Random(858), 90)
        figures = run_power_cuts(self, documents, extra_cuts=4, random_states=1,
                                 flush_stride=0, seed=858)
        print(f"\npower cuts: {figures}", file=sys.stderr)
        self.assertEqual(figures.documents_lost, 0)


class SettingsTest(FaultCase):
    """Bad or odd settings: each run ends with a true summary and exit code 0, leaves no file
    behind, and converts nothing outside the job root."""

    def check(self, settings, converted, extra_env=None, temp=None, removed=(), listing=None):
        """Runs with the settings; `converted` is how many of the job's documents it must
        convert (all or none), and `listing` what it must tell of its listing. Nothing outside
        the job may change."""
        documents = {"DOCUMENT/u.htm": page(TEXT), "DOCUMENT/sub/dos.htm": page(TEXT * 2),
                     "DOCUMENT/sense.htm": page(TEXT, declaration=b"<meta>")}
        write_documents(self.job, documents)
        before = snapshot(self.work)
        env = dict(extra_env or {})
        for name in removed:
            env["E2E_UNSET_" + name] = "1"
        run = self.run_job(settings=settings, extra_env=env)
        self.assertCounts(run, converted, listing=listing)
        expected = {}
        if converted:
            folder = self.job.relative_to(self.work).as_posix()
            expected = {f"{folder}/{name}": oracle(content) for name, content in documents.items()}
        self.assertTreeIs(before, snapshot(self.work), expected)

    def test_temp(self):
        a_file = self.work / "un-fitxer"
        missing = self.work / "no-hi-es"
        cases = {
            "a file": (windows_path(a_file), 0),
            "a folder that does not exist": (windows_path(missing), 0),
            "with a trailing backslash": (windows_path(self.temp) + "\\", 2),
        }
        for name, (value, converted) in cases.items():
            with self.subTest(temp=name):
                a_file.write_bytes("no sóc una carpeta".encode())
                self.check(self.settings(TEMP=value), converted,
                           listing=None if converted else LISTING_NOT_MADE)

    def test_temp_not_writable(self):
        locked = self.work / "tancat"
        locked.mkdir()
        try:
            made = subprocess.run(["chattr", "+i", str(locked)], capture_output=True, text=True)
        except FileNotFoundError as error:
            self.skipTest(f"cannot make a folder that root cannot write to: {error}")
        if made.returncode != 0:
            self.skipTest(f"cannot make a folder that root cannot write to: {made.stderr}")
        self.addCleanup(subprocess.run, ["chattr", "-i", str(locked)], check=False)
        self.check(self.settings(TEMP=windows_path(locked)), 0, listing=LISTING_NOT_MADE)

    def test_temp_missing_or_empty_uses_the_root_of_the_current_drive(self):
        # The list file and the journal go to the root of the current drive (Z:, Linux's root
        # directory, here), and are removed again.
        def own_files():
            return {name for name in os.listdir("/")
                    if name.endswith(".TMP") or name.startswith("cp850toutf8-")}

        for name, removed, value in (("missing", ("TEMP",), None), ("empty", (), "")):
            with self.subTest(temp=name):
                settings = self.settings()
                if value is None:
                    del settings["TEMP"]
                else:
                    settings["TEMP"] = value
                there = own_files()
                self.check(settings, 2, removed=removed)
                self.assertEqual(own_files() - there, set())

    def test_comspec(self):
        text_file = self.work / "no-es-un-programa.exe"
        cases = {
            "missing": None,
            "empty": "",
            "a text file": windows_path(text_file),
            "a folder": windows_path(self.cwd),
            "a path that does not exist": windows_path(self.work / "cmd.exe"),
        }
        for name, value in cases.items():
            with self.subTest(comspec=name):
                text_file.write_bytes(b"MZ? no")
                settings = self.settings(COMSPEC=value or "")
                if value is None:
                    del settings["COMSPEC"]
                self.check(settings, 0, removed=("COMSPEC",) if value is None else (),
                           listing=LISTING_NOT_MADE)
        # A program that is no interpreter lists nothing and ends with 1 (its usage), as DIR
        # does when it finds nothing; the job's document folder holds documents: told.
        with self.subTest(comspec="a program that is no interpreter"):
            self.check(self.settings(COMSPEC=r"C:\windows\system32\hostname.exe"), 0,
                       listing=LISTING_NOT_MADE)

    def test_jobroot(self):
        job = windows_path(self.job, trailing_separator=True)
        a_file = self.work / "un-fitxer"
        elsewhere = windows_path(self.work / "fora", trailing_separator=True)
        # A folder literally named like the variable, so that only expansion could find more.
        write_documents(self.work / "%FAULT_ELSEWHERE%", {"DOCUMENT/x.htm": page(TEXT)})
        # name -> (value, documents converted, what is told of the listing, environment)
        cases = {
            "missing": (None, 0, LISTING_NOT_MADE, {}),
            "empty": ("", 0, LISTING_NOT_MADE, {}),
            "without its trailing separator": (job.rstrip("\\"), 2, None, {}),
            "with a slash for its separator": (job.rstrip("\\") + "/", 2, None, {}),
            "with a doubled separator": (job + "\\", 2, None, {}),
            # No document folder below a file: no listing, and told.
            "a file": (windows_path(a_file, trailing_separator=True), 0, LISTING_NOT_MADE, {}),
            "holding a double quote": (f'{elsewhere}" "{job}', 0, LISTING_NOT_MADE, {}),
            "holding a set variable between percent signs": (
                windows_path(self.work) + "\\%FAULT_ELSEWHERE%\\", 0, LISTING_NOT_MADE,
                {"E2E_SET_FAULT_ELSEWHERE": "fora"}),
        }
        for name, (value, converted, listing, env) in cases.items():
            with self.subTest(jobroot=name):
                a_file.write_bytes(b"no soc una carpeta")
                settings = self.settings(JOBROOT=value or "")
                if value is None:
                    del settings["JOBROOT"]
                self.check(settings, converted, extra_env=env,
                           removed=("JOBROOT",) if value is None else (), listing=listing)

    def test_jobroot_with_one_percent_sign_is_an_ordinary_path(self):
        job = self.work / "feina al 100%"
        self.job.rename(job)
        self.job = job
        self.check(self.settings(JOBROOT=windows_path(job, trailing_separator=True)), 2)


class ListNameTakenTest(FaultCase):
    """The list file's first name is taken: the run draws another and never touches the file
    that holds the name. The name depends on the time of day, so the first name of every
    millisecond around the run is taken beforehand."""

    def test_first_draw_taken(self):
        window = numbers_of_window(1, 30, 2)
        taken = {numbers[0] for numbers in window.values()}
        seconds = {numbers[1] for numbers in window.values()} - taken
        for number in taken:
            (self.temp / f"{number}.TMP").write_bytes(b"not the run's own")
        documents = {"DOCUMENT/u.htm": page(TEXT)}
        write_documents(self.job, documents)
        used = []

        def look():
            used.extend(name for name in os.listdir(self.temp)
                        if name.endswith(".TMP") and int(name[:-4]) not in taken)

        pause = Pause(self.base)
        joined = pause.during(look)
        run = self.run_job(settings=self.settings(COMSPEC=windows_path(FAULT_HELPER)),
                           extra_env=pause.environment())
        joined()
        self.assertCounts(run, 1)
        self.assertEqual(len(used), 1, used)
        self.assertIn(int(used[0][:-4]), seconds, "not a second draw of the prepared window")
        self.assertContent(self.job / "DOCUMENT/u.htm", oracle(documents["DOCUMENT/u.htm"]))
        left = os.listdir(self.temp)
        self.assertEqual(sorted(left), sorted(f"{number}.TMP" for number in taken))
        for name in left:
            self.assertContent(self.temp / name, b"not the run's own")


class TwoRunsAtOnceTest(FaultCase):
    """Two runs over the same job and the same TEMP, started together: every document is
    converted exactly once, and the two counts add up."""

    def test_two_runs_at_once(self):
        rng = random.Random(7)
        documents = {f"DOCUMENT/d{i // 100}/doc{i:04d}.htm": page(TEXT * rng.randint(1, 30))
                     for i in range(800)}
        documents.update({f"DOCUMENT/sense{i}.htm": page(TEXT, declaration=b"<meta>")
                          for i in range(20)})
        write_documents(self.job, documents)
        runs = self.run_paused_together(2)
        # The pauses line the two loops up on the same list: one run may trail the other all
        # the way, finding each document held or converted, or they may take turns.
        counts = [summary_counts(run) for run in runs]
        self.assertNotIn(None, counts, [run.describe() for run in runs])
        self.assertEqual(sum(c[0] for c in counts), 800, counts)
        self.assertEqual([c[1] for c in counts], [0, 0], counts)
        for name, content in documents.items():
            # The run that finds a document already converted reads it again.
            self.assertWritten(self.job / name, STAMPED_TIME_NS)
            self.assertContent(self.job / name, oracle(content))
        self.assertTempHoldsOnly()


class ControlEventsTest(FaultCase):
    """Ctrl+C or Ctrl+Break sent to the console every few milliseconds during the loop: the run
    goes on to its summary, and every document is converted."""

    def test_control_c(self):
        self.check_event("c")

    def test_control_break(self):
        self.check_event("break")

    def check_event(self, event):
        # Wine 8's console refuses Ctrl+Break; Wine 10's ends every process of the console on it
        # without calling their handlers, the run's among them. What this Wine does is seen first,
        # by a probe in a console of its own.
        probe = subprocess.run([str(WINE_RUN), str(FAULT_HELPER), "--probe-control", event],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=300)
        outcome = probe.stdout.split()
        self.assertEqual(probe.returncode, 0, f"the probe could not tell: {probe.stdout!r} "
                                              f"{probe.stderr!r}")
        if outcome[:1] == ["refused"]:
            self.skipTest(f"this Wine's console does not send the event (error {outcome[1]})")
        if outcome[:1] == ["ended"]:
            self.skipTest("this Wine's console ends its processes on the event without calling "
                          f"their handlers (a process whose handler keeps it running ended with "
                          f"{outcome[1]})")
        if outcome == ["not-arrived"]:
            self.skipTest("this Wine's console took the event but never called the sender's "
                          "handler")
        self.assertEqual(outcome, ["handled"], probe.stdout)
        documents = {f"DOCUMENT/d{i // 100}/doc{i:04d}.htm": page(TEXT * 5) for i in range(1000)}
        write_documents(self.job, documents)
        log = self.base / "control.log"
        run = self.run_job(console=True,
                           settings=self.settings(COMSPEC=windows_path(FAULT_HELPER)),
                           extra_env={"FAULT_CONTROL_EVENT": event,
                                      "FAULT_CONTROL_LOG": windows_path(log)})
        for _ in range(100):
            if log.exists():
                break
            time.sleep(0.1)
        sent = {key: int(value) for key, value in
                (item.split("=") for item in log.read_text().split())}
        self.assertCounts(run, len(documents))
        for name, content in documents.items():
            self.assertContent(self.job / name, oracle(content))
        self.assertTempHoldsOnly()
        # The sender, on the same console, gets its own events: they did go out during the loop.
        self.assertGreaterEqual(sent["sent"], 3, sent)
        self.assertEqual(sent["received"], sent["sent"], sent)


class BadContentTest(FaultCase):
    """Documents of every odd kind are converted exactly as the oracle says."""

    def test_odd_documents(self):
        rng = random.Random(850)

        def noise(size):
            return bytes(rng.randrange(256) for _ in range(size))

        documents = {
            "soroll-amb-declaracio.htm": noise(3000) + b"charset=ibm850" + noise(3000),
            "soroll-sense-declaracio.htm": noise(6000).replace(b"charset=ibm850", b""),
            "ja-en-utf8.htm": page(TEXT.decode("cp858").encode("utf-8")),
            "zeros.htm": b"\0" * 1000 + b"charset=ibm850" + b"\0\x85\0" * 1000,
            "1a.htm": b"charset=ibm850\x1a\r\n\x1a\x85\x1a",
            "retorns-sols.htm": b"charset=ibm850\r\r\r\x85\n\n\x85\n\r\x85\r\n\r",
            "linia-llarga.htm": b"charset=ibm850 " + bytes(range(128, 256)) * 40000,
            "milio-de-linies.htm": b"charset=ibm850\r\n" + b"\x85\r\n" * 1_000_000,
            "nomes-declaracio.htm": b"charset=ibm850",
            "declaracio-partida.htm": b"charset=ibm\r\n850 \x85",
            "tots-els-bytes.htm": b"charset=ibm850" + bytes(range(256)) * 64,
        }
        documents = {"DOCUMENT/" + name: content for name, content in documents.items()}
        write_documents(self.job, documents)
        run = self.run_job()
        converted = sum(b"charset=ibm850" in content for content in documents.values())
        self.assertCounts(run, converted)
        for name, content in documents.items():
            self.assertContent(self.job / name, oracle(content))
        self.assertTempHoldsOnly()


KEEPER = None


def setUpModule():
    # Without a Windows process alive, Wine's server and services start anew for every run.
    global KEEPER
    KEEPER = WineKeeper()


def tearDownModule():
    KEEPER.stop()


if __name__ == "__main__":
    unittest.main()
