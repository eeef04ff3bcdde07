# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Prints a shell code block of README.md, so that the checks run the README's own commands.

    readme_block.py HEADING [NUMBER] [--set NAME=VALUE ...]

HEADING is the text of a heading of README.md, of any level; NUMBER (1 by default) counts the
```sh blocks of its section, which ends at the next heading of the same or a higher level.
--set replaces the value of a block line that assigns NAME, as a user fills in a placeholder.
Fails, naming what is missing, where the section, the block or the line is not there.
"""
import pathlib
import re
import shlex
import sys


def section(lines, heading):
    for start, line in enumerate(lines):
        match = re.match(r"(#+) (.*)$", line)
        if match and match.group(2).strip() == heading:
            level = len(match.group(1))
            for end in range(start + 1, len(lines)):
                other = re.match(r"(#+) ", lines[end])
                if other and len(other.group(1)) <= level:
                    return lines[start + 1 : end]
            return lines[start + 1 :]
    sys.exit(f"readme_block: README.md has no heading '{heading}'")


def blocks(lines):
    found, current = [], None
    for line in lines:
        if current is None and line.strip() == "```sh":
            current = []
        elif current is not None and line.strip() == "```":
            found.append(current)
            current = None
        elif current is not None:
            current.append(line)
    return found


def main(arguments):
    settings = [arguments.pop(i + 1) for i in reversed(range(len(arguments))) if
                arguments[i] == "--set"]
    arguments = [argument for argument in arguments if argument != "--set"]
    if not 1 <= len(arguments) <= 2:
        sys.exit(__doc__)
    heading, number = arguments[0], int(arguments[1]) if len(arguments) == 2 else 1
    readme = pathlib.Path(__file__).resolve().parent.parent / "README.md"
    found = blocks(section(readme.read_text(encoding="utf-8").splitlines(), heading))
    if not 1 <= number <= len(found):
        sys.exit(f"readme_block: '{heading}' has {len(found)} sh blocks, not a block {number}")
    block = found[number - 1]
    for setting in settings:
        name, value = setting.split("=", 1)
        lines = [i for i, line in enumerate(block) if re.match(rf"{name}=", line)]
        if not lines:
            sys.exit(f"readme_block: block {number} of '{heading}' sets no {name}")
        block[lines[0]] = f"{name}={shlex.quote(value)}"
    print("\n".join(block))


if __name__ == "__main__":
    main(sys.argv[1:])
