# SPDX-FileCopyrightText: 2026 the prefixdb-version developers
# SPDX-License-Identifier: MIT
"""Prints CHANGELOG.md as the changelog of a Debian or an RPM package.

    changelog.py debian|rpm [CHANGELOG.md]

Each entry of CHANGELOG.md is a heading "## VERSION (YYYY-MM-DD)" followed by a list whose items
begin with "- "; an item may go on over further lines, indented.
"""
import datetime
import pathlib
import re
import sys
import textwrap

MAINTAINER = "prefixdb-version developers <prefixdb-version@example.org>"
PACKAGE = "prefixdb-version"


def entries(text):
    found = []
    for line in text.splitlines():
        heading = re.match(r"## (\S+) \((\d{4}-\d{2}-\d{2})\)$", line)
        if heading:
            found.append((heading.group(1), datetime.date.fromisoformat(heading.group(2)), []))
        elif found and line.startswith("- "):
            found[-1][2].append(line[2:].strip())
        elif found and found[-1][2] and line.startswith("  ") and line.strip():
            found[-1][2][-1] += " " + line.strip()
    if not found or not all(items for _, _, items in found):
        sys.exit("changelog.py: CHANGELOG.md has no entry, or an entry without items")
    return found


def debian(found):
    out = []
    for version, date, items in found:
        out.append(f"{PACKAGE} ({version}) unstable; urgency=medium\n")
        for item in items:
            out.append(textwrap.fill(item, 76, initial_indent="  * ", subsequent_indent="    "))
        stamp = datetime.datetime.combine(date, datetime.time(12), datetime.timezone.utc)
        out.append(f"\n -- {MAINTAINER}  {stamp.strftime('%a, %d %b %Y %H:%M:%S +0000')}\n")
    return "\n".join(out)


def rpm(found):
    out = []
    for version, date, items in found:
        out.append(f"* {date.strftime('%a %b %d %Y')} {MAINTAINER} - {version}-1")
        for item in items:
            out.append(textwrap.fill(item, 76, initial_indent="- ", subsequent_indent="  "))
        out.append("")
    return "\n".join(out).rstrip("\n") + "\n"


def main(arguments):
    if not arguments or arguments[0] not in ("debian", "rpm") or len(arguments) > 2:
        sys.exit(__doc__)
    source = pathlib.Path(arguments[1] if len(arguments) == 2 else
                          pathlib.Path(__file__).resolve().parent.parent / "CHANGELOG.md")
    found = entries(source.read_text(encoding="utf-8"))
    sys.stdout.write(debian(found) if arguments[0] == "debian" else rpm(found))


if __name__ == "__main__":
    main(sys.argv[1:])
