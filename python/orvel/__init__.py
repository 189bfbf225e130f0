"""orvel: the reusable memory index, exact search over shards, and the `orvel` command
line (validate packs, search memories, tokenize, hash, compare, assess and curate texts),
all built on orvel_core.

MemoryIndex(memories_json) or MemoryIndex.from_records(records) indexes memories once;
its searches equal bm25_search_json over them. The two defaults of `top` differ:
index.search(query) gives every hit (top=None, as bm25_search_json does), while
index.search_many(queries) gives the ten best of each query (top=10; top=None: every hit).
merge_stats() adds up the collection_stats of shards."""

# The one version number of the distribution: the package metadata reads it
# from here, and `orvel --version` prints it.
__version__ = "0.6.2"

__all__ = ["MemoryIndex", "SearchArrays", "merge_stats", "__version__"]

# Type checkers take the names from here; at run time they load on first use,
# so that the command line starts without the index's native module. dir() and
# help() list them all the same (PEP 562's __dir__).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from _orvel_index import MemoryIndex, SearchArrays, merge_stats


_LAZY = ("MemoryIndex", "SearchArrays", "merge_stats")


def __getattr__(name: str) -> object:
    if name in _LAZY:
        import _orvel_index

        return getattr(_orvel_index, name)
    raise AttributeError(f"module 'orvel' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted({*globals(), *_LAZY})
