#!/usr/bin/env python3
"""Instruction counts of the scans behind tokenize, bm25_search_json and validate_pack.

Timings on a busy machine wander; the number of instructions a run executes does not.
This driver builds its inputs deterministically (a fixed seed over the standard
library's docstrings, with Chinese and Cyrillic paragraphs mixed in) into a directory,
then runs one phase, so that callgrind can count each phase apart:

    python bench/instructions.py make DIR
    PYTHONHASHSEED=0 PYTHONPATH=build/dev valgrind --tool=callgrind --callgrind-out-file=OUT \\
        python bench/instructions.py run DIR tokenize|search|read|pack|none

or runs every phase under callgrind and prints, for each, the instructions of the calls
alone (the inclusive count of the binding's function, so that the interpreter's own
start-up, which varies from run to run, does not count):

    PYTHONPATH=build/dev python bench/instructions.py count DIR

"read" is bm25_search_json with a query without tokens: the JSON reader alone. The
"none" phase reads the inputs and calls nothing. The inputs depend on the interpreter's
docstrings: compare builds with the same inputs.
"""

from __future__ import annotations

import importlib
import json
import pathlib
import pydoc
import os
import random
import re
import subprocess
import sys
import tempfile

MODULES = ["argparse", "asyncio", "collections", "csv", "datetime", "decimal", "email", "functools",
           "http.client", "inspect", "json", "logging", "os", "pathlib", "re", "shutil", "socket",
           "sqlite3", "string", "subprocess", "tarfile", "textwrap", "threading", "typing", "unittest",
           "urllib.parse", "xml.dom.minidom", "zipfile"]

CHINESE = [
    "记忆检索需要在大量文本中找到与查询最相关的内容，并按照得分从高到低排列。",
    "分词器把句子切成单词，汉字一个一个地成为词，而英文单词按照空格和标点分开。",
    "这个模块的每一个函数都必须给出完全相同的结果，无论输入是什么样的文本。",
    "北京的秋天天气晴朗，适合在公园里散步，也适合读书和写作。",
]
CYRILLIC = [
    "Поиск по памяти должен находить самые подходящие записи и упорядочивать их по оценке.",
    "Токенизатор делит текст на слова по правилам границ слов стандарта Юникода.",
    "Каждая функция модуля обязана давать одинаковый результат на любом входе, байт в байт.",
    "Осенью в Москве часто идёт дождь, но иногда выдаются ясные и тёплые дни.",
]


def paragraphs() -> list[str]:
    docs: list[str] = []
    for name in MODULES:
        module = importlib.import_module(name)
        for attr in sorted(vars(module)):
            doc = pydoc.getdoc(getattr(module, attr))
            if doc:
                docs.extend(p for p in doc.split("\n\n") if p.strip())
    return docs


def make(out: pathlib.Path) -> None:
    rng = random.Random(20261213)
    docs = paragraphs()
    foreign = CHINESE + CYRILLIC
    pieces: list[str] = []
    size = 0
    while size < 3_000_000:
        piece = rng.choice(foreign) if rng.random() < 0.15 else rng.choice(docs)
        pieces.append(piece)
        size += len(piece.encode())
    out.mkdir(parents=True, exist_ok=True)
    (out / "text.txt").write_text("\n\n".join(pieces), encoding="utf-8")

    memories = [{"id": f"mem-{i:05d}", "content": " ".join(rng.choice(pieces) for _ in range(rng.randint(1, 4))),
                 "tags": [rng.choice(["doc", "note", "fact"])]} for i in range(4000)]
    (out / "memories.json").write_text(json.dumps(memories, ensure_ascii=False), encoding="utf-8")
    (out / "memories_indented.json").write_text(json.dumps(memories[:1500], ensure_ascii=False, indent=2),
                                                encoding="utf-8")
    pack = {"pack": {"name": "bench-pack", "version": "1.0.0", "description": "docstrings"},
            "memories": [{"content": m["content"], "level": rng.choice(["fact", "note"]), "weight": rng.random() * 3,
                          "tags": m["tags"]} for m in memories]}
    (out / "pack.json").write_text(json.dumps(pack, ensure_ascii=False, indent=1), encoding="utf-8")


QUERIES = ["return the value", "parse string", "Юникода слова", "记忆检索", "thread lock timeout socket",
           "file path directory name mode encoding errors buffer size"]


def run(where: pathlib.Path, phase: str) -> None:
    import orvel_core

    text = (where / "text.txt").read_text(encoding="utf-8")
    memories = (where / "memories.json").read_text(encoding="utf-8")
    indented = (where / "memories_indented.json").read_text(encoding="utf-8")
    pack = (where / "pack.json").read_text(encoding="utf-8")
    if phase == "tokenize":
        print(len(orvel_core.tokenize(text)))
    elif phase == "search":
        for query in QUERIES:
            print(orvel_core.bm25_search_json(query, memories)["total"],
                  orvel_core.bm25_search_json(query, indented)["total"])
    elif phase == "read":
        for _ in range(4):
            print(orvel_core.bm25_search_json("", memories)["total"], orvel_core.bm25_search_json("", indented)["total"])
    elif phase == "pack":
        print(len(orvel_core.validate_pack(pack)["errors"]))
    elif phase != "none":
        raise SystemExit(f"unknown phase {phase!r}")


# The binding's function whose inclusive count each phase reports.
ENTRIES = {"tokenize": "tokenize", "search": "bm25_search_json", "read": "bm25_search_json",
           "pack": "validate_pack"}


def count(where: pathlib.Path) -> None:
    env = dict(os.environ, PYTHONHASHSEED="0")
    for phase, entry in ENTRIES.items():
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "callgrind.out"
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
                            __file__, "run", str(where), phase], env=env, check=True, capture_output=True)
            report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out)],
                                    check=True, capture_output=True, text=True).stdout
        pattern = re.compile(r"^\s*([\d,]+) .*orvel::python::\(anonymous namespace\)::" + entry + r"\(", re.M)
        found = pattern.search(report)
        print(f"{phase:10} {found.group(1) if found else '?':>15}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(pathlib.Path(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "count":
        count(pathlib.Path(sys.argv[2]))
    elif len(sys.argv) == 4 and sys.argv[1] == "run":
        run(pathlib.Path(sys.argv[2]), sys.argv[3])
    else:
        raise SystemExit(__doc__)
