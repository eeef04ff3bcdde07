#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""The code blocks of the documents, so that the tests run the documents' own commands and build
their own files: the one reader of them, for the tests and for the checks still written in shell.

    documents.py NAME [--set VARIABLE=VALUE ...] [--put TEXT=VALUE ...]

The block is the fenced code block (```sh, ```dockerfile, ...) that follows the line
<!-- block: NAME --> in README.md or a file of docs/; exactly one such line must name it. --set
replaces the value of a block line that assigns VARIABLE, as a user fills in a placeholder; --put
puts VALUE wherever the block says TEXT, as a user puts in the address of their own registry.
Fails, naming what is missing.
"""
import pathlib
import re
import shlex
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


class MissingBlock(Exception):
    """The documents lack a block, or it lacks what is to be filled in."""


def find(name):
    """The lines of the block NAME, as the documents have them."""
    found = []
    for document in [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]:
        lines = document.read_text(encoding="utf-8").splitlines()
        for index, line in enumerate(lines):
            if line.strip() != f"<!-- block: {name} -->":
                continue
            fence = next((i for i in range(index + 1, len(lines)) if lines[i].strip()), None)
            if fence is None or not re.fullmatch(r"```\w+", lines[fence].strip()):
                raise MissingBlock(f"in {document.name}, no code block follows the marker {name}")
            end = next((i for i in range(fence + 1, len(lines)) if lines[i].strip() == "```"),
                       None)
            if end is None:
                raise MissingBlock(f"in {document.name}, the block {name} does not end")
            found.append(lines[fence + 1:end])
    if len(found) != 1:
        raise MissingBlock(f"{len(found)} blocks are named {name}, not one")
    return found[0]


def block(name, assign=(), put=()):
    """The block NAME as a user runs it: each (VARIABLE, VALUE) of assign given as the block's
    line that assigns VARIABLE, and each (TEXT, VALUE) of put put in wherever it says TEXT."""
    lines = find(name)
    for variable, value in dict(assign).items():
        assigning = [i for i, line in enumerate(lines) if re.match(rf"{variable}=", line)]
        if not assigning:
            raise MissingBlock(f"the block {name} sets no {variable}")
        lines[assigning[0]] = f"{variable}={shlex.quote(value)}"
    text = "\n".join(lines)
    for placeholder, value in dict(put).items():
        if placeholder not in text:
            raise MissingBlock(f"the block {name} says no {placeholder}")
        text = text.replace(placeholder, value)
    return text + "\n"


def main(arguments):
    options = {"--set": [], "--put": []}
    names = []
    words = iter(arguments)
    for word in words:
        if word in options:
            value = next(words, None)
            if value is None or "=" not in value:
                sys.exit(__doc__)
            options[word].append(value.split("=", 1))
        else:
            names.append(word)
    if len(names) != 1:
        sys.exit(__doc__)
    try:
        sys.stdout.write(block(names[0], options["--set"], options["--put"]))
    except MissingBlock as missing:
        sys.exit(f"documents: {missing}")


if __name__ == "__main__":
    main(sys.argv[1:])
