"""The first steps of a newcomer: the interpreter the Makefile picks, `make
wheels` on a machine without debootstrap, the README and PYPI.md saying the
same, and a pre-commit revision that exists."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text(encoding="utf-8")
PYPI = (ROOT / "PYPI.md").read_text(encoding="utf-8")


def interpreter(version: str) -> str | None:
    """A real CPython of that version on this machine (pyenv's or the system's), if any."""
    for candidate in [
        *sorted(Path.home().glob(f".pyenv/versions/{version}.*/bin/python{version}"), reverse=True),
        Path(f"/usr/bin/python{version}"),
    ]:
        if candidate.exists():
            return str(candidate)
    return None


def tool_dir(tmp_path: Path, tools: list[str], pythons: dict[str, str]) -> Path:
    """A PATH directory holding only these tools and interpreters (by name)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in tools:
        found = shutil.which(tool)
        assert found, tool
        (bin_dir / tool).symlink_to(found)
    for name, target in pythons.items():
        (bin_dir / name).symlink_to(target)
    return bin_dir


def find_python(tmp_path: Path, bin_dir: Path, *args: str) -> subprocess.CompletedProcess[str]:
    env = {"PATH": str(bin_dir), "HOME": str(tmp_path / "home")}
    return subprocess.run(["/bin/sh", str(ROOT / "tools" / "find_python.sh"), *args], capture_output=True, text=True, env=env, timeout=60)


@pytest.fixture
def pyenv_home(tmp_path: Path) -> Path:
    """A HOME whose ~/.pyenv holds a CPython 3.13 (a link to a real one)."""
    real = interpreter("3.13")
    if real is None:
        pytest.skip("no CPython 3.13 on this machine")
    install = tmp_path / "home" / ".pyenv" / "versions" / "3.13.0" / "bin"
    install.mkdir(parents=True)
    (install / "python3.13").symlink_to(real)
    return install / "python3.13"


def test_find_python_honours_path_before_pyenv(tmp_path, pyenv_home):
    # PATH has 3.12, pyenv a newer 3.13: PATH wins, and the choice is told.
    real = interpreter("3.12")
    if real is None:
        pytest.skip("no CPython 3.12 on this machine")
    bin_dir = tool_dir(tmp_path, ["ls", "sort"], {"python3.12": real})
    done = find_python(tmp_path, bin_dir)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(bin_dir / "python3.12") or Path(done.stdout.strip()).resolve() == Path(real).resolve()
    assert re.fullmatch(r"find_python\.sh: CPython 3\.12\.\d+ at \S+ \(python3\.12 on PATH\)\n", done.stderr)


def test_find_python_falls_back_to_pyenv_and_says_so(tmp_path, pyenv_home):
    bin_dir = tool_dir(tmp_path, ["ls", "sort"], {})
    done = find_python(tmp_path, bin_dir, "3.13")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(pyenv_home)
    assert done.stderr.endswith("(pyenv's install, as PATH has no CPython 3.13)\n")


def test_find_python_takes_python3_on_path(tmp_path):
    bin_dir = tool_dir(tmp_path, ["ls", "sort"], {"python3": sys.executable})
    version = f"{sys.version_info[0]}.{sys.version_info[1]}"
    done = find_python(tmp_path, bin_dir, version)
    assert done.returncode == 0, done.stderr
    assert done.stderr.endswith("(python3 on PATH)\n")


def test_making_a_chroot_without_debootstrap_stops_in_one_clear_line(tmp_path):
    # `make wheels` makes the sid chroot first: without debootstrap it stops at
    # once, in one line that says what to install.
    bin_dir = tool_dir(tmp_path, ["id", "dirname", "sed", "grep", "head", "tr", "rm", "mkdir", "cat"], {})
    env = {"PATH": str(bin_dir), "ORVEL_SBIN": "", "ORVEL_CHROOTS": str(tmp_path / "chroots"), "HOME": str(tmp_path)}
    for suite, arch, need in [("sid", "amd64", "debootstrap"), ("bookworm", "arm64", "debootstrap qemu-user-static binfmt-support")]:
        done = subprocess.run(
            ["/bin/sh", str(ROOT / "tools" / "chroot.sh"), "make", "x", suite, arch], capture_output=True, text=True, env=env, timeout=60
        )
        assert done.returncode == 1
        assert done.stdout == ""
        assert done.stderr == (
            f"chroot.sh: making the {suite} {arch} chroot needs {need}: install with: sudo apt-get install {need}"
            " (or run .ci/run, which installs them)\n"
        )
    assert not (tmp_path / "chroots").exists()


def test_readme_and_pypi_say_the_same_of_the_runtimes_and_the_source_build():
    # The C++ runtime is linked into the wheels: neither page may say a wheel needs it.
    runtime = "no system library beyond the C runtime"
    assert runtime in " ".join(README.split()) and runtime in " ".join(PYPI.split())
    assert "C and C++ runtimes" not in PYPI
    apt = "apt-get install g++ python3-dev libssl-dev"
    assert apt in " ".join(README.split()) and apt in " ".join(PYPI.split())


def test_readme_and_pypi_give_the_same_source_build_time():
    # Measured (see the CHANGELOG): the same words on both pages, and not the old
    # "about half a minute", which left out the downloads and slower machines.
    phrase = "A source build takes 30 seconds to 2 minutes"
    assert phrase in " ".join(README.split()) and phrase in " ".join(PYPI.split())
    assert "half a minute" not in README and "half a minute" not in PYPI


def test_the_pre_commit_example_pins_a_commit_that_offers_the_hook():
    example = re.search(r"^```yaml\n(.*?)^```", README[README.index("#### pre-commit") :], re.S | re.M).group(1)
    rev = re.search(r"^\s+rev: (\S+)", example, re.M).group(1)
    # The repository has no release tags: the example pins a commit.
    assert re.fullmatch(r"[0-9a-f]{40}", rev), rev
    if not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    if shutil.which("git") is None:
        pytest.skip("git is not installed (the Debian chroots that test the wheels have none)")
    done = subprocess.run(["git", "cat-file", "-e", f"{rev}:.pre-commit-hooks.yaml"], cwd=ROOT, capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
