"""`orvel validate`: each pack checked once, then handed to the reporter of
the format asked for (orvel.formats)."""

from __future__ import annotations

import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Collection

    from orvel_core import PackReport

from orvel import terminal
from orvel.common import EXIT_INVALID, EXIT_OK, EXIT_UNREADABLE, plural, say
from orvel.inputs import UserError, read_text_file
from orvel.output import path_text
from orvel.pack_rules import UNREADABLE_FILE, UNREADABLE_JSON, Checked, Place, pack_findings
from orvel.reader_errors import plain_message, unreadable_lines


def check_pack(
    path: str, excerpt_style: terminal.Style | None, kept: Collection[str] | None = None, text: str | None = None
) -> Checked:
    """Read (unless `text` is given) and validate one pack; with a style, a
    reader error also gets its excerpt for people. With `kept`, only the
    findings of those rule ids count, in the report too."""
    if text is None:
        try:
            text = read_text_file(path)
        except UserError as error:
            return Checked(path, error=str(error), rule=UNREADABLE_FILE)
    import _orvel_pack

    try:
        memory_count, found = pack_findings(text, kept)
    except _orvel_pack.ReadError as error:
        checked = Checked(path, error=str(error), rule=UNREADABLE_JSON)
        checked.plain = plain_message(error, text, "not a pack")
        checked.place = Place(terminal.line_at(text, error.line), error.line, error.column, error.reason)
        if excerpt_style is not None:
            checked.excerpt = unreadable_lines(error, text, excerpt_style, "not a pack")[1:]
        return checked
    errors = [f.message for f in found if f.severity == "error"]
    report: PackReport = {
        "valid": not errors,
        "errors": errors,
        "warnings": [f.message for f in found if f.severity == "warning"],
        "memoryCount": memory_count,
    }
    return Checked(path, report=report, found=found)


def exit_status(results: list[Checked]) -> int:
    if any(result.report is None for result in results):
        return EXIT_UNREADABLE
    return EXIT_INVALID if any(result.has_errors for result in results) else EXIT_OK


def validate(
    files: list[str],
    format: str,
    quiet: bool,
    kept: Collection[str] | None = None,
    searched: Collection[str] = (),
    lang: str = "zh",
) -> int:
    """Check every file, write the results in `format`, return the exit status.
    With `kept`, only the findings of those rule ids are reported and count.
    With `quiet`, the reporter sees only the packs with errors, and their
    errors alone. Files of `searched` (found in a directory) are checked only
    when they look like packs; the others are named on standard error as
    skipped. `lang` "en" adds each finding's English meaning."""
    from orvel.formats import reporter
    from orvel.inputs import not_a_pack

    write = reporter(format, sys.stdout, lang)
    err_style = terminal.Style.for_stream(sys.stderr)
    results = []
    skipped = 0
    for path in files:
        text = None
        if path in searched:
            try:
                text = read_text_file(path)
            except UserError:
                pass  # reported by check_pack
            else:
                why = not_a_pack(text)
                if why is not None:
                    skipped += 1
                    if not quiet:
                        say(f"orvel: skipped {terminal.one_line(path_text(path))}: {why}, not a pack")
                    continue
        result = check_pack(path, err_style if format == "text" else None, kept, text)
        if result.report is None:
            # A pack that cannot be read is reported on standard error in every
            # format, as every sub-command reports unreadable input.
            # In the command line's words; the formats for tools carry the
            # module's own message.
            if result.rule is UNREADABLE_JSON:
                say(f"orvel: error: {terminal.one_line(result.name)}: {terminal.one_line(result.plain)}")
            else:
                say(f"orvel: error: {terminal.one_line(result.error)}")
            for line in result.excerpt:
                say("  " + line)
        if not quiet:
            write.pack(result, result.found)
        elif result.has_errors:
            write.pack(result, [f for f in result.found if f.severity == "error"])
        results.append(result)
    if not results:
        raise UserError(f"no packs to check: {plural(skipped, 'file')} found in directories, none a pack")
    write.finish(results, quiet)
    return exit_status(results)
