"""What the command line says in its own words, from what the native readers
give as data: unreadable packs and memories named by record and field,
directories judged for what looks like a pack, the defaults of the memories
reader counted by the reader itself, the rule table's path column."""

from __future__ import annotations

import json
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _orvel_pack
import orvel_core
from orvel.pack_rules import RULES
from test_cli import EXAMPLES, orvel, read

# --- unreadable packs and memories, in plain words ---------------------------------

HEAD = '{"pack": {"name": "a", "version": "1.0.0"}, "memories": ['
MEMORY = '{"content": "x", "level": "fact", "weight": 1}'


# Columns are in characters from 1, of the character the caret stands under
# (where the reader stopped: just past a value of the wrong kind).
@pytest.mark.parametrize(
    "text, line",
    [
        ('{"pack": null}', 'pack: null where the pack\'s header (an object with "name" and "version") should be (line 1, column 13)'),
        ('{"pack": {"name": "a"}}', 'pack: the key "version" is missing (line 1, column 22)'),
        ('{"pack": {"name": "a", "version": 1}}', "pack.version: the number 1 where a string should be (line 1, column 35)"),
        (HEAD + MEMORY + ', {"content": "x", "level": "fact", "weight": "heavy"}]}',
         'memories[1].weight: the string "heavy" where a number should be (line 1, column 156)'),
        ('{"pack": {"name": "a", "version": "1", "tags": [1]}}', "pack.tags[0]: the number 1 where a string should be (line 1, column 49)"),
        ('{"pack": {"name": "a", "version": "1"}, "memories": {}}', "memories: an object where an array should be (line 1, column 53)"),
        ('{"pack": {"name": "a", "version": "1"}, "memories": [5]}', 'memories[0]: the number 5 where a memory (an object with "content", "level" and "weight") should be (line 1, column 54)'),
        (HEAD + MEMORY + ",]}", "a comma before the closing bracket (line 1, column 105)"),
        ('{"pack": ', "the text ends where a value should be (line 1, column 9)"),
    ],
)  # fmt: skip
def test_unreadable_packs_are_told_by_record_field_and_type(tmp_path, text, line):
    path = tmp_path / "p.json"
    path.write_text(text)
    run = orvel("validate", path)
    assert run.code == 2
    assert run.err.splitlines()[0] == f"orvel: error: {path}: not a pack: {line}"
    # The formats for tools keep the module's message.
    with pytest.raises(ValueError) as raised:
        orvel_core.validate_pack(text)
    [entry] = json.loads(orvel("validate", "--json", path).out)
    assert entry["error"] == str(raised.value)


def test_unreadable_memories_are_told_in_plain_words(tmp_path):
    path = tmp_path / "m.json"
    path.write_text('[{"id": "a", "content": "x"}, 5')
    run = orvel("search", "x", path)
    assert run.code == 2
    assert run.err.splitlines()[0] == f"orvel: error: {path}: not a memories file: the text ends inside an array (line 1, column 31)"


def test_the_reader_error_is_the_functions_error_with_its_position_as_data():
    text = HEAD + MEMORY + ', {"content": 1, "level": "fact", "weight": 1}]}'
    with pytest.raises(ValueError) as public:
        orvel_core.validate_pack(text)
    with pytest.raises(_orvel_pack.ReadError) as raised:
        _orvel_pack.findings(text)
    error = raised.value
    assert isinstance(error, ValueError) and error.args == public.value.args
    assert (error.reason, error.line, error.column) == ("invalid type: integer `1`, expected a string", 1, text.index(': 1, "l') + 3)
    assert text.encode()[error.offset - 1 : error.offset] == b"1"


# --- directories: only what looks like a pack ----------------------------------------


@pytest.fixture
def folder(tmp_path: Path) -> Path:
    (tmp_path / "a_pack.json").write_text(read(EXAMPLES / "pack_valid.json"))
    (tmp_path / "b_array_pack.json").write_text('[{"name": "a", "version": "1.0.0"}, []]')
    (tmp_path / "c_memories.json").write_text(read(EXAMPLES / "memories.json"))
    (tmp_path / "d_package.json").write_text('{"name": "web", "version": "1.0.0"}')
    (tmp_path / "e_broken.json").write_text('{"pack": {"name": "a",')
    (tmp_path / "f_number.json").write_text("5")
    return tmp_path


def test_a_directory_is_judged_for_what_looks_like_a_pack(folder):
    run = orvel("validate", "--json", folder)
    assert run.code == 2
    assert [Path(entry["file"]).name for entry in json.loads(run.out)] == ["a_pack.json", "b_array_pack.json", "e_broken.json"]
    skipped = [line for line in run.err.splitlines() if line.startswith("orvel: skipped ")]
    assert skipped == [
        f"orvel: skipped {folder / 'c_memories.json'}: a JSON array of memories (a file for orvel search), not a pack",
        f"orvel: skipped {folder / 'd_package.json'}: a JSON object without \"pack\", not a pack",
        f"orvel: skipped {folder / 'f_number.json'}: a JSON number, not a pack",
    ]
    # --quiet says nothing of the skipped files
    assert "skipped" not in orvel("validate", "--quiet", folder).err


def test_a_file_named_is_always_judged(folder):
    run = orvel("validate", "--json", folder / "d_package.json")
    assert run.code == 2
    [entry] = json.loads(run.out)
    assert entry["rule"] == "pack-unreadable"


def test_a_directory_without_packs_is_an_error(folder):
    for name in ("a_pack.json", "b_array_pack.json", "e_broken.json"):
        (folder / name).unlink()
    run = orvel("validate", folder)
    assert run.code == 2 and run.out == ""
    assert run.err.splitlines()[-1] == "orvel: error: no packs to check: 3 files found in directories, none a pack"


def test_the_examples_directory_is_judged_without_its_memories_file():
    run = orvel("validate", "--json", EXAMPLES)
    names = [Path(entry["file"]).name for entry in json.loads(run.out)]
    assert "memories.json" not in names and "pack_valid.json" in names
    assert "missing field" not in run.err


# --- the memories reader's defaults, counted by the reader -----------------------------

U32_MAX = 4294967295


def model_defaults(text: str) -> dict[str, int]:
    """The defaults bm25_search_json takes, from Python's own reading of the JSON
    (what the command line did before the reader gave them as data)."""
    memories = json.loads(text)
    counts = dict(memories=len(memories), notObjects=0, noId=0, noContent=0, loadedCount=0, referencedCount=0)
    for memory in memories:
        if not isinstance(memory, dict):
            counts["notObjects"] += 1
            continue
        counts["noId"] += not isinstance(memory.get("id"), str)
        counts["noContent"] += not isinstance(memory.get("content"), str)
        for key in ("loadedCount", "referencedCount"):
            value = memory.get(key)
            if value is not None:
                counts[key] += not (type(value) is int and 0 <= value <= U32_MAX)
    return counts


values = st.one_of(
    st.none(), st.booleans(), st.text(max_size=3), st.integers(-5, 2**65), st.floats(-10, 10),
    st.just(U32_MAX), st.just(U32_MAX + 1), st.lists(st.integers(), max_size=2), st.dictionaries(st.text(max_size=2), st.integers(), max_size=2),
)  # fmt: skip
memories = st.lists(
    st.one_of(
        values,
        st.dictionaries(st.sampled_from(["id", "content", "loadedCount", "referencedCount", "text"]), values, max_size=5),
    ),
    max_size=6,
)


@settings(max_examples=300, deadline=None)
@given(memories)
def test_the_defaults_come_from_the_search_reader_and_agree_with_a_model(documents):
    text = json.dumps(documents)
    assert _orvel_pack.memory_defaults(text) == model_defaults(text)


def test_repeated_keys_count_by_their_last_value():
    text = '[{"id": 1, "id": "a", "content": "x", "content": 2, "loadedCount": 1.5, "loadedCount": 3}]'
    assert _orvel_pack.memory_defaults(text) == dict(memories=1, notObjects=0, noId=0, noContent=1, loadedCount=0, referencedCount=0)


# --- the rule table's path column ------------------------------------------------------


def test_every_rule_has_a_path_and_its_message_begins_with_it():
    for rule in RULES:
        assert rule.path and rule.template.startswith(rule.path + " "), rule.id


def test_a_findings_path_is_its_rules_path_filled_in():
    text = read(EXAMPLES / "pack_errors.json")
    _, records = _orvel_pack.findings(text)
    by_id = {rule.id: rule for rule in RULES}
    for rule_id, path, message, _, _ in records:
        assert path == by_id[rule_id].path.replace("{i}", "0")
        assert message.startswith(path + " ")


# --- the index's type errors name the argument, the record and the field -----------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda I: I.from_records(5), "records must be an iterable of mappings, not int"),
        (lambda I: I.from_records([5]), "Invalid memory record 0: it must be a mapping, not int"),
        (lambda I: I.from_records([{"id": 5, "content": "x"}]), 'Invalid memory record 0: "id" must be a str, not int'),
        (lambda I: I.from_records([{"id": "a"}]), 'Invalid memory record 0: no "content" (a str)'),
        (lambda I: I('[{"id": "a", "content": "x"}]').first_with_ids(5), "ids must be an iterable of str, not int"),
        (lambda I: I('[{"id": "a", "content": "x"}]').first_with_ids([5]), "id must be a str, not int"),
        (lambda I: I().search_many(5), "queries must be an iterable of str, not int"),
        (lambda I: I().search(5), "query must be a str, not int"),
        (lambda I: I(5), "memories_json must be a str, not int"),
    ],
)
def test_the_index_type_errors_are_in_plain_words(call, message):
    from orvel import MemoryIndex

    with pytest.raises(TypeError) as raised:
        call(MemoryIndex)
    assert str(raised.value) == message


def test_merge_stats_names_what_it_takes():
    from orvel import merge_stats

    with pytest.raises(TypeError, match=r"^stats must be an iterable of collection_stats dicts, not int$"):
        merge_stats(5)


def test_an_iterables_own_error_is_left_as_it_is():
    from orvel import MemoryIndex

    class Broken:
        def __iter__(self):
            raise TypeError("broken on purpose")

    with pytest.raises(TypeError, match="^broken on purpose$"):
        MemoryIndex.from_records(Broken())
