"""`orvel` with the habits of ruff: comma-separated rule lists, [tool.orvel] in
pyproject.toml with --config and --isolated, --lang en in every format, search
in the formats that fit it, sub-command usage errors, reporters that write to
the stream they are given."""

from __future__ import annotations

import io
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import orvel_core
from orvel.formats import NAMES, reporter
from orvel.pack_rules import RULE_IDS
from test_cli import EXAMPLES, ROOT, Run, command_env, orvel, read

ERRORS_PACK = EXAMPLES / "pack_errors.json"
# pack_errors.json breaks these four rules, in this order.
ERROR_RULES = ["memory-content-blank", "memory-level-invalid", "memory-zone-invalid", "memory-confidence-invalid"]


def orvel_in(cwd: Path, *args: str | Path) -> Run:
    """`orvel` started in `cwd` (where it looks for its configuration)."""
    env = command_env()
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(path) for path in env["PYTHONPATH"].split(os.pathsep) if path)
    done = subprocess.run([sys.executable, "-m", "orvel", *map(str, args)], capture_output=True, env=env, cwd=cwd, timeout=60)
    run = Run(done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8"))
    assert "Traceback" not in run.err, run.err
    return run


def rules_found(run: Run) -> list[str]:
    [entry] = json.loads(run.out)
    return [finding["rule"] for finding in entry["findings"]]


# --- --select and --ignore take comma lists -------------------------------------


@pytest.mark.parametrize(
    "comma, repeated",
    [
        (["--select", "memory-level-invalid,memory-zone-invalid"], ["--select", "memory-level-invalid", "--select", "memory-zone-invalid"]),
        (["--ignore", "memory-content-blank,memory-level-invalid"], ["--ignore", "memory-content-blank", "--ignore", "memory-level-invalid"]),
        (["--select", "memory-level-invalid, memory-zone-invalid,", "--ignore", "memory-zone-invalid"],
         ["--select", "memory-level-invalid", "--select", "memory-zone-invalid", "--ignore", "memory-zone-invalid"]),
    ],
)  # fmt: skip
def test_comma_lists_mean_the_repeated_options(comma, repeated):
    by_comma = orvel("validate", "--json", *comma, ERRORS_PACK)
    by_repeat = orvel("validate", "--json", *repeated, ERRORS_PACK)
    assert (by_comma.code, by_comma.out) == (by_repeat.code, by_repeat.out)
    assert rules_found(by_comma)


def test_a_comma_list_with_an_unknown_rule_is_a_usage_error_naming_it():
    run = orvel("validate", "--select", "memory-level-invalid,memory-levle-invalid", ERRORS_PACK)
    assert run.code == 2 and run.out == ""
    assert run.err.startswith("usage: orvel validate ")
    assert "unknown rule 'memory-levle-invalid' (did you mean 'memory-level-invalid'?)" in run.err


# --- [tool.orvel] in pyproject.toml, --config, --isolated ----------------------------


@pytest.fixture
def project(tmp_path: Path) -> Path:
    """A project whose pyproject.toml selects two rules, in English; the packs
    lie two directories down, where orvel is started."""
    (tmp_path / "pyproject.toml").write_text(
        '[project]\nname = "x"\n\n[tool.orvel]\nselect = ["memory-level-invalid", "memory-zone-invalid"]\n'
        'ignore = ["memory-zone-invalid"]\nformat = "json"\nlang = "en"\n'
    )
    packs = tmp_path / "packs" / "deeper"
    packs.mkdir(parents=True)
    (packs / "errors.json").write_text(read(ERRORS_PACK))
    return packs


def test_the_nearest_pyproject_with_tool_orvel_sets_select_ignore_format_and_lang(project):
    run = orvel_in(project, "validate", "errors.json")
    assert run.code == 1
    [entry] = json.loads(run.out)
    assert [(f["rule"], f["meaning"]) for f in entry["findings"]] == [
        ("memory-level-invalid", RULE_IDS["memory-level-invalid"].meaning)
    ]


def test_a_pyproject_without_tool_orvel_is_passed_over(project):
    # A nearer pyproject.toml without the table does not stop the search.
    (project / "pyproject.toml").write_text('[project]\nname = "inner"\n')
    assert rules_found(orvel_in(project, "validate", "errors.json")) == ["memory-level-invalid"]


def test_options_on_the_command_line_win_and_ignores_add_up(project):
    run = orvel_in(project, "validate", "--format", "text", "--lang", "zh", "--select",
                   "memory-content-blank,memory-zone-invalid,memory-level-invalid", "--ignore", "memory-content-blank",
                   "errors.json")  # fmt: skip
    assert run.code == 1
    assert run.out.splitlines()[1:] == ["  error[memory-level-invalid]: memories[0].level 无效: Fact"]


def test_isolated_reads_no_configuration(project):
    run = orvel_in(project, "validate", "--isolated", "errors.json")
    assert run.code == 1
    assert [line.split("]")[0].strip() for line in run.out.splitlines()[1:]] == [f"error[{rule}" for rule in ERROR_RULES]


def test_config_names_a_file_or_sets_a_value(project, tmp_path):
    other = tmp_path / "orvel.toml"
    other.write_text('select = ["memory-content-blank"]\n')
    assert rules_found(orvel_in(project, "validate", "--json", "--config", other, "errors.json")) == ["memory-content-blank"]
    # KEY = VALUE pairs instead of a file; the nearest pyproject.toml is then not read.
    run = orvel_in(project, "validate", "--config", 'lang = "en"', "--config", 'select = ["memory-zone-invalid"]', "errors.json")
    assert run.out.splitlines()[1:] == [
        f"  error[memory-zone-invalid]: memories[0].zone 无效: attic — {RULE_IDS['memory-zone-invalid'].meaning}"
    ]
    # A pyproject.toml named by --config is read for its [tool.orvel].
    run = orvel_in(project, "validate", "--config", tmp_path / "pyproject.toml", "errors.json")
    assert rules_found(run) == ["memory-level-invalid"]


@pytest.mark.parametrize(
    "table, message",
    [
        ('selct = ["memory-level-invalid"]', "unknown setting 'selct'; did you mean 'select'?"),
        ('select = ["memory-levle-invalid"]', "select: unknown rule 'memory-levle-invalid'"),
        ('format = "xml"', "format must be one of text, json, jsonl, github, sarif, not 'xml'"),
        ('lang = "fr"', "lang must be one of zh, en, not 'fr'"),
        ("ignore = 3", "ignore must be a list of rule ids"),
        ("select = [", "not valid TOML"),
    ],
)
def test_mistakes_in_the_configuration_are_errors_naming_the_file(tmp_path, table, message):
    (tmp_path / "pyproject.toml").write_text(f"[tool.orvel]\n{table}\n")
    run = orvel_in(tmp_path, "validate", ERRORS_PACK)
    assert run.code == 2 and run.out == ""
    assert run.err.startswith(f"orvel: error: {tmp_path / 'pyproject.toml'}")
    assert message in run.err


def test_config_and_isolated_exclude_each_other():
    run = orvel("validate", "--isolated", "--config", 'lang = "en"', ERRORS_PACK)
    assert (run.code, run.err) == (2, "orvel: error: --config and --isolated exclude each other\n")


# --- --lang en, in every format -------------------------------------------------------


def test_lang_en_puts_the_meaning_beside_every_finding_in_every_format():
    report = orvel_core.validate_pack(read(ERRORS_PACK))
    meanings = [RULE_IDS[rule].meaning for rule in ERROR_RULES]
    messages = report["errors"]
    outputs = {fmt: orvel("validate", "--format", fmt, "--lang", "en", ERRORS_PACK) for fmt in NAMES}

    text = outputs["text"].out.splitlines()[1:]
    assert text == [f"  error[{r}]: {m} — {e}" for r, m, e in zip(ERROR_RULES, messages, meanings)]
    for fmt in ("json", "jsonl"):
        out = outputs[fmt].out
        [entry] = json.loads(out) if fmt == "json" else [json.loads(line) for line in out.splitlines()]
        # The module's report and messages unchanged, the meaning beside each.
        assert (entry["errors"], entry["valid"]) == (messages, False)
        assert [(f["rule"], f["message"], f["meaning"]) for f in entry["findings"]] == list(zip(ERROR_RULES, messages, meanings))
    github = outputs["github"].out.splitlines()
    assert [line.rsplit("::", 1)[1] for line in github] == messages
    for line, rule, meaning in zip(github, ERROR_RULES, meanings):
        assert f"title={rule} (" in line and meaning.replace(",", "%2C") in line
    sarif = json.loads(outputs["sarif"].out)["runs"][0]["results"]
    assert [r["message"]["text"] for r in sarif] == [f"{m} — {e}" for m, e in zip(messages, meanings)]
    assert all(run.code == 1 for run in outputs.values())


@pytest.mark.parametrize("fmt", NAMES)
def test_chinese_alone_stays_the_default_in_every_format(fmt):
    default = orvel("validate", "--format", fmt, ERRORS_PACK)
    assert orvel("validate", "--format", fmt, "--lang", "zh", ERRORS_PACK).out == default.out
    assert "—" not in default.out and "meaning" not in default.out
    for message in orvel_core.validate_pack(read(ERRORS_PACK))["errors"]:
        assert json.dumps(message, ensure_ascii=False)[1:-1] in default.out


# --- search in the formats that fit a search result -----------------------------------


def test_search_formats_json_and_jsonl():
    memories = EXAMPLES / "memories.json"
    expected = orvel_core.bm25_search_json("BM25 ranking", read(memories))
    lines = orvel("search", "BM25 ranking", memories, "--format", "jsonl", "--top", "2").out.splitlines()
    assert [json.loads(line) for line in lines] == expected["hits"][:2]
    assert json.loads(orvel("search", "BM25 ranking", memories, "--format", "json").out) == expected
    run = orvel("search", "BM25 ranking", memories, "--format", "sarif")
    assert run.code == 2 and "invalid choice: 'sarif' (choose from text, json, jsonl)" in run.err.replace("'text', 'json', 'jsonl'", "text, json, jsonl")


# --- usage errors of a sub-command show the sub-command's usage -------------------------


@pytest.mark.parametrize(
    "args, usage",
    [
        (["hash", "a", "b"], "usage: orvel hash "),
        (["tokenize", "a", "--top", "3"], "usage: orvel tokenize "),
        (["search", "x"], "usage: orvel search "),
        (["validate", "--bogus", "x.json"], "usage: orvel validate "),
        (["hsah", "a"], "usage: orvel "),
    ],
)
def test_usage_errors_print_the_usage_of_the_sub_command(args, usage):
    run = orvel(*args)
    assert run.code == 2 and run.out == ""
    assert run.err.startswith(usage)
    assert run.err.splitlines()[-1].startswith(f"orvel {args[0]}: error: " if args[0] != "hsah" else "orvel: error: ")


# --- reporters write to the stream they are given --------------------------------------


@pytest.mark.parametrize("fmt", NAMES)
def test_reporters_write_to_the_writer_they_are_given(fmt, capsys):
    from orvel.validation import check_pack

    result = check_pack(str(ERRORS_PACK), None)
    out = io.StringIO()
    write = reporter(fmt, out, "en")
    write.pack(result, result.found)
    write.finish([result], False)
    assert capsys.readouterr() == ("", "")
    assert "memories[0].level 无效: Fact" in out.getvalue()
    assert RULE_IDS["memory-level-invalid"].meaning.split(",")[0] in out.getvalue()


def test_the_readme_documents_the_configuration_keys():
    from orvel.config import KEYS

    text = (ROOT / "README.md").read_text(encoding="utf-8")
    table = text[text.index("```toml\n[tool.orvel]") :]
    table = table[: table.index("```\n", 8)]
    assert [line.split(" =")[0] for line in table.splitlines()[2:]] == list(KEYS)
