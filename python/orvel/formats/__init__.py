"""The output formats of `orvel validate`, one module each, behind one
registry: NAMES is the only list of their names. Each reporter writes to the
stream it is given (as ruff hands each emitter a writer), never to the
global standard output."""

from __future__ import annotations

import importlib

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import TextIO

    from orvel.pack_rules import Checked, Finding

NAMES = ("text", "json", "jsonl", "github", "sarif")
# The languages of the findings: "zh" the module's messages alone, "en" each
# with its rule's English meaning beside it.
LANGS = ("zh", "en")


class Reporter:
    """Writes the results of one run as they come to `out`. The run decides
    what is shown: `pack` gets only the packs to show, each with the findings
    to show. With `lang` "en", each finding carries its rule's meaning."""

    def __init__(self, out: TextIO, lang: str = "zh") -> None:
        self.out = out
        self.english = lang == "en"

    def write(self, text: str) -> None:
        from orvel.output import write_utf8

        write_utf8(text, self.out)

    def described(self, finding: Finding) -> str:
        """The finding's message, with its rule's English meaning after it
        under --lang en (the message itself unchanged)."""
        return f"{finding.message} — {finding.rule.meaning}" if self.english else finding.message

    def pack(self, result: Checked, findings: list[Finding]) -> None:
        raise NotImplementedError

    def finish(self, results: list[Checked], quiet: bool) -> None:
        """After the last pack; `results` has every pack checked, shown or not."""


def reporter(name: str, out: TextIO, lang: str = "zh") -> Reporter:
    """The reporter of the format `name` (one of NAMES), writing to `out`."""
    if name not in NAMES:
        raise ValueError(f"no output format {name!r}")
    module = importlib.import_module(f"orvel.formats.{name}")
    made: Reporter = module.REPORTER(out, lang)
    return made
