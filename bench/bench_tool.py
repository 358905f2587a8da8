#!/usr/bin/env python3
"""Helpers of scripts/bench: checks, measurements and the summary of the results.

  bench_tool.py check-tree TEMPLATE CONVERTED   every document converted as one run must convert it
  bench_tool.py check-large INPUT OUTPUT        the same for one large document, read in blocks
  bench_tool.py measure OUT.json -- COMMAND...  wall time and peak resident memory of COMMAND
  bench_tool.py calls TRACE_DIR                 wineserver requests per document, from traces
  bench_tool.py syscalls DIR NAME=EXE...        system calls per document, from strace runs
  bench_tool.py report RESULTS_DIR              the figures, their ratios and the targets
"""

import codecs
import collections
import json
import re
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

OLD = b"charset=ibm850"
NEW = b"charset=UTF-8"
MB = 1e6


def fail(message):
    print(f"bench: {message}", file=sys.stderr)
    sys.exit(1)


def converted(data):
    """What one run makes of a document, written independently of the program."""
    if OLD not in data:
        return data
    return data.replace(OLD, NEW, 1).decode("cp858").encode("utf-8")


def check_tree(template, work):
    template, work = Path(template), Path(work)
    count = 0
    for source in sorted(template.rglob("*.HTM")):
        target = work / source.relative_to(template)
        if target.read_bytes() != converted(source.read_bytes()):
            fail(f"{target} is not what the conversion gives")
        count += 1
    print(f"bench: all {count} documents converted byte for byte")


def check_large(source, target):
    """Compares block by block, so that neither document is held whole."""
    decoder = codecs.getincrementaldecoder("cp858")()
    block = 16 << 20
    with open(source, "rb") as a, open(target, "rb") as b:
        first = True
        while True:
            data = a.read(block)
            if first:
                # The declaration stands in the document's head, well inside the first block.
                if OLD not in data:
                    fail(f"{source} has no declaration in its first block")
                data = data.replace(OLD, NEW, 1)
                first = False
            want = decoder.decode(data, final=not data).encode("utf-8")
            if b.read(len(want)) != want:
                fail(f"{target} is not what the conversion gives")
            if not data:
                break
        if b.read(1):
            fail(f"{target} is longer than the conversion gives")
    print("bench: the large document converted byte for byte")


def measure(out, command):
    """Wall time, processor time and the peak resident set of the largest process of the tree that
    COMMAND starts.

    Under Wine the Windows program runs in the process that `wine` starts (the loader execs it),
    so the children's ru_maxrss is the program's own peak, as `/usr/bin/time -v` would report it.
    """
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, check=False)
    wall = time.perf_counter() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        fail(f"{command[0]} ended with exit code {result.returncode}")
    Path(out).write_text(json.dumps({"wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
                                     "user": usage.ru_utime, "peak_rss": usage.ru_maxrss * 1024,
                                     "stdout": result.stdout.decode("utf-8", "replace")}))


REQUEST = re.compile(r"^([0-9a-f]{4,8}): (\w+)\((.*)")


def requests_by_role(trace):
    """Counts the requests of a wineserver trace (wineserver -d1) by thread role: the program's
    thread (the first to open a document), the thread of the process it starts (the command
    interpreter), and every other thread (Wine's own services, such as the device manager that
    answers the program's device requests)."""
    counts = collections.defaultdict(collections.Counter)
    lines = trace.read_text(errors="replace").splitlines()
    program = None
    for line in lines:
        m = REQUEST.match(line)
        if m and m.group(2) == "create_file" and '.HTM"' in m.group(3):
            program = m.group(1)
            break
    child = None
    started = False
    for line in lines:
        m = REQUEST.match(line)
        if not m:
            continue
        tid, name, rest = m.groups()
        if tid == program and name == "new_process":
            started = True
        if tid == program and name == "new_thread" and rest.startswith(")") and started:
            child = re.search(r"tid=([0-9a-f]+)", rest).group(1)
            started = False
        if rest.startswith(")"):
            continue  # a reply
        role = "program" if tid == program else "interpreter" if tid == child else "other"
        counts[role][name] += 1
    return counts


def calls(trace_dir):
    """Requests per document: the difference between the traces of two tree sizes, so that the
    start and end of a run cancel out."""
    trace_dir = Path(trace_dir)
    summary = {}
    programs = sorted({p.stem.split("-")[0] for p in trace_dir.glob("*.trace")},
                      key=lambda p: ("run", "floor", "walk").index(p) if p in ("run", "floor", "walk")
                      else 9)
    for program in programs:
        small = sorted(trace_dir.glob(f"{program}-*.trace"), key=lambda p: int(p.stem.split("-")[1]))
        (a, b) = small[0], small[-1]
        na, nb = int(a.stem.split("-")[1]), int(b.stem.split("-")[1])
        ca, cb = requests_by_role(a), requests_by_role(b)
        summary[program] = {}
        for role in ("program", "interpreter", "other"):
            names = set(ca[role]) | set(cb[role])
            per = {n: (cb[role][n] - ca[role][n]) / (nb - na) for n in names}
            # Below a fifth of a request per document, what remains is the noise of Wine's services.
            per = {n: round(v, 2) for n, v in per.items() if abs(v) >= 0.2}
            summary[program][role] = dict(sorted(per.items(), key=lambda kv: -kv[1]))
    (trace_dir / "calls.json").write_text(json.dumps(summary, indent=1))
    for program, roles in summary.items():
        for role, per in roles.items():
            if not per:
                continue
            total = sum(per.values())
            shown = ", ".join(f"{n} {v:g}" for n, v in per.items())
            print(f"  {program:5s} {role:11s} {total:5.1f} requests/document: {shown}")


# The system calls of whole runs under Wine, from strace: `strace -f -ff -o DIR/tr` leaves one
# file a thread, named by its thread number.
SYSCALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+|0x[0-9a-f]+|\?)")
SPAWN = re.compile(r"^(clone3?|vfork|fork)\((.*)\)\s+= (\d+)")
WRITE_2 = re.compile(r'^write\(2, "(.*)"(\.\.\.)?, \d+\)')
RELAY_CALL = re.compile(r"^[0-9a-f]{4}:Call ([\w.]+)\(.*\) ret=([0-9a-f]+)$")
RELAY_RET = re.compile(r"^[0-9a-f]{4}:Ret  ([\w.]+)\(\) retval=[0-9a-f]+ ret=([0-9a-f]+)$")
# Where the program's image lies (mingw-w64 links 64-bit programs at 0x140000000).
IMAGE_START, IMAGE_END = 0x140000000, 0x150000000


def traced_threads(directory):
    """The threads of a strace -ff run: {tid: (process, lines)}, the process being the thread
    number of its first thread, and the last program each process ran: {process: argv text}."""
    lines = {}
    for path in Path(directory).glob("tr.*"):
        lines[int(path.suffix[1:])] = path.read_text(errors="replace").splitlines()
    parent = {}
    for tid, text in lines.items():
        for line in text:
            m = SPAWN.match(line)
            if m and "CLONE_THREAD" in m.group(2):
                parent[int(m.group(3))] = tid
    def process_of(tid):
        while tid in parent:
            tid = parent[tid]
        return tid
    threads = {tid: (process_of(tid), text) for tid, text in lines.items()}
    programs = {}
    for tid, (process, text) in threads.items():
        for line in text:
            if line.startswith("execve(") and line.endswith("= 0"):
                programs[process] = line
    return threads, programs


def roles(threads, programs, exe_name):
    """Each thread's role: the program's main thread, another of its threads, the interpreter
    (cmd.exe, which the program starts), or None for the shells and helpers around them."""
    program = next((p for p, argv in programs.items()
                    if "wine64" in argv and exe_name in argv and "cmd.exe" not in argv), None)
    interpreter = {p for p, argv in programs.items() if "cmd.exe" in argv}
    out = {}
    for tid, (process, _) in threads.items():
        if process == program:
            out[tid] = "main thread" if tid == process else "other threads"
        elif process in interpreter:
            out[tid] = "interpreter"
        else:
            out[tid] = None
    return out


def relay_lines(line, pending):
    """The relay trace lines that a write to standard error completes; pending holds the start of
    a line that came in pieces."""
    m = WRITE_2.match(line)
    if not m:
        return None
    text = codecs.escape_decode(m.group(1).encode("latin-1"))[0].decode("latin-1")
    text = pending.pop() + text if pending else text
    if not re.match(r"^[0-9a-f]{4}:", text):
        return None
    *whole, rest = text.split("\n")
    if rest:
        pending.append(rest)
    return whole


def count_syscalls(directory, exe_name, attribute=False):
    """Counts the system calls of a traced run by role and name; with attribute (a run traced with
    WINEDEBUG=+relay), also by the call of the program that made them: the outermost call whose
    return address lies in the program's image. Relay output itself is not counted."""
    threads, programs = traced_threads(directory)
    role_of = roles(threads, programs, exe_name)
    counts = collections.defaultdict(collections.Counter)
    sites = collections.defaultdict(collections.Counter)  # (api, address) -> syscall -> count
    site_calls = collections.Counter()
    for tid, (_, text) in threads.items():
        role = role_of[tid]
        if role is None:
            continue
        stack = []
        pending = []
        for line in text:
            m = SYSCALL.match(line)
            if not m:
                continue
            if attribute:
                relay = relay_lines(line, pending)
                if relay is not None:
                    for entry in relay:
                        call = RELAY_CALL.match(entry)
                        ret = RELAY_RET.match(entry)
                        if call:
                            stack.append((call.group(1), int(call.group(2), 16)))
                            if len(stack) == 1 or not any(IMAGE_START <= a < IMAGE_END
                                                          for _, a in stack[:-1]):
                                if IMAGE_START <= stack[-1][1] < IMAGE_END:
                                    site_calls[(role, stack[-1])] += 1
                        elif ret:
                            name = ret.group(1)
                            while stack:
                                if stack.pop()[0] == name:
                                    break
                    continue
            name = m.group(1)
            counts[role][name] += 1
            if attribute:
                site = next(((api, a) for api, a in stack if IMAGE_START <= a < IMAGE_END),
                            ("(no call of the program)", 0))
                sites[(role, site)][name] += 1
    return counts, sites, site_calls


def per_document(small, large, n_small, n_large):
    """The difference of two counters per document."""
    keys = set(small) | set(large)
    return {k: (large[k] - small[k]) / (n_large - n_small) for k in keys}


def source_of(exe, addresses):
    """file:line of each return address's call, innermost inlined function first, by addr2line
    on the program's debug information."""
    places = {}
    for a in addresses:
        one = subprocess.run(["x86_64-w64-mingw32-addr2line", "-f", "-i", "-C", "-e", exe,
                              f"{a - 1:#x}"], stdout=subprocess.PIPE, text=True,
                             check=True).stdout.splitlines()
        chain = []
        for function, where in zip(one[::2], one[1::2]):
            where = re.sub(r"^.*?/((platform|document|batch|journal|convert|bench)/)", r"\1",
                           where)
            where = re.sub(r"^.*/mingw-w64-libraries/", "mingw-w64:", where)
            where = re.sub(r" \(discriminator \d+\)", "", where)
            function = re.sub(r"\(.*", "", function)
            chain.append(f"{where} {function}")
        places[a] = chain
    return places


def syscalls(directory, exes):
    """Per-document system calls of each program (the difference of two tree sizes), by role,
    and, where a relay trace was taken, by the program's call that made them."""
    directory = Path(directory)
    summary = {"roles": {}, "sites": {}}
    for program, exe in exes.items():
        sizes = sorted(int(p.name.split("-")[-1]) for p in directory.glob(f"{program}-[0-9]*")
                       if p.is_dir())
        if len(sizes) < 2:
            continue
        a, b = sizes[0], sizes[-1]
        exe_name = Path(exe).name
        small, _, _ = count_syscalls(directory / f"{program}-{a}", exe_name)
        large, _, _ = count_syscalls(directory / f"{program}-{b}", exe_name)
        table = {}
        for role in ("main thread", "other threads", "interpreter"):
            per = per_document(small[role], large[role], a, b)
            table[role] = {k: round(v, 2) for k, v in sorted(per.items(), key=lambda kv: -kv[1])
                           if abs(v) >= 0.05}
        server = {}
        for size in (a, b):
            server[size] = server_counts(directory / f"{program}-{size}" / "server.txt")
        per = per_document(server[a], server[b], a, b)
        table["wineserver"] = {k: round(v, 2) for k, v in sorted(per.items(), key=lambda kv: -kv[1])
                               if abs(v) >= 0.05}
        summary["roles"][program] = table
        relay_a, relay_b = directory / f"relay-{program}-{a}", directory / f"relay-{program}-{b}"
        if relay_a.is_dir() and relay_b.is_dir():
            _, sites_a, calls_a = count_syscalls(relay_a, exe_name, attribute=True)
            _, sites_b, calls_b = count_syscalls(relay_b, exe_name, attribute=True)
            keys = set(sites_a) | set(sites_b)
            addresses = sorted({site[1] for _, site in keys if site[1]})
            places = source_of(exe, addresses)
            rows = []
            for key in keys:
                role, (api, address) = key
                per = per_document(sites_a[key], sites_b[key], a, b)
                per = {k: round(v, 2) for k, v in per.items() if abs(v) >= 0.05}
                calls = round((calls_b[key] - calls_a[key]) / (b - a), 2)
                if not per and abs(calls) < 0.05:
                    continue
                rows.append({"role": role, "api": api, "address": f"{address:#x}",
                             "source": places.get(address, []), "calls": calls,
                             "syscalls": dict(sorted(per.items(), key=lambda kv: -kv[1]))})
            rows.sort(key=lambda r: (r["role"], -sum(r["syscalls"].values())))
            summary["sites"][program] = rows
    (directory / "syscalls.json").write_text(json.dumps(summary, indent=1))
    print(syscall_text(summary))


def server_counts(path):
    """The calls of a `strace -c` summary."""
    counts = collections.Counter()
    if not path.exists():
        return counts
    for line in path.read_text().splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
            counts[parts[-1]] += int(parts[3])
    return counts


def syscall_text(summary):
    lines = []
    programs = list(summary["roles"])
    if programs:
        lines.append("System calls per document under Wine (strace -f, the difference of two tree "
                     "sizes; both programs without their flushes):")
        lines.append("")
        difference = len(programs) == 2
        lines.append("| role | system call | " + " | ".join(programs)
                     + (f" | {programs[0]} − {programs[1]}" if difference else "") + " |")
        lines.append("|---|---|" + "---|" * (len(programs) + difference))
        for role in ("main thread", "other threads", "interpreter", "wineserver"):
            names = []
            for program in programs:
                for name in summary["roles"][program].get(role, {}):
                    if name not in names:
                        names.append(name)
            rows = [("**all**", [sum(summary["roles"][p].get(role, {}).values()) for p in programs])]
            rows += [(name, [summary["roles"][p].get(role, {}).get(name, 0) for p in programs])
                     for name in names]
            for i, (name, values) in enumerate(rows):
                if i > 0 and all(abs(v) < 0.2 for v in values):
                    continue
                shown = [f"{v:.1f}" if v else "–" for v in values]
                if difference:
                    shown.append(f"{values[0] - values[1]:+.1f}")
                if i == 0:
                    shown = [f"**{v}**" for v in shown]
                lines.append(f"| {role if i == 0 else ''} | {name} | " + " | ".join(shown) + " |")
    for program, rows in summary["sites"].items():
        lines.append("")
        lines.append(f"{program}: the same by the call of the program that makes them "
                     "(WINEDEBUG=+relay under strace; the place of the call, as the debug "
                     "information gives it, and the function it lies in):")
        lines.append("")
        lines.append("| thread | call | calls | system calls | where |")
        lines.append("|---|---|---|---|---|")
        for row in rows:
            total = sum(row["syscalls"].values())
            if abs(total) < 0.3 and abs(row["calls"]) < 0.3:
                continue
            shown = ", ".join(f"{k} {v:g}" for k, v in row["syscalls"].items() if abs(v) >= 0.1)
            chain = row["source"]
            if chain:
                where = chain[0].split()[0]
                function = chain[-1].split(maxsplit=1)[-1]
                # A call wrapped by WithoutErrorBoxes lies in the function its lambda is named by.
                wrapped = re.match(r"WithoutErrorBoxes<(?:platform::)?(?:\(anonymous namespace\)::)?"
                                   r"([\w:]+)", function)
                if wrapped:
                    function = wrapped.group(1)
                where = f"{where} in {function}"
            else:
                where = "–"
            api = row["api"] if row["address"] != "0x0" else "(not within a traced call)"
            lines.append(f"| {row['role']} | {api} | {row['calls']:g} | {total:.1f}: {shown} | "
                         f"{where} |")
    return "\n".join(lines)

def load(path):
    return json.loads(Path(path).read_text())


def kernels(results, lines, verdicts):
    data = load(results / "kernels.json")
    speed = {}
    repetitions = 1
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            speed[b["run_name"]] = b["bytes_per_second"] / MB
            repetitions = b.get("repetitions", repetitions)
    lines.append("Conversion kernels (native, pinned; MB/s = 10^6 bytes of input per second, median of "
                 f"{repetitions}; "
                 "two-step = Utf8SizeOfCp850 + Cp850ToUtf8 into a reused buffer; fresh memcpy = "
                 "memcpy into newly mapped pages)")
    lines.append("")
    lines.append("| direction | corpus | ConvertText | two-step | iconv | ICU | memcpy | fresh memcpy "
                 "| ÷ iconv | ÷ ICU | ÷ memcpy | ÷ fresh |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for direction, label in (("utf8", "to UTF-8"), ("cp850", "to 850")):
        for corpus in ("catalan", "ascii", "upper"):
            key = f"{direction}/{corpus}/"
            mine = speed[key + "ConvertText"]
            two = speed.get(key + "Cp850ToUtf8")
            peers = [speed[key + p] for p in ("iconv", "icu", "memcpy", "fresh")]
            lines.append(f"| {label} | {corpus} | {mine:.0f} | {f'{two:.0f}' if two else '–'} | "
                         + " | ".join(f"{p:.0f}" for p in peers) + " | "
                         + " | ".join(f"{mine / p:.2f}×" for p in peers) + " |")
    def target(name, value, at_least):
        verdicts.append((name, f"{value:.2f}×", f"≥ {at_least}×", value >= at_least))
    s = speed
    target("to UTF-8, Catalan, ConvertText ÷ iconv",
           s["utf8/catalan/ConvertText"] / s["utf8/catalan/iconv"], 4)
    target("to UTF-8, Catalan, ConvertText ÷ ICU",
           s["utf8/catalan/ConvertText"] / s["utf8/catalan/icu"], 3)
    target("to UTF-8, ASCII, ConvertText ÷ memcpy",
           s["utf8/ascii/ConvertText"] / s["utf8/ascii/memcpy"], 0.8)
    target("to 850, Catalan, ConvertText ÷ iconv",
           s["cp850/catalan/ConvertText"] / s["cp850/catalan/iconv"], 3)


def rounds_of(directory):
    """The hyperfine rounds kept in directory: for each, every command's time by its name."""
    out = []
    for path in sorted(Path(directory).glob("round-*.json")):
        out.append({r["command"]: statistics.median(r["times"]) for r in load(path)["results"]})
    return out


def spread(values):
    return f"{statistics.median(values):.2f}× ({min(values):.2f}–{max(values):.2f})"


NAMES = {
    "run": "cp850toutf8.exe",
    "unflushed": "the same without its flushes",
    "ntfs": "the same as on NTFS (no final path per document)",
    "ntfs-unflushed": "the same as on NTFS, without its flushes",
    "floor": "run floor, flushed on 8 threads",
    "floor-unflushed": "run floor without flushes",
    "walk": "walk-and-read floor",
    "listing": "listing alone (cmd DIR /S /B)",
}


def whole_run(results, lines, verdicts):
    whole = results / "whole"
    tree, empty = rounds_of(whole / "tree"), rounds_of(whole / "empty")
    if not tree or not empty:
        return
    names = [n for n in NAMES if n in tree[0]]
    med = {n: statistics.median(r[n] for r in tree) for n in names}
    med0 = {n: statistics.median(r[n] for r in empty) for n in names}
    info = load(whole / "tree.json")
    n = info["documents"]
    per = {k: (med[k] - med0[k]) / n * 1e6 for k in names}
    lines.append("")
    lines.append(f"Whole run under Wine ({n} documents of about 8 KiB in {info['directories']} "
                 f"directories, {info['bytes'] / MB:.0f} MB; medians of {len(tree)} alternated "
                 f"rounds ({len(empty)} on the empty tree), pinned, fresh copies)")
    lines.append("")
    lines.append("| | whole run (range) | empty tree | per document |")
    lines.append("|---|---|---|---|")
    for k in names:
        times = [r[k] for r in tree]
        lines.append(f"| {NAMES[k]} | {med[k]:.3f} s ({min(times):.2f}–{max(times):.2f}) | "
                     f"{med0[k]:.3f} s | {per[k]:.0f} µs |")
    lines.append("")
    lines.append("| ratio | of the medians | in each round: median (range) | of the fastest rounds "
                 "| per document | target |")
    lines.append("|---|---|---|---|---|---|")
    ratios = [
        ("run ÷ run floor", "run", "floor", 1.15),
        ("run without flushes ÷ run floor without flushes", "unflushed", "floor-unflushed", 1.10),
        ("run ÷ run without flushes", "run", "unflushed", 1.3),
        ("run floor ÷ run floor without flushes", "floor", "floor-unflushed", None),
        ("run as on NTFS ÷ run floor", "ntfs", "floor", None),
        ("run as on NTFS without flushes ÷ run floor without flushes", "ntfs-unflushed",
         "floor-unflushed", None),
        ("run ÷ walk-and-read floor", "run", "walk", None),
        ("run without flushes ÷ walk-and-read floor", "unflushed", "walk", None),
        ("run floor without flushes ÷ walk-and-read floor", "floor-unflushed", "walk", None),
    ]
    for label, a, b, target in ratios:
        if a not in med or b not in med:
            continue
        ratio = med[a] / med[b]
        each = [r[a] / r[b] for r in tree]
        fastest = min(r[a] for r in tree) / min(r[b] for r in tree)
        lines.append(f"| {label} | **{ratio:.2f}×** | {spread(each)} | {fastest:.2f}× | "
                     f"{per[a] / per[b]:.2f}× | {f'≤ {target}×' if target else '–'} |")
        if target:
            verdicts.append((f"whole run: {label}", f"{ratio:.2f}× (rounds {min(each):.2f}–"
                             f"{max(each):.2f})", f"≤ {target}×", ratio <= target))
        elif "walk" in b or "ntfs" in a:
            verdicts.append((f"second figure: {label}", f"{ratio:.2f}×", "–", None))
    calls_path = whole / "calls" / "calls.json"
    if calls_path.exists():
        calls_data = load(calls_path)
        lines.append("")
        lines.append("wineserver requests per document (traced, difference of two tree sizes):")
        for program, roles_ in calls_data.items():
            for role, counts in roles_.items():
                if counts:
                    shown = ", ".join(f"{k} {v:g}" for k, v in counts.items())
                    lines.append(f"- {program}, {role}: {sum(counts.values()):.1f} ({shown})")


def sweep(results, lines, verdicts):
    """The cost per document, (t(N) − t(empty)) / N, on trees of several sizes."""
    sizes = sorted(int(p.name) for p in (results / "sweep").glob("[0-9]*") if p.is_dir())
    empty = rounds_of(results / "sweep" / "empty") or rounds_of(results / "whole" / "empty")
    if not sizes or not empty:
        return
    first = rounds_of(results / "sweep" / str(sizes[0]))
    programs = [k for k in ("run", "unflushed", "floor", "floor-unflushed") if k in first[0]]
    med0 = {k: statistics.median(r[k] for r in empty) for k in programs}
    cost = {k: {} for k in programs}
    rows = []
    for n in sizes:
        rounds_ = rounds_of(results / "sweep" / str(n))
        row = [f"{n:,}", str(len(rounds_))]
        for k in programs:
            times = [r[k] for r in rounds_]
            t = statistics.median(times)
            cost[k][n] = (t - med0[k]) / n * 1e6
            each = [(x - med0[k]) / n * 1e6 for x in times]
            row.append(f"{t:.2f} s: {cost[k][n]:.0f} µs ({min(each):.0f}–{max(each):.0f})")
        for a, b in (("run", "floor"), ("unflushed", "floor-unflushed")):
            if a in programs and b in programs:
                row.append(f"{cost[a][n] / cost[b][n]:.2f}×")
        rows.append(row)
    lines.append("")
    lines.append("Cost per document as the tree grows: the median whole run and (t(N) − t(empty)) / N, "
                 "the range over the rounds in brackets; the empty tree's medians: "
                 + ", ".join(f"{NAMES[k]} {med0[k]:.3f} s" for k in programs))
    lines.append("")
    pairs = [f"{a} ÷ {b}" for a, b in (("run", "run floor"),
                                       ("without flushes", "run floor without flushes"))]
    header = ["documents", "rounds"] + [NAMES[k] for k in programs]
    header += pairs[: len(rows[0]) - len(header)]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for row in rows:
        lines.append("| " + " | ".join(row) + " |")
    for k in programs:
        values = list(cost[k].values())
        mean = statistics.mean(values)
        worst = max(abs(v / mean - 1) for v in values)
        shown = ", ".join(f"{n:,}: {v / mean - 1:+.0%}" for n, v in cost[k].items())
        lines.append(f"- {NAMES[k]}: each size's cost against their mean: {shown}")
        label = f"per-document cost, {sizes[0]:,} to {sizes[-1]:,} documents, {NAMES[k]}"
        if k == "run":
            verdicts.append((label, f"±{worst:.0%}", "within ±15 %", worst <= 0.15))
        else:
            verdicts.append((label, f"±{worst:.0%}", "–", None))
    # What the floor shows too (the listing, Wine, the disk) is no cost of the program's own.
    for a, b in (("run", "floor"), ("unflushed", "floor-unflushed")):
        if a not in programs or b not in programs:
            continue
        relative = {n: cost[a][n] / cost[b][n] for n in sizes}
        mean = statistics.mean(relative.values())
        shown = ", ".join(f"{n:,}: {v / mean - 1:+.0%}" for n, v in relative.items())
        lines.append(f"- {NAMES[a]} ÷ {NAMES[b]}, per document, against its mean: {shown}")
        verdicts.append((f"per-document cost ÷ the run floor's, {NAMES[a]}, {sizes[0]:,} to "
                         f"{sizes[-1]:,} documents",
                         f"±{max(abs(v / mean - 1) for v in relative.values()):.0%}", "–", None))


def large(results, lines, verdicts):
    if not (results / "large" / "large.json").exists():
        return
    info = load(results / "large" / "large.json")
    walls = [load(p)["wall"] for p in sorted((results / "large").glob("run-*.json"))]
    cpus = [load(p)["cpu"] for p in sorted((results / "large").glob("run-*.json"))]
    users = [load(p)["user"] for p in sorted((results / "large").glob("run-*.json"))]
    peaks = [load(p)["peak_rss"] for p in sorted((results / "large").glob("run-*.json"))]
    floors = [load(p)["wall"] for p in sorted((results / "large").glob("floor-*.json"))]
    twices = [load(p)["wall"] for p in sorted((results / "large").glob("twice-*.json"))]
    both = info["input"] + info["output"]
    peak = max(peaks)
    ratio = peak / both
    lines.append("")
    lines.append(f"One large document under Wine ({info['input'] / 2**30:.2f} GiB in, "
                 f"{info['output'] / 2**30:.2f} GiB out, Catalan corpus; {len(walls)} runs)")
    lines.append("")
    wall = statistics.median(walls)
    twice = statistics.median(twices)
    lines.append("| time (median) | range | processor time (user) | input MB/s | floor read "
                 "| written twice, flushed | time ÷ written twice | peak RSS | input + output "
                 "| peak ÷ (in + out) |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|")
    lines.append(f"| {wall:.2f} s | {min(walls):.2f}–{max(walls):.2f} s | "
                 f"{statistics.median(cpus):.2f} s ({statistics.median(users):.2f} s) | "
                 f"{info['input'] / MB / wall:.0f} | {statistics.median(floors):.2f} s | "
                 f"{twice:.2f} s | {wall / twice:.2f}× | "
                 f"{peak / 2**20:.0f} MiB | {both / 2**20:.0f} MiB | {ratio:.3f}× |")
    verdicts.append(("large document: peak memory", f"{peak / 2**20:.0f} MiB", "≤ 128 MiB",
                     peak <= 128 * 2**20))
    verdicts.append(("large document: time ÷ its bytes written twice, flushed",
                     f"{wall / twice:.2f}×", "≤ 2.5×", wall / twice <= 2.5))


def journals(results, verdicts):
    path = results / "journals" / "journal-names.json"
    if not path.exists():
        return
    info = load(path)
    runs = info["runs"]
    target = info["target"]
    names = f"{info['names']:,} files named like journals in the root"
    for key, what, judged in (("names-unflushed", "a line each, without flushes", True),
                              ("names", "a line each, as shipped", False),
                              ("names-4k-unflushed", "4 KiB each, without flushes", True),
                              ("names-4k", "4 KiB each, as shipped", False)):
        if key in runs:
            ratio = runs[key]["ratio"]
            verdicts.append((f"{names} ({what}): run ÷ the same job without them", f"{ratio:.2f}×",
                             f"≤ {target}×" if judged else "–",
                             ratio <= target if judged else None))


def report(results):
    results = Path(results)
    lines, verdicts = [], []
    if (results / "parts.json").exists():
        parts = load(results / "parts.json")
        lines.append("Measured: " + ", ".join(f"{k} {v}" for k, v in parts.items()))
        lines.append("")
    if (results / "kernels.json").exists():
        kernels(results, lines, verdicts)
    whole_run(results, lines, verdicts)
    sweep(results, lines, verdicts)
    large(results, lines, verdicts)
    journals(results, verdicts)
    if (results / "syscalls" / "syscalls.json").exists():
        lines.append("")
        lines.append(syscall_text(load(results / "syscalls" / "syscalls.json")))
    lines.append("")
    lines.append("| target | measured | wanted | holds |")
    lines.append("|---|---|---|---|")
    for name, value, wanted, holds in verdicts:
        shown = "–" if holds is None else "yes" if holds else "NO"
        lines.append(f"| {name} | {value} | {wanted} | {shown} |")
    text = "\n".join(lines) + "\n"
    (results / "summary.md").write_text(text)
    print(text)


def main(argv):
    if len(argv) >= 4 and argv[1] == "check-tree":
        check_tree(argv[2], argv[3])
    elif len(argv) >= 4 and argv[1] == "check-large":
        check_large(argv[2], argv[3])
    elif len(argv) >= 5 and argv[1] == "measure" and argv[3] == "--":
        measure(argv[2], argv[4:])
    elif len(argv) == 3 and argv[1] == "calls":
        calls(argv[2])
    elif len(argv) >= 4 and argv[1] == "syscalls":
        syscalls(argv[2], dict(a.split("=", 1) for a in argv[3:]))
    elif len(argv) == 3 and argv[1] == "report":
        report(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
