# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Prints a code block of the documents, so that the checks run the documents' own commands and
build their own files.

    doc_block.py NAME [--set VARIABLE=VALUE ...] [--put TEXT=VALUE ...]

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

ROOT = pathlib.Path(__file__).resolve().parent.parent


def find(name):
    found = []
    for document in [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]:
        lines = document.read_text(encoding="utf-8").splitlines()
        for index, line in enumerate(lines):
            if line.strip() != f"<!-- block: {name} -->":
                continue
            fence = next((i for i in range(index + 1, len(lines)) if lines[i].strip()), None)
            if fence is None or not re.fullmatch(r"```\w+", lines[fence].strip()):
                sys.exit(f"doc_block: in {document.name}, no code block follows the marker {name}")
            end = next((i for i in range(fence + 1, len(lines)) if lines[i].strip() == "```"),
                       None)
            if end is None:
                sys.exit(f"doc_block: in {document.name}, the block {name} does not end")
            found.append(lines[fence + 1:end])
    if len(found) != 1:
        sys.exit(f"doc_block: {len(found)} blocks are named {name}, not one")
    return found[0]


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
    block = find(names[0])
    for variable, value in options["--set"]:
        lines = [i for i, line in enumerate(block) if re.match(rf"{variable}=", line)]
        if not lines:
            sys.exit(f"doc_block: the block {names[0]} sets no {variable}")
        block[lines[0]] = f"{variable}={shlex.quote(value)}"
    text = "\n".join(block)
    for placeholder, value in options["--put"]:
        if placeholder not in text:
            sys.exit(f"doc_block: the block {names[0]} says no {placeholder}")
        text = text.replace(placeholder, value)
    print(text)


if __name__ == "__main__":
    main(sys.argv[1:])
