"""What dir(), help() and the stubs show of the orvel package."""

from __future__ import annotations

import pydoc
import subprocess
import sys

import orvel


def test_dir_lists_the_names_that_load_lazily():
    assert {"MemoryIndex", "SearchArrays", "merge_stats", "__version__"} <= set(dir(orvel))
    assert set(orvel.__all__) <= set(dir(orvel))


def test_dir_does_not_load_the_index_module():
    # The command line starts without the index's native module: listing the
    # names must not load it either.
    code = "import sys, orvel; names = dir(orvel); print('MemoryIndex' in names, '_orvel_index' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "True False\n", "")


def test_help_shows_the_index_and_merge_stats():
    text = pydoc.render_doc(orvel, renderer=pydoc.plaintext)
    assert "class MemoryIndex" in text
    assert "merge_stats(" in text


def test_the_package_docstring_puts_the_two_top_defaults_side_by_side():
    doc = " ".join((orvel.__doc__ or "").split())
    assert "index.search(query) gives every hit (top=None" in doc
    assert "index.search_many(queries) gives the ten best of each query (top=10" in doc


class Tagged(orvel.MemoryIndex):
    pass


def test_the_repr_of_an_index_shows_its_class_and_length():
    index = orvel.MemoryIndex('[{"content": "alpha"}, {"content": "beta"}]')
    assert repr(index) == "<orvel.MemoryIndex of 2 memories>"
    index.remove(0)
    assert repr(index) == "<orvel.MemoryIndex of 1 memory>"
    assert repr(Tagged()) == f"<{__name__}.Tagged of 0 memories>"
