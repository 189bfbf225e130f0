"""The settings of `orvel validate` from a configuration file, found as ruff
finds its own: `[tool.orvel]` in the nearest pyproject.toml that has one,
looking in the current directory and then in each parent. `--config PATH`
names the file instead (a pyproject.toml's `[tool.orvel]`, or any other TOML
file's top level), `--config 'KEY = VALUE'` sets one setting, and `--isolated`
reads no file. Options given on the command line win over the file; the file's
`ignore` and the command line's `--ignore` add up.

    [tool.orvel]
    select = ["memory-level-invalid", "memory-zone-invalid"]
    ignore = ["pack-name-not-kebab-case"]
    format = "github"
    lang = "en"
"""

from __future__ import annotations

import os

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

from orvel.inputs import UserError

KEYS = ("select", "ignore", "format", "lang")


class Settings:
    """What a configuration file sets (None: not set), and where it came from."""

    def __init__(self, source: str = "") -> None:
        self.source = source
        self.select: list[str] | None = None
        self.ignore: list[str] | None = None
        self.format: str | None = None
        self.lang: str | None = None


def find_pyproject(start: str) -> tuple[str, dict[str, Any]] | None:
    """The nearest pyproject.toml with a [tool.orvel] table, from `start` up,
    and that table."""
    folder = os.path.abspath(start)
    while True:
        path = os.path.join(folder, "pyproject.toml")
        if os.path.isfile(path):
            table = _tool_table(_load(path), path)
            if table is not None:
                return path, table
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def _load(path: str) -> dict[str, Any]:
    import tomllib

    try:
        with open(path, "rb") as stream:
            return tomllib.load(stream)
    except OSError as error:
        raise UserError(f"{path}: cannot be read: {error.strerror or error}") from None
    except tomllib.TOMLDecodeError as error:
        raise UserError(f"{path}: not valid TOML: {error}") from None


def _tool_table(document: dict[str, Any], path: str) -> dict[str, Any] | None:
    tool = document.get("tool")
    if not isinstance(tool, dict) or "orvel" not in tool:
        return None
    table = tool["orvel"]
    if not isinstance(table, dict):
        raise UserError(f"{path}: [tool.orvel] must be a table")
    return table


def settings_of(table: dict[str, Any], source: str, rule_ids: Any, formats: Any, langs: Any) -> Settings:
    """The settings of a [tool.orvel] table, each checked as the command line
    checks its option; a mistake is a UserError naming the file and the key."""
    import difflib

    settings = Settings(source)
    for key, value in table.items():
        if key not in KEYS:
            near = difflib.get_close_matches(key, KEYS, n=1)
            hint = f"; did you mean {near[0]!r}?" if near else f" (the keys: {', '.join(KEYS)})"
            raise UserError(f"{source}: unknown setting {key!r}{hint}")
        if key in ("select", "ignore"):
            if isinstance(value, str):
                value = [value]
            if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
                raise UserError(f"{source}: {key} must be a list of rule ids")
            for item in value:
                if item not in rule_ids:
                    raise UserError(f"{source}: {key}: unknown rule {item!r} (the rules: {', '.join(rule_ids)})")
            setattr(settings, key, list(value))
        else:
            choices = formats if key == "format" else langs
            if value not in choices:
                raise UserError(f"{source}: {key} must be one of {', '.join(choices)}, not {value!r}")
            setattr(settings, key, value)
    return settings


def load_settings(config: list[str], isolated: bool, rule_ids: Any, formats: Any, langs: Any) -> Settings:
    """The settings in force: from the --config files and KEY = VALUE pairs
    when given (later ones win), else from the nearest pyproject.toml with
    [tool.orvel], unless `isolated`."""
    import tomllib

    if isolated:
        if config:
            raise UserError("--config and --isolated exclude each other")
        return Settings()
    if not config:
        found = find_pyproject(os.getcwd())
        if found is None:
            return Settings()
        path, found_table = found
        return settings_of(found_table, f"{path}: [tool.orvel]", rule_ids, formats, langs)
    merged: dict[str, Any] = {}
    sources = []
    table: dict[str, Any]
    for given in config:
        if os.path.isfile(given) or "=" not in given:
            if not os.path.exists(given):
                raise UserError(f"--config {given}: no such file (or give one setting as KEY = VALUE)")
            document = _load(given)
            if os.path.basename(given) == "pyproject.toml":
                tool = _tool_table(document, given)
                if tool is None:
                    raise UserError(f"{given}: has no [tool.orvel] table")
                table = tool
            else:
                table = document
            sources.append(given)
        else:
            try:
                table = tomllib.loads(given)
            except tomllib.TOMLDecodeError as error:
                raise UserError(f"--config {given!r}: not a TOML KEY = VALUE: {error}") from None
            sources.append("--config")
        merged.update(table)
    return settings_of(merged, " and ".join(sources), rule_ids, formats, langs)
