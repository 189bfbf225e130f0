#!/usr/bin/env python3
"""What an orvel.MemoryIndex costs in memory and in opening it, at 100k and 1M memories
of bench/index_corpus.py (20k and 100k with --quick):

  open     MemoryIndex.load(path) against building from the JSON text (MemoryIndex(text)),
           against unpickling (pickle.loads) and against bm25s.BM25.load(dir, mmap=True)
           of a bm25s index over the same tokens (orvel_core.tokenize of each content)
  anon     the anonymous memory (RssAnon) a process gains by load, then by load and 300
           top-10 searches, against the file's size
  shared   two processes loading the same file: each one's anonymous memory, and their
           summed proportional set size (Pss) against twice the file
  sizes    the file's size and the resident memory a built index keeps once the text is
           freed, each against the JSON text's size
  search   median top-10 time over the corpus' queries, loaded against built

Every measured call runs in a fresh process of its own that reads its input first. The
section goes into bench/RESULTS.md (RESULTS-quick.md with --quick) between its markers.

    python bench/index_memory.py [--quick] [--sizes 100k,1M] [--out DIR]

(`python bench/index.py --only footprint` runs the same.)
"""

from __future__ import annotations

import argparse
import copy
import datetime
import itertools
import json
import os
import pickle
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import hostile  # noqa: E402
import orvel_core  # noqa: E402
import index_corpus  # noqa: E402
import index_peers  # noqa: E402
import run  # noqa: E402
from index_scale import OtherProcesses, parse_size, settled_rss, size_name, status_kib  # noqa: E402

BEGIN = "<!-- index memory: written by bench/index_memory.py -->"
END = "<!-- end of index memory -->"
TOP = 10
SEARCHES = 300  # top-10 searches after load, for the anonymous memory figures
OPENINGS = ("MemoryIndex(text)", "pickle.loads(state)", "bm25s.BM25.load(dir, mmap=True)", "MemoryIndex.load(path)")


class Files:
    """The inputs of one size that the child processes read."""

    def __init__(self, root: str, n: int):
        name = size_name(n)
        self.n = n
        self.text = os.path.join(root, f"memories-{name}.json")
        self.index = os.path.join(root, f"index-{name}.orvel")
        self.pickle = os.path.join(root, f"index-{name}.pickle")
        self.bm25s = os.path.join(root, f"bm25s-{name}")
        self.queries = os.path.join(root, f"queries-{name}.json")

    def query_list(self) -> list[str]:
        with open(self.queries, encoding="utf-8") as f:
            return json.load(f)


def make_files(root: str, n: int, per_kind: int) -> tuple[Files, dict]:
    """Writes the text, the index file, the pickle, bm25s's folder and the queries of size
    n; returns the files and the sizes of what they hold."""
    import bm25s

    from orvel import MemoryIndex

    files = Files(root, n)
    records = index_corpus.memories(n)
    text = json.dumps(records, ensure_ascii=False)
    with open(files.text, "w", encoding="utf-8") as f:
        f.write(text)
    tokens = [orvel_core.tokenize(m["content"]) for m in records]
    queries = index_corpus.queries(records, index_corpus.Vocabulary(tokens), per_kind)
    with open(files.queries, "w", encoding="utf-8") as f:
        json.dump([q for kind in index_corpus.KINDS for q in queries[kind]], f, ensure_ascii=False)
    index = MemoryIndex(text)
    index.save(files.index)
    with open(files.pickle, "wb") as f:
        pickle.dump(index, f, protocol=pickle.HIGHEST_PROTOCOL)
    loaded = MemoryIndex.load(files.index)
    for q in itertools.islice(files.query_list(), 0, None, 10):
        assert loaded.search(q, top=TOP) == index.search(q, top=TOP), q
    sizes = {"json": len(text.encode()), "file": os.path.getsize(files.index),
             "texts": sum(len(m["id"].encode()) + len(m["content"].encode()) for m in records),
             "pickle": os.path.getsize(files.pickle)}
    del index, loaded, text, records
    built = index_peers.TokenBm25s(tokens)
    built.retriever.save(files.bm25s)
    # The mapped bm25s index answers as the one it was saved from.
    mapped = copy.copy(built)
    mapped.retriever = bm25s.BM25.load(files.bm25s, mmap=True)
    for q in itertools.islice(files.query_list(), 0, None, 10):
        query = built.prepare(orvel_core.tokenize(q))
        assert mapped.search(query, TOP) == built.search(query, TOP), q
    return files, sizes


# --- the child processes --------------------------------------------------------------

def anon_bytes() -> int:
    return status_kib("RssAnon") * 1024


def pss_bytes(pid: int) -> int:
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) * 1024
    raise KeyError("Pss")


def top_searches(index, queries: list[str], count: int) -> None:
    for q in itertools.islice(itertools.cycle(queries), count):
        index.search(q, top=TOP)


def child_open(call: str, files: Files) -> dict:
    """Times one way of opening the index, its input read first."""
    from orvel import MemoryIndex

    if call == "MemoryIndex(text)":
        with open(files.text, encoding="utf-8") as f:
            given = f.read()
        work = lambda: MemoryIndex(given)  # noqa: E731
    elif call == "pickle.loads(state)":
        with open(files.pickle, "rb") as f:
            given = f.read()
        work = lambda: pickle.loads(given)  # noqa: E731
    elif call.startswith("bm25s"):
        import bm25s  # the import is not the load's

        work = lambda: bm25s.BM25.load(files.bm25s, mmap=True)  # noqa: E731
    else:
        work = lambda: MemoryIndex.load(files.index)  # noqa: E731
    wall = time.perf_counter()
    opened = work()
    wall = time.perf_counter() - wall
    count = opened.scores["num_docs"] if call.startswith("bm25s") else len(opened)
    assert count == files.n, (call, count)
    return {"wall": wall}


def child_anon(files: Files) -> dict:
    """Anonymous memory gained by load, then by load and the searches."""
    from orvel import MemoryIndex

    queries = files.query_list()
    before = anon_bytes()
    index = MemoryIndex.load(files.index)
    loaded = anon_bytes()
    top_searches(index, queries, SEARCHES)
    return {"load": loaded - before, "searched": anon_bytes() - before}


def child_hold(files: Files) -> None:
    """One of two processes sharing a file: waits for a line before loading, loads and
    searches, says so, and holds the index until its input closes."""
    from orvel import MemoryIndex

    queries = files.query_list()
    before = anon_bytes()
    print("ready", flush=True)
    sys.stdin.readline()
    index = MemoryIndex.load(files.index)
    top_searches(index, queries, SEARCHES)
    print(json.dumps({"anon": anon_bytes() - before}), flush=True)
    sys.stdin.read()
    del index


def child_built(files: Files) -> dict:
    """Resident memory a built index keeps once its text is freed."""
    from orvel import MemoryIndex

    MemoryIndex('[{"id": "a", "content": "warm up"}]')  # first use out of the way
    before = settled_rss()
    with open(files.text, encoding="utf-8") as f:
        text = f.read()
    index = MemoryIndex(text)
    del text
    return {"rss": settled_rss() - before, "size": len(index)}


def child_search(kind: str, files: Files, rounds: int) -> dict:
    """Each query's median top-10 time over the rounds, on an index loaded or built."""
    from orvel import MemoryIndex

    queries = files.query_list()
    if kind == "loaded":
        index = MemoryIndex.load(files.index)
    else:
        with open(files.text, encoding="utf-8") as f:
            index = MemoryIndex(f.read())
    top_searches(index, queries, len(queries))  # a first pass, as every round after it
    times: list[list[float]] = [[] for _ in queries]
    for _ in range(rounds):
        for i, q in enumerate(queries):
            start = time.perf_counter()
            index.search(q, top=TOP)
            times[i].append(time.perf_counter() - start)
    return {"median": statistics.median(statistics.median(t) for t in times)}


def child(args: list[str], root: str, n: int) -> dict:
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", root, str(n), *args],
                         capture_output=True, text=True)
    if out.returncode:
        sys.exit(f"{' '.join(args)} failed:\n{out.stderr[-3000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def two_processes(root: str, n: int) -> dict:
    """Starts two processes holding the same file; reads their anonymous memory and the
    Pss they gained from loading it."""
    command = [sys.executable, os.path.abspath(__file__), "--child", root, str(n), "hold"]
    pair = [subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for _ in range(2)]
    try:
        for p in pair:
            assert p.stdout.readline().strip() == "ready"
        before = sum(pss_bytes(p.pid) for p in pair)
        for p in pair:
            p.stdin.write("go\n")
            p.stdin.flush()
        anon = [json.loads(p.stdout.readline())["anon"] for p in pair]
        pss = sum(pss_bytes(p.pid) for p in pair) - before
    finally:
        for p in pair:
            p.stdin.close()
            p.wait()
    return {"anon": anon, "pss": pss}


# --- the parent -----------------------------------------------------------------------

def settings(n: int, quick: bool) -> tuple[int, int, int]:
    """(queries per kind, rounds of the openings, rounds of the searches)."""
    if quick:
        return 20, 3, 3
    return (40, 3, 3) if n >= 1_000_000 else (40, 5, 5)


def measure(root: str, n: int, quick: bool) -> dict:
    per_kind, open_rounds, search_rounds = settings(n, quick)
    print("  files", flush=True)
    files, sizes = make_files(root, n, per_kind)
    opens: dict[str, list[float]] = {call: [] for call in OPENINGS}
    print("  openings", flush=True)
    for _ in range(open_rounds):
        for call in OPENINGS:
            opens[call].append(child(["open", call], root, n)["wall"])
    print("  memory", flush=True)
    anon = child(["anon"], root, n)
    shared = two_processes(root, n)
    built = child(["built"], root, n)
    print("  search", flush=True)
    search = {kind: [] for kind in ("loaded", "built")}
    for _ in range(2):  # the two kinds in turn, twice, against the machine's moods
        for kind in search:
            search[kind].append(child(["search", kind, str(search_rounds)], root, n)["median"])
    return {"sizes": sizes, "opens": opens, "open_rounds": open_rounds, "anon": anon, "shared": shared,
            "built": built["rss"], "search": {k: statistics.median(v) for k, v in search.items()},
            "queries": per_kind * len(index_corpus.KINDS), "search_rounds": search_rounds}


def fmt_time(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def mb(count: int) -> str:
    return f"{count / 1e6:.1f} MB"


def verdict(met: bool) -> str:
    return "met ✅" if met else "not met ❌"


def target_rows(n: int, f: dict) -> list[tuple[str, str, str, str]]:
    """(what, figure, target, met) for one size; the opening targets hold at 1M only."""
    median = {call: statistics.median(t) for call, t in f["opens"].items()}
    load = median["MemoryIndex.load(path)"]
    s = f["sizes"]
    rows = []
    faster = median["MemoryIndex(text)"] / load
    bm25s = median["bm25s.BM25.load(dir, mmap=True)"] / load
    at_million = n >= 1_000_000
    rows.append(("load: times faster than MemoryIndex(text)", f"{faster:.1f}×", "≥ 20× at 1M",
                 verdict(faster >= 20) if at_million else "—"))
    rows.append(("load: bm25s mmap load ÷ ours", f"{bm25s:.2f}×", "≥ 1× at 1M",
                 verdict(bm25s >= 1) if at_million else "—"))
    unpickle = median["MemoryIndex(text)"] / median["pickle.loads(state)"]
    rows.append(("pickle.loads: times faster than MemoryIndex(text)", f"{unpickle:.1f}×", "≥ 10×",
                 verdict(unpickle >= 10)))
    anon = f["anon"]["searched"] / s["file"]
    rows.append((f"anonymous memory after load and {SEARCHES} searches ÷ file", f"{anon:.2f}×", "≤ 0.1×",
                 verdict(anon <= 0.1)))
    built = f["built"] / s["json"]
    rows.append(("built index, resident memory ÷ JSON", f"{built:.2f}×", "≤ 1.5×", verdict(built <= 1.5)))
    file = s["file"] / s["json"]
    rows.append(("index file ÷ JSON", f"{file:.2f}×", "≤ 1.0×", verdict(file <= 1.0)))
    search = f["search"]["loaded"] / f["search"]["built"]
    rows.append(("top-10 search, loaded ÷ built", f"{search:.3f}×", "≤ 1.05×", verdict(search <= 1.05)))
    return rows


def section(figures: dict[int, dict], command: str, others: float, quick: bool) -> str:
    lines = [
        BEGIN,
        "## Index memory: what an index costs to keep and to open",
        "",
        f"Written {datetime.date.today().isoformat()} by `{command}`{' (quick mode)' if quick else ''}. "
        f"The machine's other processes took {others:.2f} of its {os.cpu_count()} cores on average during the run.",
        "",
        *run.machine(("bm25s", "numpy")),
        "",
        "Memories of `bench/index_corpus.py` as JSON (UTF-8, not escaped). Every figure comes from a fresh process "
        "that reads its input first: the openings (wall clock, median over the rounds, the calls of a round in turn; "
        "bm25s's index is over `orvel_core.tokenize` of each content, saved with its defaults and loaded with "
        f"`mmap=True`); RssAnon from /proc/self/status before and after `load`, and after {SEARCHES} top-{TOP} "
        "searches; two processes that load the same file and search, their RssAnon and the Pss they gained "
        "together (/proc/PID/smaps_rollup, before load and after the searches); the resident memory a built index "
        "keeps once its text is freed (the garbage collected and the C heap trimmed); the median over the queries "
        "of each query's median top-10 time, on a loaded and on a built index, two processes of each kind in turn.",
        "",
        "| memories | call | wall (median) | wall (min) | ÷ load (medians) |",
        "|---|---|---:|---:|---:|",
    ]
    for n, f in figures.items():
        load = statistics.median(f["opens"]["MemoryIndex.load(path)"])
        for call, walls in f["opens"].items():
            ratio = "" if call.startswith("MemoryIndex.load") else f"**{statistics.median(walls) / load:.1f}×**"
            lines.append(f"| {size_name(n)} ({f['open_rounds']} rounds) | `{call}` | "
                         f"{fmt_time(statistics.median(walls))} | {fmt_time(min(walls))} | {ratio} |")
    lines += ["", "| memories | JSON text | index file | of it, ids and contents | pickled state | built index, "
              "resident | RssAnon: load | RssAnon: load + searches | two processes: RssAnon each | "
              "two processes: Pss gained ÷ 2 files |", "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for n, f in figures.items():
        s, anon, shared = f["sizes"], f["anon"], f["shared"]
        lines.append(f"| {size_name(n)} | {mb(s['json'])} | {mb(s['file'])} | {mb(s['texts'])} | "
                     f"{mb(s['pickle'])} | {mb(f['built'])} | {mb(anon['load'])} ({anon['load'] / s['file']:.2f}×) | "
                     f"{mb(anon['searched'])} ({anon['searched'] / s['file']:.2f}×) | "
                     f"{', '.join(mb(a) for a in shared['anon'])} | "
                     f"{mb(shared['pss'])} ({shared['pss'] / (2 * s['file']):.2f}×) |")
    lines += ["", "| memories | top-10, loaded (median) | top-10, built (median) | queries × rounds |",
              "|---|---:|---:|---:|"]
    for n, f in figures.items():
        lines.append(f"| {size_name(n)} | {f['search']['loaded'] * 1e6:.1f} µs | {f['search']['built'] * 1e6:.1f} µs "
                     f"| {f['queries']} × {f['search_rounds']} |")
    lines += ["", "| memories | target | figure | bound | |", "|---|---|---:|---|---|"]
    for n, f in figures.items():
        lines += [f"| {size_name(n)} | {what} | {figure} | {bound} | {met} |"
                  for what, figure, bound, met in target_rows(n, f)]
    n, f = max(figures.items())
    s = f["sizes"]
    lines += ["", f"What a loaded index keeps in the process's own memory: the memories' ids and contents are read "
              "where they lie in the file's mapping, while the vocabulary, the posting lists and the per-memory "
              f"numbers are copied into the process. At {size_name(n)} the ids and contents are {mb(s['texts'])} of "
              f"the file's {mb(s['file'])}; a load adds {mb(f['anon']['load'])} of anonymous memory (the file less "
              f"its texts is {mb(s['file'] - s['texts'])}), and two processes that load it gain "
              f"{mb(f['shared']['pss'])} of Pss together: {mb(sum(f['shared']['anon']))} of anonymous memory and "
              f"{mb(f['shared']['pss'] - sum(f['shared']['anon']))} besides, against the file's {mb(s['file'])}.",
              END]
    return "\n".join(lines) + "\n"


def default_sizes(quick: bool, given: str) -> list[int]:
    if given:
        return [parse_size(s) for s in given.split(",")]
    return [20_000, 100_000] if quick else [100_000, 1_000_000]


def run_memory(sizes: list[int], quick: bool, out_dir: str, command: str) -> None:
    others = OtherProcesses().start()
    figures = {}
    with tempfile.TemporaryDirectory(prefix="orvel-memory-") as root:
        for n in sizes:
            print(f"index memory: {size_name(n)} memories", flush=True)
            figures[n] = measure(root, n, quick)
            print(json.dumps(figures[n]), flush=True)
    text = section(figures, command, others.cores(), quick)
    print(text)
    hostile.write_section(os.path.join(out_dir, f"RESULTS{'-quick' if quick else ''}.md"), text, BEGIN, END)


def main() -> int:
    if len(sys.argv) > 4 and sys.argv[1] == "--child":
        files, what, rest = Files(sys.argv[2], int(sys.argv[3])), sys.argv[4], sys.argv[5:]
        if what == "hold":
            child_hold(files)
            return 0
        done = {"open": lambda: child_open(rest[0], files), "anon": lambda: child_anon(files),
                "built": lambda: child_built(files),
                "search": lambda: child_search(rest[0], files, int(rest[1]))}[what]()
        print(json.dumps(done))
        return 0
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="20k and 100k, fewer queries")
    parser.add_argument("--sizes", default="", help="default 100k,1M (20k,100k with --quick)")
    parser.add_argument("--out", default=HERE, help="directory of RESULTS.md")
    args, _ = parser.parse_known_args()
    command = "python bench/index_memory.py" + "".join(f" {a}" for a in sys.argv[1:])
    run_memory(default_sizes(args.quick, args.sizes), args.quick, args.out, command)
    return 0


if __name__ == "__main__":
    sys.exit(main())
