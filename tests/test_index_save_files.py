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
import shutil
import signal
import stat
import struct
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


def temporaries(directory):
    return sorted(name for name in os.listdir(directory) if name.endswith(".tmp"))


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


@pytest.fixture
def umask():
    """Sets a umask for the test and restores the old one."""
    old = os.umask(0o022)
    os.umask(old)
    yield lambda mask: os.umask(mask)
    os.umask(old)


# --- 1. Permissions ---------------------------------------------------------------


@posix
@pytest.mark.parametrize("mode", [0o600, 0o640, 0o444, 0o755, 0o700, 0o604, 0o2750, 0o1644])
def test_a_replaced_file_keeps_its_mode(tmp_path, mode):
    path = tmp_path / "index.orvel"
    OLD.save(path)
    os.chmod(path, mode)
    if not os.access(path, os.W_OK, effective_ids=True):
        pytest.skip("the mode is not writable for this user")  # 0444 as another user than root: refused, below
    NEW.save(path)
    assert mode_of(path) == mode
    assert memories_of(MemoryIndex.load(path)) == memories_of(NEW)
    assert temporaries(tmp_path) == []


@posix
@pytest.mark.parametrize("mask", [0o022, 0o077, 0o002, 0o027])
def test_a_new_file_gets_the_mode_open_gives(tmp_path, umask, mask):
    umask(mask)
    with open(tmp_path / "by-open", "wb"):
        pass
    OLD.save(tmp_path / "by-save")
    assert mode_of(tmp_path / "by-save") == mode_of(tmp_path / "by-open") == 0o666 & ~mask


@linux
def test_the_temporary_file_is_never_more_open_than_the_final_one(tmp_path):
    """Every file of the directory, watched while saves run, is at most as open
    as the target (0600) whenever it is seen under any name."""
    path = tmp_path / "index.orvel"
    index = large_index()
    index.save(path)
    os.chmod(path, 0o600)
    seen = set()
    done = threading.Event()

    def watch():
        while not done.is_set():
            for entry in os.scandir(tmp_path):
                try:
                    seen.add(stat.S_IMODE(entry.stat(follow_symlinks=False).st_mode))
                except FileNotFoundError:
                    pass

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        for _ in range(20):
            index.save(path)
    finally:
        done.set()
        watcher.join()
    assert seen and all(mode & ~0o600 == 0 for mode in seen), sorted(map(oct, seen))


@posix
@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="changing a file's owner needs root")
def test_a_replaced_file_keeps_its_owner_and_group(tmp_path):
    path = tmp_path / "index.orvel"
    OLD.save(path)
    os.chown(path, 12345, 23456)
    os.chmod(path, 0o2640)
    NEW.save(path)
    status = os.stat(path)
    assert (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)) == (12345, 23456, 0o2640)


def as_another_user(function, directory):
    """function() run as an unprivileged user: here when this process is not
    root, else in a forked child that gives up root (uid and gid 65534) and
    owns `directory`. Returns what it returns, or raises what it raised."""
    if os.geteuid() != 0:
        return function()
    if not hasattr(os, "fork"):
        pytest.skip("running as root with no fork to become another user")
    os.chown(directory, 65534, 65534)
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:  # pragma: no cover - the child reports through the pipe
        try:
            os.close(read_end)
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            try:
                outcome = ("value", function())
            except BaseException as error:  # noqa: BLE001 - sent to the parent
                outcome = ("error", error)
            with os.fdopen(write_end, "wb") as pipe:
                pickle.dump(outcome, pipe)
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        data = pipe.read()
    os.waitpid(child, 0)
    kind, value = pickle.loads(data)
    if kind == "error":
        raise value
    return value


def refusals(path):
    """What open(path, "wb") and save(path) each do: the error's type and errno,
    or None; and whether the file still holds the old index."""
    def attempt(action):
        try:
            action()
        except OSError as error:
            return type(error).__name__, error.errno, error.filename
        return None

    by_save = attempt(lambda: NEW.save(path))
    kept = memories_of(MemoryIndex.load(path)) == memories_of(OLD)
    by_open = attempt(lambda: open(path, "ab").close())  # "ab": asks what "wb" asks, and empties nothing
    return by_open, by_save, kept, sorted(os.listdir(os.path.dirname(path)))


@posix
@pytest.mark.parametrize("owned_by_the_user", [True, False])
def test_a_read_only_target_is_refused_as_open_refuses_it(owned_by_the_user):
    directory = tempfile.mkdtemp()
    try:
        os.chmod(directory, 0o755)
        path = os.path.join(directory, "index.orvel")
        OLD.save(path)
        os.chmod(path, 0o444)
        if owned_by_the_user and os.geteuid() == 0:
            os.chown(path, 65534, 65534)
        by_open, by_save, kept, names = as_another_user(lambda: refusals(path), directory)
        assert by_open == ("PermissionError", errno.EACCES, path)
        assert by_save == ("PermissionError", errno.EACCES, path)
        assert kept and names == ["index.orvel"]
    finally:
        shutil.rmtree(directory, ignore_errors=True)


@posix
def test_root_replaces_a_read_only_target_as_open_does(tmp_path):
    path = tmp_path / "index.orvel"
    OLD.save(path)
    os.chmod(path, 0o444)
    writable = os.access(path, os.W_OK, effective_ids=True)  # root: True, as open(path, "wb") succeeds
    if writable:
        NEW.save(path)
        assert memories_of(MemoryIndex.load(path)) == memories_of(NEW) and mode_of(path) == 0o444
    else:
        with pytest.raises(PermissionError):
            NEW.save(path)
        assert memories_of(MemoryIndex.load(path)) == memories_of(OLD)


# --- 2. Symbolic links and devices ---------------------------------------------------


@posix
def test_a_symlink_is_followed_and_stays(tmp_path):
    (tmp_path / "data").mkdir()
    target = tmp_path / "data" / "index.orvel"
    OLD.save(target)
    os.chmod(target, 0o640)
    os.symlink("data/index.orvel", tmp_path / "link")  # relative, to the link's directory
    NEW.save(tmp_path / "link")
    assert os.path.islink(tmp_path / "link")
    assert memories_of(MemoryIndex.load(target)) == memories_of(NEW)
    assert mode_of(target) == 0o640
    assert temporaries(tmp_path) == temporaries(tmp_path / "data") == []


@posix
def test_chains_of_links_relative_to_each_link(tmp_path, monkeypatch):
    for name in ("a", "b", "c"):
        (tmp_path / name).mkdir()
    target = tmp_path / "c" / "index.orvel"
    OLD.save(target)
    os.symlink("../c/index.orvel", tmp_path / "b" / "second")
    os.symlink(str(tmp_path / "b" / "second"), tmp_path / "a" / "first")  # absolute
    os.symlink("a/first", tmp_path / "start")
    monkeypatch.chdir(tmp_path / "b")  # the links do not depend on the working directory
    NEW.save(os.path.join("..", "start"))
    for link in ("start", "a/first", "b/second"):
        assert os.path.islink(tmp_path / link)
    assert memories_of(MemoryIndex.load(target)) == memories_of(NEW)
    assert memories_of(MemoryIndex.load(tmp_path / "start")) == memories_of(NEW)


@posix
def test_a_dangling_link_creates_its_target(tmp_path):
    os.symlink("made.orvel", tmp_path / "link")
    NEW.save(tmp_path / "link")
    assert os.path.islink(tmp_path / "link") and os.path.isfile(tmp_path / "made.orvel")
    assert memories_of(MemoryIndex.load(tmp_path / "made.orvel")) == memories_of(NEW)


@posix
def test_a_loop_of_links_raises_eloop(tmp_path):
    os.symlink("two", tmp_path / "one")
    os.symlink("one", tmp_path / "two")
    for action in (lambda: NEW.save(tmp_path / "one"), lambda: MemoryIndex.load(tmp_path / "one")):
        with pytest.raises(OSError) as raised:
            action()
        assert raised.value.errno == errno.ELOOP and raised.value.filename == str(tmp_path / "one")
    assert sorted(os.listdir(tmp_path)) == ["one", "two"]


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
def test_devices_and_fifos_are_not_replaced(tmp_path):
    made = special_files(tmp_path)
    os.symlink("fifo", tmp_path / "to-fifo")
    made["link to a fifo"] = tmp_path / "to-fifo"
    before = {name: os.lstat(path) for name, path in made.items()}
    for name, path in made.items():
        with pytest.raises(OSError) as raised:
            NEW.save(path)
        assert_not_a_regular_file(raised.value, path)
        after = os.lstat(path)
        assert (after.st_ino, after.st_mode) == (before[name].st_ino, before[name].st_mode), name
    assert temporaries(tmp_path) == []


@posix
def test_dev_null_is_refused_by_load():
    """Saving to /dev/null itself is left to the device made above: a code
    that failed it, run as root, would replace the system's /dev/null."""
    outcome = load_in_a_child("/dev/null")
    assert outcome[:3] == ["OSError", errno.EINVAL, "/dev/null"] and "not a regular file" in outcome[3].lower()


def test_a_directory_is_refused_with_is_a_directory_error(tmp_path):
    (tmp_path / "d").mkdir()
    paths = [tmp_path / "d"]
    if os.name == "posix":
        os.symlink("d", tmp_path / "to-d")
        paths.append(tmp_path / "to-d")
    for path in paths:
        with pytest.raises(IsADirectoryError):
            NEW.save(path)
        with pytest.raises(IsADirectoryError):
            MemoryIndex.load(path)
    assert os.listdir(tmp_path / "d") == [] and os.path.islink(paths[-1]) == (os.name == "posix")


# --- 5. Loading what is not a file ------------------------------------------------------


LOADER = textwrap.dedent("""
    import json, os, resource, sys
    # A sanitizer's runtime reserves far more address space than this: under one,
    # the parent's 30 seconds alone bound a load that would read for ever.
    if not any(tool in os.environ.get("LD_PRELOAD", "") for tool in ("libasan", "libtsan")):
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
    address space (but under a sanitizer) and 30 seconds: a load that waits or
    reads for ever fails."""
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


def test_a_truncated_large_file_is_refused_with_the_file_errors(tmp_path):
    index = MemoryIndex.from_records(
        [{"id": f"m{i}", "content": f"alpha w{i} k{i % 97} common {i * 7}"} for i in range(200_000)])
    data = saved(index)
    assert len(data) > 20 << 20
    path = tmp_path / "index.orvel"
    for size in (len(data) - 1, len(data) - 9, len(data) // 2, 1 << 20, 200, 64, 40, 12, 9):
        with open(path, "wb") as file:
            file.write(data[:size])
        with pytest.raises(ValueError) as raised:
            MemoryIndex.load(path)
        assert str(raised.value).startswith(("MemoryIndex file is truncated", "MemoryIndex file is corrupt")), size


# --- 4. Long names -------------------------------------------------------------------------


@pytest.mark.parametrize("length", [200, 234, 235, 250, 255])
def test_any_name_open_takes_is_saved(tmp_path, length):
    path = tmp_path / ("n" * (length - len(".orvel")) + ".orvel")
    assert len(path.name) == length
    with open(path, "wb"):
        pass  # open() takes it
    os.remove(path)
    NEW.save(path)
    assert memories_of(MemoryIndex.load(path)) == memories_of(NEW)
    NEW.save(path)  # and replaces it
    assert os.listdir(tmp_path) == [path.name]


# --- 3. Temporary files left by killed saves ---------------------------------------------


SAVER = textwrap.dedent("""
    import sys
    from orvel import MemoryIndex
    target, count = sys.argv[1], int(sys.argv[2])
    index = MemoryIndex.from_records(
        [{"id": f"m{i}", "content": f"alpha w{i} k{i % 97} common words {i * 7}"} for i in range(count)])
    print("saving", flush=True)
    while True:
        index.save(target)
""")


def child_environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env


def writing_into(pid, directory):
    """Whether process `pid` has a file of `directory` open other than the
    directory itself (the temporary file, named or not)."""
    fd_directory = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_directory):
        try:
            target = os.readlink(os.path.join(fd_directory, fd))
        except OSError:
            continue
        if target.startswith(str(directory) + "/") and os.path.basename(target) != "index.orvel":
            return True
    return False


@linux
def test_a_killed_save_leaves_the_target_whole_and_no_temporary_for_good(tmp_path):
    path = tmp_path / "index.orvel"
    count = 300_000
    OLD.save(path)
    kills = 0
    for round_number in range(6):
        saver = subprocess.Popen([sys.executable, "-c", SAVER, str(path), str(count)],
                                 stdout=subprocess.PIPE, env=child_environment())
        try:
            assert saver.stdout.readline() == b"saving\n"
            deadline = time.monotonic() + 60
            while not writing_into(saver.pid, tmp_path):  # mid-save: its temporary file is open
                assert time.monotonic() < deadline and saver.poll() is None
                time.sleep(0.001)
            time.sleep(0.02 * round_number)
        finally:
            saver.send_signal(signal.SIGKILL)
            saver.wait()
        kills += 1
        loaded = MemoryIndex.load(path)  # the old file or a whole new one
        assert len(loaded) in (len(OLD), count)
        NEW.save(tmp_path / "other.orvel")  # any save in the directory cleans up
        assert temporaries(tmp_path) == []
    assert kills == 6


TEMPORARY_HOLDER = textwrap.dedent("""
    import fcntl, os, sys, time
    fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    os.write(fd, b"half a file")
    print("holding", flush=True)
    time.sleep(600)
""")


@posix
def test_a_save_removes_temporaries_of_dead_writers_and_never_of_live_ones(tmp_path):
    import fcntl

    dead = tmp_path / ".orvel-0123456789abcdef.tmp"
    live = tmp_path / ".orvel-fedcba9876543210.tmp"
    unrelated = [tmp_path / name for name in (".orvel-0123.tmp", "index.orvel.0123456789abcdef.tmp", "notes.tmp")]
    # A writer killed with its temporary file named.
    holder = subprocess.Popen([sys.executable, "-c", TEMPORARY_HOLDER, str(dead)], stdout=subprocess.PIPE)
    assert holder.stdout.readline() == b"holding\n"
    holder.send_signal(signal.SIGKILL)
    holder.wait()
    # A writer under way (this process, on a descriptor of its own).
    live_fd = os.open(live, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        fcntl.flock(live_fd, fcntl.LOCK_EX)
        for path in unrelated:
            path.write_bytes(b"x")
        NEW.save(tmp_path / "index.orvel")
        assert not dead.exists()
        assert live.exists() and all(path.exists() for path in unrelated)
    finally:
        os.close(live_fd)
    NEW.save(tmp_path / "index.orvel")  # its writer is gone now
    assert not live.exists()


# --- 6. The loaded file, and saves at once ------------------------------------------------


def test_saving_over_the_file_the_index_was_loaded_from(tmp_path):
    path = tmp_path / "index.orvel"
    large_index().save(path)
    index = MemoryIndex.load(path)
    before = memories_of(index)
    index.append({"id": "new", "content": "common"})
    index.save(path)
    again = MemoryIndex.load(path)
    assert memories_of(again) == before + [memories_of(index)[-1]]
    assert temporaries(tmp_path) == []


def test_threads_saving_the_same_target_at_once(tmp_path):
    path = tmp_path / "index.orvel"
    indexes = [large_index(), MemoryIndex(json.dumps([{"id": "s", "content": "small"}]))]
    errors = []

    def save_many(index):
        try:
            for _ in range(8):
                index.save(path)
                assert len(MemoryIndex.load(path)) in {len(i) for i in indexes}
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=save_many, args=(indexes[i % 2],)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert len(MemoryIndex.load(path)) in {len(i) for i in indexes}
    assert temporaries(tmp_path) == []


# --- A full disk ------------------------------------------------------------------


@pytest.fixture
def small_file_system(tmp_path):
    """A directory on a tmpfs of 512 KiB (mounted as root; skipped where it cannot be)."""
    directory = tmp_path / "small"
    directory.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", str(directory)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a small tmpfs here: {mounted.stderr.strip() or mounted.returncode}")
    try:
        yield directory
    finally:
        subprocess.run(["umount", "-l", str(directory)], check=False)


@linux
def test_a_full_disk_raises_enospc_and_leaves_the_target_whole(small_file_system):
    path = small_file_system / "index.orvel"
    OLD.save(path)
    old_bytes = path.read_bytes()
    big = MemoryIndex(json.dumps([{"id": f"m{i}", "content": f"word{i} other{i} common"} for i in range(20000)]))
    with pytest.raises(OSError) as raised:
        big.save(path)
    assert raised.value.errno == errno.ENOSPC and raised.value.filename == str(path)
    assert path.read_bytes() == old_bytes
    assert os.listdir(small_file_system) == ["index.orvel"]
    NEW.save(path)  # the room is given back: a file that fits is saved
    assert memories_of(MemoryIndex.load(path)) == memories_of(NEW)


@linux
def test_a_header_that_does_not_fit_the_file_is_refused_before_the_rest_is_read(tmp_path):
    """A sparse file of 2 GiB whose header announces more memories than it can hold:
    load looks at the header alone and refuses it, never bringing the rest in."""
    path = tmp_path / "sparse.orvel"
    with open(path, "wb") as file:
        file.write(b"\x89ORVIX\r\n" + struct.pack("<II", 1, 0) + struct.pack("<QQQdQQ", 10**12, 10**12, 0, 1.0, 0, 0))
        file.truncate(2 << 30)
    # The peak of this process's own memory (VmHWM): ru_maxrss would also count the
    # memory of the test process it was forked from, which Linux carries over exec.
    child = textwrap.dedent(f"""
        from orvel import MemoryIndex
        try:
            MemoryIndex.load({str(path)!r})
        except ValueError as error:
            print(error)
        with open("/proc/self/status") as status:
            print(next(line.split()[1] for line in status if line.startswith("VmHWM:")))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", child], env=env, capture_output=True, text=True, timeout=120)
    message, peak_kib = done.stdout.splitlines()
    assert message.startswith("MemoryIndex file is corrupt: it ends before the items it announces")
    assert int(peak_kib) < 1 << 20  # KiB: far less than the file's 2 GiB
