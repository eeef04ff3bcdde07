# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Prints a shell code block of the documents, so that the checks run the documents' own commands.

    doc_block.py NAME [--set VARIABLE=VALUE ...]

The block is the ```sh block that follows the line <!-- block: NAME --> in README.md or a file of
docs/; exactly one such line must name it. --set replaces the value of a block line that assigns
VARIABLE, as a user fills in a placeholder. Fails, naming what is missing.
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
            if fence is None or lines[fence].strip() != "```sh":
                sys.exit(f"doc_block: in {document.name}, no ```sh block follows the marker {name}")
            end = next((i for i in range(fence + 1, len(lines)) if lines[i].strip() == "```"),
                       None)
            if end is None:
                sys.exit(f"doc_block: in {document.name}, the block {name} does not end")
            found.append(lines[fence + 1:end])
    if len(found) != 1:
        sys.exit(f"doc_block: {len(found)} blocks are named {name}, not one")
    return found[0]


def main(arguments):
    settings = [arguments[i + 1] for i in range(len(arguments) - 1) if arguments[i] == "--set"]
    names = [a for i, a in enumerate(arguments) if a != "--set" and (i == 0 or arguments[i - 1] != "--set")]
    if len(names) != 1:
        sys.exit(__doc__)
    block = find(names[0])
    for setting in settings:
        variable, value = setting.split("=", 1)
        lines = [i for i, line in enumerate(block) if re.match(rf"{variable}=", line)]
        if not lines:
            sys.exit(f"doc_block: the block {names[0]} sets no {variable}")
        block[lines[0]] = f"{variable}={shlex.quote(value)}"
    print("\n".join(block))


if __name__ == "__main__":
    main(sys.argv[1:])
