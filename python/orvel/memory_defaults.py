"""The memories of `orvel search` whose values the search cannot use and
reads as its defaults (an int id shows as "?", a "text" key gives no content,
a count of 3.0 gives 0), counted by kind, so that a file from elsewhere does
not silently rank on empty contents or show one memory's content for another.

The counts come from the search's own reader (_orvel_pack.memory_defaults),
which owns the rules of the defaults; nothing here reads the JSON again."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from _orvel_pack import MemoryDefaults

U32_MAX = 4294967295


def _memories(count: int) -> str:
    return "1 memory has" if count == 1 else f"{count} memories have"


def default_warnings(counts: MemoryDefaults) -> list[str]:
    """One line per kind of value that the search replaces by its default,
    with the number of memories concerned; `counts` is what
    _orvel_pack.memory_defaults gives for the memories text."""
    warnings = []
    not_objects = counts["notObjects"]
    if not_objects:
        entries = "1 entry is not an object" if not_objects == 1 else f"{not_objects} entries are not objects"
        warnings.append(f'{entries}: read as memories with the id "?" and no content')
    if counts["noId"]:
        warnings.append(
            f'{_memories(counts["noId"])} no "id" string: shown as "?", every such hit with the content of the first of them'
        )
    if counts["noContent"]:
        warnings.append(f'{_memories(counts["noContent"])} no "content" string: read as empty, matching no query')
    for key, count in (("loadedCount", counts["loadedCount"]), ("referencedCount", counts["referencedCount"])):
        if count:
            warnings.append(
                f'{_memories(count)} a "{key}" that is not a whole number from 0 to {U32_MAX}: '
                "read as 0, or as its remainder modulo 2^32 when larger"
            )
    return warnings
