"""The JSON reader's errors as people read them: what is wrong in plain words,
then the line it points at with a caret under the offending character.

The reader gives its errors as data (_orvel_pack.ReadError: its own message
alone, the line, the column); nothing here parses a position out of a
message. The reader's messages keep the vocabulary of the functions' callers
("expected struct PackMeta", "u32"); the command line says the same in its
own words, phrase by phrase of the reader's catalogue (src/json/messages.h)."""

from __future__ import annotations

import re
import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from _orvel_pack import ReadError

from orvel import terminal

_BOM = "\ufeff"

# What the reader's shapes expect, in plain words (messages.h: shape_*, and the
# records of the pack document).
_EXPECTED = {
    "a string": "a string",
    "a number": "a number",
    "f64": "a number",
    "u32": "a whole number from 0 to 4294967295",
    "a sequence": "an array",
    "a map": "an object",
    "struct OrvelPack": 'a pack (an object with "pack" and "memories")',
    "struct PackMeta": 'the pack\'s header (an object with "name" and "version")',
    "struct PackMem": 'a memory (an object with "content", "level" and "weight")',
}
_RECORDS = {
    "OrvelPack": "a pack",
    "PackMeta": "the pack's header",
    "PackMem": "a memory",
}
# What an "invalid type" or "invalid value" message found (messages.h: found_*),
# as a pattern and the plain words, in which \1 stands for the pattern's group.
_FOUND = [
    (re.compile(r"null"), "null"),
    (re.compile(r"boolean `(true|false)`"), r"\1"),
    (re.compile(r"integer `(.*)`"), r"the number \1"),
    (re.compile(r"floating point `(.*)`"), r"the number \1"),
    (re.compile(r'string (".*")', re.S), r"the string \1"),
    (re.compile(r"sequence"), "an array"),
    (re.compile(r"map"), "an object"),
]
_FIXED = {
    "EOF while parsing a value": "the text ends where a value should be",
    "EOF while parsing a list": "the text ends inside an array",
    "EOF while parsing an object": "the text ends inside an object",
    "EOF while parsing a string": "the text ends inside a string",
    "expected `:`": "a colon (:) should follow the key",
    "expected `,` or `]`": "a comma or a closing ] should follow",
    "expected `,` or `}`": "a comma or a closing } should follow",
    "expected ident": "not JSON here (true, false and null are written in lower case, strings in double quotes)",
    "expected value": "not a JSON value",
    "invalid escape": "an escape in a string that JSON does not have",
    "invalid number": "a number that JSON does not allow",
    "number out of range": "a number too large for a double",
    "control character (\\u0000-\\u001F) found while parsing a string": "a control character in a string "
    "(write it as an escape such as \\n)",
    "key must be a string": "an object key that is not a string in double quotes",
    "lone leading surrogate in hex escape": "a \\u escape of half a surrogate pair",
    "unexpected end of hex escape": "a \\u escape without four hex digits",
    "trailing comma": "a comma before the closing bracket",
    "trailing characters": "more text after the JSON value",
    "recursion limit exceeded": "arrays or objects nested too deeply",
}
_INVALID = re.compile(r"invalid (type|value): (.*), expected (.*)", re.S)
_LENGTH = re.compile(r"invalid length (\d+), expected struct (\w+) with (\d+) elements")
_FIELD = re.compile(r"(missing|duplicate) field `(.*)`", re.S)


def _found(text: str) -> str:
    for pattern, plain in _FOUND:
        found = pattern.fullmatch(text)
        if found:
            return found.expand(plain)
    return text


def plain_reason(reason: str) -> str:
    """The reader's message (without its position) in the command line's words;
    a message of no known kind is given as it is."""
    if reason in _FIXED:
        return _FIXED[reason]
    found = _INVALID.fullmatch(reason)
    if found:
        kind, what, expected = found.groups()
        wanted = _EXPECTED.get(expected, expected)
        if kind == "value":
            return f"{_found(what)} is out of range: expected {wanted}"
        return f"{_found(what)} where {wanted} should be"
    found = _LENGTH.fullmatch(reason)
    if found:
        length, record, count = found.groups()
        return (
            f"an array of {length} where {_RECORDS.get(record, record)} should be "
            f"(as an array it takes {count} items; an object is clearer)"
        )
    found = _FIELD.fullmatch(reason)
    if found:
        kind, key = found.groups()
        return f'the key "{key}" is missing' if kind == "missing" else f'the key "{key}" is given twice'
    return reason


_TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|[{}\[\],:]', re.S)
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# The reader's messages about a value of the wrong kind, length or keys: those
# name the record and field they concern (the others are about the syntax).
_SHAPE = re.compile(r"invalid (?:type|value|length)|(?:missing|duplicate) field")


def json_path_at(text: str, offset: int) -> str:
    """The path of the value that starts at byte `offset` of the JSON `text`
    (memories[2].weight, pack), read from the valid JSON before it: the
    record and field a shape error concerns. Empty for the whole document."""
    import json

    prefix = text.encode("utf-8", "surrogatepass")[:offset].decode("utf-8", "ignore")
    # Each open container: [True, key] for an object, [False, index] for an array.
    stack: list[list[Any]] = []
    expecting_key = False
    for token in _TOKEN.finditer(prefix):
        mark = token.group()
        if mark == "{":
            stack.append([True, None])
            expecting_key = True
        elif mark == "[":
            stack.append([False, 0])
        elif mark in "}]":
            if stack:
                stack.pop()
            expecting_key = False
        elif mark == ",":
            if stack and not stack[-1][0]:
                stack[-1][1] += 1
            elif stack:
                stack[-1][1] = None
                expecting_key = True
        elif mark == ":":
            expecting_key = False
        elif expecting_key and stack and stack[-1][0]:
            try:
                stack[-1][1] = json.loads(mark)
            except ValueError:
                stack[-1][1] = mark
    path = ""
    for is_object, step in stack:
        if is_object:
            if step is None:
                break  # the object itself, before a key
            path += f".{step}" if _NAME.fullmatch(str(step)) else f"[{json.dumps(step, ensure_ascii=False)}]"
        else:
            path += f"[{step}]"
    return path.removeprefix(".")


def where(error: ReadError, text: str) -> str:
    """Where the reader stopped, for people: the line, and the column in
    characters from 1 (the character the caret stands under)."""
    line = terminal.line_at(text, error.line)
    column = 1 if line is None else terminal.caret_index(line, error.column, error.reason) + 1
    return f"line {error.line}, column {column}"


def plain_message(error: ReadError, text: str, what: str) -> str:
    """One line: `what` the text should be, the record and field concerned (for
    a value of the wrong kind), what is wrong in plain words, and where."""
    field = ""
    if _SHAPE.match(error.reason):
        path = json_path_at(text, error.offset)
        field = f"{path}: " if path else ""
    return f"{what}: {field}{plain_reason(error.reason)} ({where(error, text)})"


def unreadable_lines(error: ReadError, text: str, style: terminal.Style, what: str) -> list[str]:
    """A reader error as people read it: `what` the text should be and the
    problem in plain words, then the line it points at with a caret under the
    offending character."""
    lines = [style.red(terminal.one_line(plain_message(error, text, what)))]
    lines += terminal.excerpt(
        text, error.line, error.column, terminal.terminal_width(sys.stderr) - 2, error.reason
    )
    if text.startswith(_BOM):
        lines.append("note: the text begins with a byte order mark (U+FEFF), which JSON does not allow")
    return lines
