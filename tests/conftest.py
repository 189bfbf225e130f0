"""The orvel package is importable in tests from an install (make test, the
wheels) or, in the developer loop, from the source tree: whenever the native
modules come from a build directory on PYTHONPATH rather than from an install,
the package's Python code is the source tree's too, never an older install's."""

import importlib.util
import os
import sys
from pathlib import Path

import pytest

SOURCE_PACKAGE = str(Path(__file__).resolve().parent.parent / "python")


def native_modules_from_a_build():
    spec = importlib.util.find_spec("orvel_core")
    origin = spec.origin if spec is not None else None
    return origin is not None and not any(part in origin for part in ("site-packages", "dist-packages"))


if importlib.util.find_spec("orvel") is None or native_modules_from_a_build():
    sys.path.insert(0, SOURCE_PACKAGE)
    # The interpreters that tests start find the same package.
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [SOURCE_PACKAGE, os.environ.get("PYTHONPATH")]))


@pytest.fixture
def installed_distribution():
    """For tests of what an install carries: a build directory has no distribution
    metadata, so they are skipped in the developer loop."""
    if native_modules_from_a_build():
        pytest.skip("the native modules come from a build directory, not an install")


@pytest.fixture(scope="session")
def panic_exception():
    """orvel_core's PanicException, the one class that every native module raises.
    No module names it as an attribute: it is taken from the panic that the test
    module raises on request."""
    import _orvel_testing

    try:
        _orvel_testing.fault("internal", "taken for its class")
    except BaseException as panic:  # noqa: B036 - the class derives from BaseException
        return type(panic)
    raise AssertionError("_orvel_testing.fault raised nothing")


@pytest.fixture(params=["term_at_a_time", "by_blocks"])
def each_search_way(request):
    """Every search of the test takes one way to its hits, then the other: both must be
    exact, and a search left to choose takes whichever is faster for its query."""
    import _orvel_index

    _orvel_index._pin_search_way(request.param)
    yield request.param
    _orvel_index._pin_search_way("either")
