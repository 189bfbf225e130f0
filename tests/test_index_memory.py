"""Running out of memory in MemoryIndex: builds, loads, unpickling and updates raise
MemoryError and never end the process, and an update that fails leaves the index as it
was (every search still the function's over the old list, save and load still work, and
later updates too).

Each scenario runs in a child process (the suite's own is never limited) that lowers its
address-space limit (RLIMIT_AS) to its size plus a margin, tries the call, lifts the limit
and checks the outcome; the margins rise in steps from nothing until the call succeeds,
so that failures land all over the call: on either thread of a two-thread build or load,
inside an update of a memory of ~200k tokens, in the bounds an append computes again.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

resource = pytest.importorskip("resource", reason="needs the resource module (RLIMIT_AS)")

pytestmark = [
    pytest.mark.skipif(
        any(tool in os.environ.get("LD_PRELOAD", "") for tool in ("libasan", "libtsan")),
        reason="a sanitizer's runtime reserves address space far beyond any RLIMIT_AS a test can set",
    ),
    pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc/self/statm to measure the address space"),
]

# The child's common part: the limit, the oracle, the checks of an index against a list.
PRELUDE = r'''
import json, os, pickle, resource, sys, tempfile
import orvel_core
from orvel import MemoryIndex

QUERIES = ["tok3 w5", "x17 tok9 tok9", "w1", "n5 tok3", "nothing"]
outcomes = []


def address_space():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")


def limited(margin_kib, call):
    """call() under a limit of the current size plus the margin: "ok" or "MemoryError"."""
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + margin_kib * 1024, resource.RLIM_INFINITY))
    try:
        call()
        return "ok"
    except MemoryError:
        return "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def records(memories):
    return [{"id": m["id"], "content": m["content"], "loadedCount": m.get("loadedCount", 0),
             "referencedCount": m.get("referencedCount", 0)} for m in memories]


def check(index, memories):
    """The index is the list's: items, len, every query against the function, a save/load round trip."""
    text = json.dumps(memories)
    assert len(index) == len(memories)
    assert [index[i] for i in range(len(index))] == records(memories)
    for query in QUERIES:
        full = orvel_core.bm25_search_json(query, text)
        assert index.search(query) == full, query
        assert index.search(query, top=3) == dict(full, hits=full["hits"][:3]), query
    path = os.path.join(tempfile.mkdtemp(), "index.orvel")
    index.save(path)
    restored = MemoryIndex.load(path)
    os.remove(path)
    for query in QUERIES:
        assert restored.search(query) == index.search(query), query


def sweep(step_kib, attempt, most_kib=400 * 1024):
    """attempt(margin) at rising margins until it succeeds; the outcomes seen."""
    margin = 0
    while margin <= most_kib:
        outcome = attempt(margin)
        outcomes.append(outcome)
        if outcome == "ok":
            return
        margin += step_kib
    raise AssertionError("never succeeded")


def memories_of(n, seed=0):
    return [{"id": f"m{i % (n // 3 + 1)}", "content": f"tok{(i * 7 + seed) % 500} w{i % 77} x{i} tok{i % 13}",
             "loadedCount": i % 5} for i in range(n)]
'''


def run_child(body, must_fail_first=True):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    script = PRELUDE + textwrap.dedent(body) + "\nprint(json.dumps(outcomes))\n"
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    outcomes = json.loads(done.stdout.splitlines()[-1])
    # Each sweep ends in success, after failures at the smaller margins.
    assert set(outcomes) == ({"ok", "MemoryError"} if must_fail_first else set(outcomes) | {"ok"}), outcomes
    return outcomes


def test_builds_raise_memory_error_on_either_thread():
    # 60k memories build on two threads (from 4,096 on); the margins step through the
    # second thread's start and both halves' work.
    run_child('''
        memories = memories_of(60000)
        text = json.dumps(memories)
        built = []
        sweep(4 * 1024, lambda m: limited(m, lambda: built.append(MemoryIndex(text))))
        check(built[-1], memories)
        sweep(4 * 1024, lambda m: limited(m, lambda: built.append(MemoryIndex.from_records(memories))))
        check(built[-1], memories)
    ''')


def test_loads_and_unpickling_raise_memory_error():
    # A file of several MiB, read on two threads (from 1 MiB on).
    run_child('''
        memories = memories_of(60000)
        index = MemoryIndex.from_records(memories)
        path = os.path.join(tempfile.mkdtemp(), "index.orvel")
        index.save(path)
        assert os.path.getsize(path) > 2 << 20
        state = pickle.dumps(index)
        loaded = []
        sweep(1024, lambda m: limited(m, lambda: loaded.append(MemoryIndex.load(path))))
        check(loaded[-1], memories)
        sweep(2 * 1024, lambda m: limited(m, lambda: loaded.append(pickle.loads(state))))
        check(loaded[-1], memories)
    ''')


@pytest.mark.parametrize("update", ["append", "replace", "replace_last"])
def test_failed_update_of_a_large_memory_leaves_the_index_as_it_was(update):
    # A memory of ~200k tokens, 70k of them new (the vocabulary, the list of lists and
    # each list grow) and the others in lists that take a posting, some with counts
    # past 255 (the counts widen).
    run_child(f'''
        update = {update!r}
        memories = memories_of(5000)
        index = MemoryIndex.from_records(memories)
        big = {{"id": "m7", "content": " ".join(f"n{{i}} tok{{i % 500}} w{{i % 300}}" for i in range(70000)),
               "referencedCount": 2}}
        position = {{"append": None, "replace": 1200, "replace_last": 4999}}[update]

        def attempt(margin):
            outcome = limited(margin, lambda: index.append(big) if position is None else index.replace(position, big))
            if outcome == "MemoryError":
                check(index, memories)
            return outcome

        sweep(512, attempt)
        if position is None:
            memories.append(big)
        else:
            memories[position] = big
        check(index, memories)
        # Later updates work.
        index.remove(0)
        del memories[0]
        index.append({{"id": "after", "content": "tok3 w5 after"}})
        memories.append({{"id": "after", "content": "tok3 w5 after"}})
        check(index, memories)
    ''')


def test_append_that_computes_the_bounds_again_stays_exact():
    # An index whose next append computes the blocks' bounds again (the list has doubled
    # since they were): saved once, loaded fresh for each margin, which steps finely
    # through that append's own room and the bounds' room.
    run_child('''
        memories = memories_of(84095)  # the append of one more makes 2 * 40000 + 4096
        index = MemoryIndex.from_records(memories[:40000])
        for memory in memories[40000:]:
            index.append(memory)
        path = os.path.join(tempfile.mkdtemp(), "index.orvel")
        index.save(path)
        new = {"id": "new", "content": "tok3 w5 fresh tok9 " * 300}

        def attempt(margin):
            fresh = MemoryIndex.load(path)
            outcome = limited(margin, lambda: fresh.append(new))
            check(fresh, memories + [new] if outcome == "ok" else memories)
            return outcome

        sweep(128, attempt)
    ''', must_fail_first=False)  # a bounds pass without room is skipped: the append may succeed at once
