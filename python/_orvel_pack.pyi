# The pack rules' findings as records, and the defaults and errors of the
# memories reader as data, for the orvel command line (private).
from typing import TypedDict, type_check_only

class ReadError(ValueError):
    # str() is the function's message; reason the reader's message alone; line
    # and column (in bytes, just past the byte concerned) where it stopped.
    reason: str
    line: int
    column: int
    offset: int

@type_check_only
class MemoryDefaults(TypedDict):
    memories: int
    notObjects: int
    noId: int
    noContent: int
    loadedCount: int
    referencedCount: int

# (id, severity, path, message template, meaning) per rule.
def rules() -> tuple[tuple[str, str, str, str, str], ...]: ...
def findings(text: str, /) -> tuple[int, list[tuple[str, str, str, int | None, int | None]]]: ...
def memory_defaults(text: str, /) -> MemoryDefaults: ...
