"""What the fault suites share: job trees with known time stamps, the Windows helper that holds
files and pauses the listing, the Linux process behind the Windows program, and a test case with
a job, its TEMP and a tree outside the job that no run may change."""

import datetime
import os
import signal
import struct
import subprocess
import threading
import time
import unittest
import uuid
from pathlib import Path

from harness import (EXE, FAILURE, HELPER, REAL_COMSPEC, REPO, WINE_RUN, EndToEndCase,
                     describe_difference, program_environment, run_program, windows_path)

FAULT_HELPER = Path(os.environ.get("FAULT_HELPER",
                                   REPO / "build/windows/tests/faults/fault_helper.exe"))
# The Wine prefix the runs use: the suite's own when ctest names one, as scripts/wine-run does.
WINE_PREFIX = Path(os.environ.get("WINEPREFIX", EXE.parent / "prefixes" / "default"))

DECLARATION = b'<meta http-equiv="Content-Type" content="text/html; charset=ibm850">'
# Catalan text, box drawing and the euro sign, in code page 858.
TEXT = ("<p>L'àvia va llegir el diari a la plaça: «Què és això?» Col·lecció, 12,50 €</p>\r\n"
        "<pre>┌──────┬──────┐\r\n│ Preu │ 3 €  │\r\n╚══════╩══════╝</pre>\r\n").encode("cp858")

# Documents are written with this last-write time, which has a fraction of a second: the run
# keeps the time to the second, so a document it has stamped shows the whole second.
ORIGINAL_TIME_NS = 1_600_000_000 * 10**9 + 750_000_000
STAMPED_TIME_NS = ORIGINAL_TIME_NS // 10**9 * 10**9


def page(*body, declaration=DECLARATION):
    return (b"<!DOCTYPE html>\r\n<html lang=\"ca\">\r\n<head>\r\n" + declaration
            + b"\r\n</head>\r\n<body>\r\n" + b"".join(body) + b"</body>\r\n</html>\r\n")


def file_time(time_ns):
    """A time in nanoseconds since 1970 as a Windows file time (100 ns since 1601)."""
    return time_ns // 100 + 116444736000000000


def write_documents(root, documents, time_ns=ORIGINAL_TIME_NS):
    """Writes {relative path: bytes} below root, each last written (and read) at time_ns."""
    for relative, content in documents.items():
        path = Path(root) / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        os.utime(path, ns=(time_ns, time_ns))


def times_of(path):
    """(last access, last write) in nanoseconds. Taken before a file is read: reading it can move
    its access time on."""
    info = os.stat(path)
    return info.st_atime_ns, info.st_mtime_ns


def summary_counts(run):
    """(converted, could not be converted) from a run's closing lines; None when missing."""
    if len(run.summaries) != 1:
        return None
    failed = [match for match in map(FAILURE.fullmatch, run.lines) if match]
    return int(run.summaries[0].group(1)), int(failed[0].group(1)) if failed else 0


class Pause:
    """Holds a run between its listing and its loop: the stand-in interpreter creates `ready`
    and waits for `go`. While it waits, `during(callback)` changes the tree."""

    def __init__(self, base, name="pause"):
        self.ready = Path(base) / f"{name}.ready"
        self.go = Path(base) / f"{name}.go"

    def environment(self):
        return {"FAULT_PAUSE_READY": windows_path(self.ready),
                "FAULT_PAUSE_GO": windows_path(self.go)}

    def wait_ready(self, timeout=120):
        deadline = time.monotonic() + timeout
        while not self.ready.exists():
            if time.monotonic() > deadline:
                raise AssertionError("the listing never finished")
            time.sleep(0.01)

    def release(self):
        self.go.touch()

    def during(self, callback):
        """Starts a thread that waits for the pause, calls callback, and lets the run go on."""
        errors = []

        def work():
            try:
                self.wait_ready()
                callback()
            except BaseException as error:  # reported by the test's join
                errors.append(error)
            finally:
                self.release()

        thread = threading.Thread(target=work, daemon=True)
        thread.start()

        def join():
            thread.join(timeout=180)
            if errors:
                raise errors[0]
        return join


class Holder:
    """A Windows process of the same prefix that keeps a file open (see fault_helper.cpp)."""

    def __init__(self, path, sharing):
        self.process = subprocess.Popen(
            [str(WINE_RUN), str(FAULT_HELPER), "--hold", windows_path(path), sharing],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.answer = self.process.stdout.readline().decode(errors="replace").strip()

    def release(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()


class WineKeeper:
    """Keeps Wine's server running: a run whose processes carry limits must not start it, or
    the server would inherit them."""

    def __init__(self):
        self.process = subprocess.Popen([str(WINE_RUN), str(FAULT_HELPER), "--wait"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        # Once a first tiny program has come and gone, the server and Wine's services are up.
        # Its output is not captured: whichever process starts them, Wine's background
        # processes inherit its streams and keep them open.
        subprocess.run([str(WINE_RUN), str(FAULT_HELPER), "--wait"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def windows_program_pids(marker):
    """The Linux processes of cp850toutf8.exe whose environment holds marker: Wine names the
    process after the Windows program, and it is not a child of the process that started it."""
    pids = []
    needle = marker.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0]
            if not command.lower().endswith(b"cp850toutf8.exe"):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        pids.append(int(entry))
    return pids


def wait_until_gone(pids, timeout=60):
    """Waits until the killed processes have ended: a process that SIGKILL reaches in the middle
    of a write ends only once that write is done, and until then the file may still change."""
    deadline = time.monotonic() + timeout
    for pid in pids:
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    # The state follows the name in parentheses: Z once the process has ended.
                    if f.read().rpartition(")")[2].split()[0] == "Z":
                        break
            except (OSError, IndexError):
                break
            time.sleep(0.001)


def marker_environment():
    """An environment variable that marks the Linux processes of one run."""
    name = "FAULT_RUN_MARK"
    value = uuid.uuid4().hex
    return {name: value}, f"{name}={value}"


class PeakMemory:
    """Watches the peak resident size (VmHWM) of the marked program's process while it runs."""

    def __init__(self, marker):
        self.marker = marker
        self.peak_kib = 0
        self.seen = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        pids = []
        while not self._stop.is_set():
            pids = pids or windows_program_pids(self.marker)
            for pid in pids:
                try:
                    with open(f"/proc/{pid}/status") as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                self.peak_kib = max(self.peak_kib, int(line.split()[1]))
                                self.seen = True
                except OSError:
                    pass
            time.sleep(0.005)

    def stop(self):
        self._stop.set()
        self._thread.join()


def start_program(settings, cwd, extra_env=None):
    """Starts one run without a console; its standard output is read by the caller."""
    command = [str(WINE_RUN), str(HELPER), "--launch", windows_path(EXE)]
    return subprocess.Popen(command, cwd=cwd, env=program_environment(settings, extra_env),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)


class Stopwatch:
    """Reads a started run's standard output lines as they come, with their times, so that
    the run never waits on a full pipe."""

    def __init__(self, process):
        self.lines = []
        self.started = time.monotonic()
        threading.Thread(target=self._read, args=(process.stdout,), daemon=True).start()

    def _read(self, stream):
        with stream:
            for line in stream:
                self.lines.append((time.monotonic() - self.started,
                                   line.decode(errors="replace")))


def end_process_group(process):
    """Ends what is left of a started run (the launcher and Wine's helpers it started)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(timeout=60)


def list_numbers(milliseconds, draws):
    """The list file numbers that a run started at this time of day draws, in order."""
    (state,) = struct.unpack("<I", struct.pack("<f", float(milliseconds)))
    numbers = []
    for _ in range(draws):
        state = (state * 134775813 + 1) & 0xFFFFFFFF
        numbers.append(((state >> 1) * 99999999 >> 31) + 1)
    return numbers


def numbers_of_window(seconds_before, seconds_after, draws):
    """{time of day in ms: numbers} for every millisecond around now, in local time as Wine
    gives it to the program."""
    now = datetime.datetime.now()
    since_midnight = now - now.replace(hour=0, minute=0, second=0, microsecond=0)
    at = int(since_midnight.total_seconds() * 1000)
    day = 24 * 3600 * 1000
    return {t % day: list_numbers(t % day, draws)
            for t in range(at - seconds_before * 1000, at + seconds_after * 1000)}


class FaultCase(EndToEndCase):
    """A job at <dir>/work/job with its TEMP, a current directory holding a DOCUMENT folder of
    its own, and a tree outside the job root; no document outside the job root may change."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not FAULT_HELPER.exists():
            raise unittest.SkipTest(f"{FAULT_HELPER} is not built")

    def setUp(self):
        super().setUp()
        self.work = self.base / "work"
        self.job, self.temp, self.cwd = self.make_dirs("work/job", "work/temp", "work/cwd")
        outside = {"DOCUMENT/fora.htm": page(TEXT)}
        write_documents(self.work / "fora", outside)
        write_documents(self.cwd, outside)
        # The sibling that a job root without its separator would name.
        write_documents(self.work / "jobDOCUMENT", {"fora.htm": page(TEXT)})

    def settings(self, **changes):
        values = {"JOBROOT": windows_path(self.job, trailing_separator=True),
                  "TEMP": windows_path(self.temp), "COMSPEC": REAL_COMSPEC}
        values.update(changes)
        return values

    def run_job(self, console=False, settings=None, extra_env=None, preexec_fn=None):
        return run_program(settings or self.settings(), self.cwd, console, extra_env, preexec_fn)

    def assertCounts(self, run, converted, failed=0, listing=None, kept=0):
        self.assertSummary(run, converted, failed, listing, kept)

    def assertTimes(self, path, time_ns):
        """Last access and last write are both time_ns: the run set them."""
        self.assertEqual(times_of(path), (time_ns, time_ns), f"{path}: times")

    def assertWritten(self, path, time_ns):
        """Last write is time_ns. Reading a file moves its last access on, and a file that the
        run reads but may not stamp (read-only, held) keeps only its last-write time."""
        self.assertEqual(times_of(path)[1], time_ns, f"{path}: last-write time")

    def assertContent(self, path, *allowed):
        """The file holds one of the allowed contents; a failure names sizes and the first
        differing byte instead of printing documents."""
        found = Path(path).read_bytes()
        if found in allowed:
            return
        self.fail(f"{path}: " + "; ".join(describe_difference(wanted, found)
                                           for wanted in allowed))

    # A run over the same job that only recovers: the stand-in interpreter lists nothing.
    RECOVERY_ONLY = {"E2E_SPY_SKIP": "1"}

    def recovery_settings(self):
        return self.settings(COMSPEC=windows_path(HELPER))

    def run_recovery(self):
        return self.run_job(settings=self.recovery_settings(), extra_env=self.RECOVERY_ONLY)

    def run_paused(self, during, settings=None, extra_env=None):
        """Runs the job with the fault helper standing in for the interpreter, and calls
        during() while the run waits between its listing and its loop: by then it has done its
        recovery and made its list, and has not yet touched a document."""
        pause = Pause(self.base, f"pause-{uuid.uuid4().hex}")
        joined = pause.during(during)
        settings = dict(settings or self.settings())
        settings["COMSPEC"] = windows_path(FAULT_HELPER)
        run = self.run_job(settings=settings, extra_env={**pause.environment(), **(extra_env or {})})
        joined()
        return run

    def run_paused_together(self, count):
        """Starts count runs of the job at once, each with the fault helper standing in for the
        interpreter, and lets them all go on only once every one has made its list, so that their
        loops start on the same list; returns the runs, in the order they were started."""
        pauses = [Pause(self.base, f"pause-{uuid.uuid4().hex}") for _ in range(count)]
        runs = [None] * count

        def one(index):
            runs[index] = self.run_job(settings=self.settings(COMSPEC=windows_path(FAULT_HELPER)),
                                       extra_env=pauses[index].environment())

        threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        try:
            for pause in pauses:
                pause.wait_ready()
        finally:
            for pause in pauses:
                pause.release()
            for thread in threads:
                thread.join(timeout=300)
        return runs

    def make_immutable(self, *folders):
        """Keeps every process, root's too, from making a file in each folder (chattr +i), until
        the test ends; the files and folders below them stay writable. Skips the test where the
        file system or the container refuses it."""
        for folder in folders:
            made = subprocess.run(["chattr", "+i", str(folder)], capture_output=True, text=True)
            if made.returncode != 0:
                self.skipTest(f"chattr +i is refused here: {made.stderr.strip()}")
            self.addCleanup(subprocess.run, ["chattr", "-i", str(folder)], check=False)

    def journal_files(self):
        """The journals in the job's root, in its DOCUMENT folder and in TEMP."""
        return [journal for folder in (self.job, self.job / "DOCUMENT", self.temp)
                for journal in sorted(folder.glob("cp850toutf8-*.jnl"))]

    def assertTempHoldsOnly(self, names=()):
        self.assertEqual(sorted(os.listdir(self.temp)), sorted(names), "files left in TEMP")
