#!/usr/bin/env python3
"""An index's life in one process, timed: building from JSON, saving (which reads
the file back), loading, pickling, updates one at a time and top-10 searches, on
two corpora built differently (standard-library paragraphs, 5% Chinese; and the
synthetic memories of about 300 characters of bench/data.py, 20% Chinese).

Meant for a before-and-after of a change to the index: run it with each build
on PYTHONPATH and compare the medians (process CPU time, so that another
process on the machine counts for less).

    python bench/index_lifecycle.py [--memories N] [--rounds R]
"""

from __future__ import annotations

import argparse
import json
import os
import pickle
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import data  # noqa: E402
import index_corpus  # noqa: E402

from orvel import MemoryIndex  # noqa: E402


def cpu_time(call, rounds):
    """Median process CPU seconds of `call` over `rounds` runs."""
    times = []
    for _ in range(rounds):
        start = time.process_time()
        call()
        times.append(time.process_time() - start)
    return statistics.median(times)


def corpora(n):
    stdlib = index_corpus.memories(n)
    synthetic = data.Corpus().memories(n, chinese_share=0.2)
    return {"stdlib paragraphs": stdlib, "synthetic 300 chars": synthetic}


def measure(name, memories, rounds):
    text = json.dumps(memories)
    queries = [m["content"].split(" ")[0] + " " + m["content"][-12:] for m in memories[:: max(1, len(memories) // 200)]]
    index = MemoryIndex(text)
    path = os.path.join(tempfile.mkdtemp(), "index.orvel")
    state = pickle.dumps(index)
    fresh = [{"id": f"new{i}", "content": m["content"]} for i, m in enumerate(memories[:300])]

    def updates():
        for record in fresh:
            index.append(record)
        for position in range(0, 300):
            index.replace(position * 7, fresh[position])
        for _ in range(300):
            index.remove(len(index) - 1)

    rows = {
        "build from JSON": cpu_time(lambda: MemoryIndex(text), rounds),
        "save": cpu_time(lambda: index.save(path), rounds),
        "load": cpu_time(lambda: MemoryIndex.load(path), rounds),
        "unpickle": cpu_time(lambda: pickle.loads(state), rounds),
        "900 updates": cpu_time(updates, rounds),
        f"{len(queries)} top-10 searches": cpu_time(lambda: [index.search(q, 10) for q in queries], rounds),
        f"search_many of {len(queries)}": cpu_time(lambda: index.search_many(queries), rounds),
    }
    print(f"## {name}, {len(memories)} memories, {len(text) / 2**20:.1f} MiB of JSON, "
          f"file {os.path.getsize(path) / 2**20:.1f} MiB")
    for label, seconds in rows.items():
        print(f"  {label:28} {seconds * 1000:10.2f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--memories", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args()
    import orvel_core
    print(f"orvel_core from {orvel_core.__file__}")
    for name, memories in corpora(arguments.memories).items():
        measure(name, memories, arguments.rounds)


if __name__ == "__main__":
    main()
