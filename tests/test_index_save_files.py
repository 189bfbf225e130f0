"""MemoryIndex.save and MemoryIndex.load treat files as the user's system does:
a replaced file keeps its mode, owner and group, a target the caller may not
write is refused as open() refuses it, symbolic links are followed, things
that are not regular files are neither replaced nor read, a killed save
leaves no temporary file for good, and any file name open() takes is saved.

Most of these are POSIX behaviours and are checked on Linux, where CI runs
(as root: the checks of a refusal run as another user in a forked process).
"""

import errno
import json
import os
import pickle
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

import pytest

from orvel import MemoryIndex
from test_index import memories_of
from test_index_files import large_index, saved

posix = pytest.mark.skipif(os.name != "posix", reason="POSIX modes, links and devices")
linux = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="Linux: /proc, O_TMPFILE")

OLD = MemoryIndex('[{"id": "a", "content": "alpha"}]')
NEW = MemoryIndex('[{"id": "b", "content": "beta"}, {"content": "gamma"}]')


def assert_not_a_regular_file(error, path):
    assert type(error) is OSError, error
    assert error.filename == str(path)
    assert "not a regular file" in str(error).lower() and str(path) in str(error)


def special_files(tmp_path):
    made = {}
    if hasattr(os, "mkfifo"):
        os.mkfifo(tmp_path / "fifo")
        made["fifo"] = tmp_path / "fifo"
    try:
        os.mknod(tmp_path / "null", stat.S_IFCHR | 0o666, os.makedev(1, 3))
        made["device"] = tmp_path / "null"
    except (PermissionError, AttributeError):
        pass
    return made


@posix
def test_dev_null_is_refused_by_load():
    outcome = load_in_a_child("/dev/null")
    assert outcome[:3] == ["OSError", errno.EINVAL, "/dev/null"] and "not a regular file" in outcome[3].lower()


LOADER = textwrap.dedent("""
    import json, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    from orvel import MemoryIndex
    try:
        MemoryIndex.load(sys.argv[1])
        print(json.dumps(["loaded"]))
    except BaseException as error:
        print(json.dumps([type(error).__name__, getattr(error, "errno", None), getattr(error, "filename", None),
                          str(error)]))
""")


def load_in_a_child(path):
    """What MemoryIndex.load(path) raises, in a process of its own with 2 GiB of
    address space and 30 seconds: a load that waits or reads for ever fails."""
    try:
        done = subprocess.run([sys.executable, "-c", LOADER, str(path)], capture_output=True, timeout=30,
                              env=child_environment(), check=False)
    except subprocess.TimeoutExpired:
        return ["timed out", None, None, ""]
    lines = done.stdout.decode().splitlines()
    return json.loads(lines[-1]) if lines else ["died", done.returncode, None, done.stderr.decode()[-300:]]


@posix
def test_load_refuses_what_is_not_a_regular_file_before_reading(tmp_path):
    made = special_files(tmp_path)
    os.symlink("/dev/zero", tmp_path / "zero")
    paths = list(made.values()) + ["/dev/zero", tmp_path / "zero"]
    for path in paths:
        outcome = load_in_a_child(path)  # a FIFO would wait for a writer, /dev/zero would never end
        assert outcome[:3] == ["OSError", errno.EINVAL, str(path)], outcome
        assert "not a regular file" in outcome[3].lower() and str(path) in outcome[3]


def test_a_truncated_large_file_fails_fast_with_the_file_errors(tmp_path):
    index = MemoryIndex.from_records(
        [{"id": f"m{i}", "content": f"alpha w{i} k{i % 97} common {i * 7}"} for i in range(200_000)])
    data = saved(index)
    assert len(data) > 20 << 20
    path = tmp_path / "index.orvel"
    for size in (len(data) - 1, len(data) - 9, len(data) // 2, 1 << 20, 200, 64, 40, 12, 9):
        with open(path, "wb") as file:
            file.write(data[:size])
        started = time.monotonic()
        with pytest.raises(ValueError) as raised:
            MemoryIndex.load(path)
        assert time.monotonic() - started < 2, size
        assert str(raised.value).startswith(("MemoryIndex file is truncated", "MemoryIndex file is corrupt")), size


def child_environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env


