"""Simulated power cuts: what the disk can hold after the machine stops in the middle of a run.

A real run of the program under Wine is recorded with strace (-f follows the program's threads
and Wine's server, which does the cuts; -y names each descriptor's file; -xx gives every byte
written). Its operations on the documents and on the journal are replayed on a model of each
file: what the system's cache holds, and what is on the disk, which only a flush (fsync) brings
up to date. A power cut after any operation leaves, of every file, for each 4 KiB page that the
cache and the disk hold differently, either page (a page the disk never had reads as zeros), its
old length or its new one, its old last-write time or its new one, and, for a file made since the
last flush, the file or nothing. The states built that way are written out, the real program's
recovery runs on them, and every document must then be exactly its original or exactly its
converted text, with its time stamp.
"""

import os
import random
import re
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from fault_case import ORIGINAL_TIME_NS, STAMPED_TIME_NS, TEXT, page, write_documents
from harness import EXE, HELPER, JOURNALS_KEPT, REPO, oracle, windows_path
from journal_bytes import journal_records

PAGE = 4096
SYSCALLS = ("write", "pwrite64", "lseek", "ftruncate", "fsync", "fdatasync", "utimensat",
            "openat", "unlink", "unlinkat")
HEX = re.compile(r"(?:\\x[0-9a-f]{2})+")
LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")
QUOTED = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)(.*)$")
DESCRIPTOR = re.compile(r"^(\d+)<([^>]*)>")


def unhex(text):
    return bytes.fromhex(text.replace("\\x", ""))


@dataclass
class FileState:
    data: bytes = b""
    mtime_ns: int = 0
    exists: bool = True


@dataclass
class Operation:
    kind: str  # write, truncate, flush, time, create, delete
    path: str
    offset: int = 0
    data: bytes = b""
    size: int = 0
    mtime_ns: int = 0


def record_run(command, env, trace_path):
    """Runs command (which starts Wine's server itself, under the same strace) and returns the
    strace output."""
    subprocess.run(["strace", "-f", "-ttt", "-y", "-xx", "-s", "1000000000", "-e",
                    "trace=" + ",".join(SYSCALLS), "-o", str(trace_path)] + command,
                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False, timeout=600)
    return Path(trace_path).read_text(encoding="ascii", errors="replace")


def parse_operations(trace, watched):
    """The operations on files under the watched folders, in the order they completed."""
    pending = {}
    positions = {}
    operations = []

    def path_of(argument):
        match = DESCRIPTOR.match(argument)
        if not match:
            return None, None
        return int(match.group(1)), unhex(match.group(2)).decode("utf-8", errors="replace")

    for line in trace.splitlines():
        parts = LINE.match(line)
        if not parts:
            continue
        tid, stamp, rest = parts.groups()
        if rest.endswith("<unfinished ...>"):
            pending[tid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        if rest.startswith("<... "):
            rest = pending.pop(tid, "") + rest.split("resumed>", 1)[1]
        match = CALL.match(rest)
        if not match or int(match.group(3)) < 0:
            continue
        name, arguments, result = match.group(1), match.group(2), int(match.group(3))
        time_ns = int(float(stamp) * 1e9)
        if name == "openat":
            # A file made by the run: until a flush, the disk may not hold it at all.
            opened = DESCRIPTOR.match(str(result) + match.group(4).strip())
            if opened and "O_CREAT" in arguments and "O_EXCL" in arguments:
                made = unhex(opened.group(2)).decode("utf-8", "replace")
                if any(made.startswith(w) for w in watched):
                    operations.append(Operation("create", made, mtime_ns=time_ns))
            continue
        if name in ("unlink", "unlinkat"):
            for found in QUOTED.finditer(arguments):
                target = unhex(found.group(1)).decode("utf-8", "replace")
                if any(target.startswith(w) for w in watched):
                    operations.append(Operation("delete", target))
            continue
        fd, path = path_of(arguments)
        if path is None or not any(path.startswith(w) for w in watched):
            continue
        key = (fd, path)
        if name == "lseek":
            positions[key] = result
        elif name in ("write", "pwrite64"):
            data = unhex(QUOTED.search(arguments).group(1))[:result]
            if name == "pwrite64":
                offset = int(arguments.rsplit(",", 1)[1])
            else:
                offset = positions.get(key, 0)
                positions[key] = offset + len(data)
            operations.append(Operation("write", path, offset=offset, data=data,
                                        mtime_ns=time_ns))
        elif name == "ftruncate":
            operations.append(Operation("truncate", path, size=int(arguments.rsplit(",", 1)[1]),
                                        mtime_ns=time_ns))
        elif name in ("fsync", "fdatasync"):
            operations.append(Operation("flush", path))
        elif name == "utimensat":
            seconds = re.findall(r"tv_sec=(\d+), tv_nsec=(\d+)", arguments)
            if len(seconds) == 2:
                sec, nsec = map(int, seconds[1])
                operations.append(Operation("time", path, mtime_ns=sec * 10**9 + nsec))
    return operations


def apply(state, operation):
    if operation.kind == "write":
        data = bytearray(state.data)
        end = operation.offset + len(operation.data)
        if len(data) < end:
            data.extend(b"\0" * (end - len(data)))
        data[operation.offset:end] = operation.data
        state.data, state.mtime_ns, state.exists = bytes(data), operation.mtime_ns, True
    elif operation.kind == "truncate":
        state.data = state.data[: operation.size].ljust(operation.size, b"\0")
        state.mtime_ns = operation.mtime_ns
    elif operation.kind == "time":
        state.mtime_ns = operation.mtime_ns
    elif operation.kind == "create":
        state.data, state.mtime_ns, state.exists = b"", operation.mtime_ns, True
    elif operation.kind == "delete":
        state.exists = False


@dataclass
class Model:
    """The cache's and the disk's view of every watched file after a number of operations."""
    cache: dict
    disk: dict
    done: int = 0

    @classmethod
    def start(cls, initial):
        return cls({p: FileState(*s) for p, s in initial.items()},
                   {p: FileState(*s) for p, s in initial.items()})

    def advance(self, operations, count):
        for operation in operations[self.done:count]:
            state = self.cache.setdefault(operation.path, FileState(exists=False))
            apply(state, operation)
            if operation.kind == "flush":
                self.disk[operation.path] = FileState(state.data, state.mtime_ns, state.exists)
        self.done = count


def page_of(data, index):
    return data[index * PAGE:(index + 1) * PAGE].ljust(PAGE, b"\0")


@dataclass
class CutState:
    files: dict = field(default_factory=dict)  # path -> FileState
    pages_mixed: int = 0


# What reached the disk of the unflushed changes to the documents and to the journal, after a
# power cut: "none", "all", or a "random" choice page by page. The pairs that differ try the
# orders that a cache may write files back in.
STRATEGIES = [("none", "none"), ("all", "all"), ("random", "random"), ("random", "none"),
              ("random", "all"), ("all", "none")]


def cut_state(model, strategy, rng):
    """What the disk holds after a power cut, for a strategy of STRATEGIES: (documents, journal).
    A page the disk never had reads as zeros; the length, the last-write time and, for a file
    made since the last flush, the file itself are the old or the new."""
    state = CutState()
    for path, cached in model.cache.items():
        choice = strategy[1] if "/cp850toutf8-" in path else strategy[0]

        def reached():
            return choice == "all" or (choice == "random" and rng.random() < 0.5)

        old = model.disk.get(path, FileState(exists=False))
        if not old.exists:
            old = FileState(b"", 0, False)
        if not (cached.exists if reached() else old.exists):
            state.files[path] = FileState(exists=False)
            continue
        size = len(cached.data) if reached() else len(old.data)
        pages = []
        for index in range((size + PAGE - 1) // PAGE):
            new_page, old_page = page_of(cached.data, index), page_of(old.data, index)
            if new_page != old_page:
                state.pages_mixed += 1
            pages.append(new_page if reached() else old_page)
        mtime = cached.mtime_ns if reached() or not old.exists else old.mtime_ns
        state.files[path] = FileState(b"".join(pages)[:size], mtime, True)
    return state


def write_state(state):
    for path, file in state.files.items():
        target = Path(path)
        if not file.exists:
            target.unlink(missing_ok=True)
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(file.data)
        os.utime(target, ns=(file.mtime_ns, file.mtime_ns))


def cut_points(operations, rng, count, flush_stride):
    """Where to cut: just before and just after each flush of the journal and its deletion, and
    of every flush_stride-th flush of a document (none when 0), at the end, and at a random
    sample of count other moments."""
    around = {len(operations)}
    flushes = 0
    for index, operation in enumerate(operations):
        journal = "/cp850toutf8-" in operation.path
        document_flush = operation.kind == "flush" and not journal
        if document_flush:
            flushes += 1
        if (operation.kind in ("flush", "delete") and journal) or \
                (document_flush and flush_stride and flushes % flush_stride == 0):
            around.update((index, index + 1))
    others = [i for i in range(len(operations) + 1) if i not in around]
    chosen = sorted(around) + rng.sample(others, min(count, len(others)))
    return sorted(set(chosen))


def temporary_trace():
    handle, name = tempfile.mkstemp(prefix="cp850-trace-", suffix=".txt")
    os.close(handle)
    return Path(name)



@dataclass
class Figures:
    operations: int = 0
    cut_points: int = 0
    states: int = 0
    pages_mixed: int = 0
    documents_checked: int = 0
    documents_lost: int = 0

    def __str__(self):
        return (f"{self.operations} operations recorded, {self.cut_points} cut points, "
                f"{self.states} states ({self.pages_mixed} pages of either kind), "
                f"{self.documents_checked} documents checked, {self.documents_lost} lost")


def simulate(case, documents, extra_cuts, random_states, flush_stride, seed, wine_prefix, helper,
             exe, original_ns, stamped_ns, oracle, windows_path, write_documents):
    """Records one run of the program on documents ({relative path: bytes}) in case's job, then
    cuts the power around the flushes and at extra_cuts other moments, in the states of
    STRATEGIES and random_states random ones in all, runs the recovery on each and checks every
    document.
    Returns the figures; a lost document fails the case."""
    rng = random.Random(seed)
    figures = Figures()
    write_documents(case.job, documents)
    watched = [str(case.job / "DOCUMENT") + "/", str(case.job) + "/cp850toutf8-"]
    settings = case.settings()
    env = dict(os.environ, WINEPREFIX=str(wine_prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree=;mshtml=")
    env.update({"E2E_SET_" + name: value for name, value in settings.items()})
    # Wine's server is started under the same trace: it does the cuts (SetEndOfFile).
    # Wine is started as scripts/wine-run starts it, with the address space not randomised.
    command = ["sh", "-c", 'wineserver -k 2>/dev/null; wineserver -f -p0 & sleep 0.5; '
               '"$2" wine "$0" --launch "$1"; wineserver -k', str(helper), windows_path(exe),
               str(REPO / "scripts/wine-fixed-layout")]
    trace = temporary_trace()
    try:
        operations = parse_operations(record_run(command, env, trace), watched)
    finally:
        trace.unlink(missing_ok=True)
    figures.operations = len(operations)
    initial = {str(case.job / name): (data, original_ns, True) for name, data in documents.items()}
    # The model, replayed to the end, must be what the run really left.
    model = Model.start(initial)
    model.advance(operations, len(operations))
    for name, data in documents.items():
        path = case.job / name
        case.assertEqual(model.cache[str(path)].data, path.read_bytes(), f"{name}: the model")
        case.assertEqual(path.read_bytes(), oracle(data), f"{name}: the recorded run")
    case.assertTrue(any(o.kind == "flush" for o in operations), "no flush was recorded")

    points = cut_points(operations, rng, extra_cuts, flush_stride)
    figures.cut_points = len(points)
    model = Model.start(initial)
    recovery = dict(settings, COMSPEC=windows_path(helper))
    for point in points:
        model.advance(operations, point)
        for strategy in STRATEGIES + [("random", "random")] * (random_states - 1):
            state = cut_state(model, strategy, rng)
            for old in [*case.temp.iterdir(), *case.job.glob("cp850toutf8-*")]:
                old.unlink()
            write_state(state)
            run = case.run_job(settings=recovery, extra_env={"E2E_SPY_SKIP": "1"})
            figures.states += 1
            figures.pages_mixed += state.pages_mixed
            where = (f"cut after {point} of {len(operations)} operations, documents "
                     f"{strategy[0]}, journal {strategy[1]}")
            case.assertEqual(run.exit_code, 0, where)
            case.assertEqual(len(run.summaries), 1, f"{where}: {run.describe()}")
            for name, data in documents.items():
                path = case.job / name
                found, converted = path.read_bytes(), oracle(data)
                time_ns = os.stat(path).st_mtime_ns
                figures.documents_checked += 1
                whole = (found == converted and time_ns == stamped_ns) or \
                    (found == data and time_ns in (original_ns, stamped_ns))
                if not whole:
                    figures.documents_lost += 1
                    case.fail(f"{where}: {name} is neither its original nor its converted text "
                              f"with its time ({len(found)} bytes, time {time_ns})")
            # A journal whose mark never reached the disk is no journal to anyone, and stays;
            # none may be left holding a record.
            case.assertEqual(journal_records(case.job, case.temp), {},
                             f"{where}: records left in a journal")
            case.assertFalse(any(JOURNALS_KEPT.fullmatch(line) for line in run.lines), where)
    return figures


def power_cut_documents(rng, count):
    """Documents for the simulated power cuts: pages of one to six 4 KiB pages that grow when
    converted, ASCII pages that shrink by one byte, and pages without the declaration. The first
    batch's are the larger, so that their flushes are still going when the next batch begins."""
    documents = {}
    for i in range(count):
        kind = i % 5
        if kind < 3:
            content = page(TEXT * rng.randint(20 if i < 80 else 1, 80 if i < 80 else 20))
        elif kind == 3:
            content = page(b"<p>Only plain letters here.</p>\r\n" * rng.randint(1, 200))
        else:
            content = page(TEXT * rng.randint(1, 10), declaration=b"<meta>")
        documents[f"DOCUMENT/d{i // 30}/doc{i:03d}.htm"] = content
    return documents


def run_power_cuts(case, documents, extra_cuts, random_states, flush_stride, seed):
    """The simulated power cuts on one recorded run, with this build's program,
    in a Wine prefix of their own (the recording starts and stops its server)."""
    prefix = EXE.parent / "prefixes" / "powercut"
    subprocess.run([str(REPO / "scripts/wine-prefix"), str(prefix)], check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    return simulate(case, documents, extra_cuts, random_states, flush_stride, seed, prefix,
                    HELPER, EXE, ORIGINAL_TIME_NS, STAMPED_TIME_NS, oracle, windows_path,
                    write_documents)
