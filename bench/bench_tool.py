#!/usr/bin/env python3
"""Helpers of scripts/bench: checks, measurements and the summary of the results.

  bench_tool.py check-tree TEMPLATE CONVERTED   every document converted as one run must convert it
  bench_tool.py check-large INPUT OUTPUT        the same for one large document, read in blocks
  bench_tool.py measure OUT.json -- COMMAND...  wall time and peak resident memory of COMMAND
  bench_tool.py calls TRACE_DIR                 wineserver requests per document, from traces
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
    for program in ("run", "floor"):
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


def load(path):
    return json.loads(Path(path).read_text())


def hyperfine_times(directory, name):
    """Every timing of the command named `name` in the hyperfine rounds kept in directory."""
    times = []
    for path in sorted(Path(directory).glob("round-*.json")):
        for result in load(path)["results"]:
            if result["command"] == name:
                times.extend(result["times"])
    return times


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


def whole_run(results, lines, verdicts):
    whole = results / "whole"
    med = {}
    programs = ("run", "unflushed", "floor")
    for name in programs:
        med[name] = statistics.median(hyperfine_times(whole / "tree", name))
        med[name + "0"] = statistics.median(hyperfine_times(whole / "empty", name))
    listing = statistics.median(hyperfine_times(whole / "tree", "listing"))
    listing0 = statistics.median(hyperfine_times(whole / "empty", "listing"))
    info = load(whole / "tree.json")
    n = info["documents"]
    runs = len(hyperfine_times(whole / "tree", "run"))
    per = {k: (med[k] - med[k + "0"]) / n * 1e6 for k in programs}
    listing_per = (listing - listing0) / n * 1e6
    ratio = med["unflushed"] / med["floor"]
    flushed = med["run"] / med["unflushed"]
    lines.append("")
    lines.append(f"Whole run under Wine ({n} documents of about 8 KiB in {info['directories']} "
                 f"directories, {info['bytes'] / MB:.0f} MB; medians of {runs} alternated runs, "
                 "pinned, fresh copies)")
    lines.append("")
    lines.append("| | whole run | empty tree | per document |")
    lines.append("|---|---|---|---|")
    lines.append(f"| cp850toutf8.exe | {med['run']:.3f} s | {med['run0']:.3f} s | "
                 f"{per['run']:.0f} µs |")
    lines.append(f"| the same without its flushes | {med['unflushed']:.3f} s | "
                 f"{med['unflushed0']:.3f} s | {per['unflushed']:.0f} µs |")
    lines.append(f"| floor (walk, open, read, close) | {med['floor']:.3f} s | {med['floor0']:.3f} s | "
                 f"{per['floor']:.0f} µs |")
    lines.append(f"| listing alone (cmd DIR /S /B) | {listing:.3f} s | {listing0:.3f} s | "
                 f"{listing_per:.0f} µs |")
    lines.append(f"| run without flushes ÷ floor | {ratio:.2f}× | | "
                 f"{per['unflushed'] / per['floor']:.2f}× |")
    lines.append(f"| run ÷ run without flushes | {flushed:.2f}× | | "
                 f"{per['run'] / per['unflushed']:.2f}× |")
    whole_ratio = med["run"] / med["floor"]
    lines.append(f"| run ÷ floor | {whole_ratio:.2f}× | | {per['run'] / per['floor']:.2f}× |")
    verdicts.append(("whole run ÷ floor", f"{whole_ratio:.2f}×", "≤ 2.0×", whole_ratio <= 2.0))
    verdicts.append(("whole run without flushes ÷ floor", f"{ratio:.2f}×", "≤ 1.5×",
                     ratio <= 1.5))
    verdicts.append(("whole run ÷ the same without flushes", f"{flushed:.2f}×", "≤ 1.5×",
                     flushed <= 1.5))
    calls_path = whole / "calls" / "calls.json"
    if calls_path.exists():
        calls_data = load(calls_path)
        lines.append("")
        lines.append("wineserver requests per document (traced, difference of two tree sizes):")
        for program, roles in calls_data.items():
            for role, counts in roles.items():
                if counts:
                    shown = ", ".join(f"{k} {v:g}" for k, v in counts.items())
                    lines.append(f"- {program}, {role}: {sum(counts.values()):.1f} ({shown})")


def large(results, lines, verdicts):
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


def report(results):
    results = Path(results)
    lines, verdicts = [], []
    kernels(results, lines, verdicts)
    whole_run(results, lines, verdicts)
    large(results, lines, verdicts)
    lines.append("")
    lines.append("| target | measured | wanted | holds |")
    lines.append("|---|---|---|---|")
    for name, value, wanted, holds in verdicts:
        lines.append(f"| {name} | {value} | {wanted} | {'yes' if holds else 'NO'} |")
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
    elif len(argv) == 3 and argv[1] == "report":
        report(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
