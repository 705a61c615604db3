#!/usr/bin/env python3
"""Holds installer/'s rooms to the rules their READMEs write down.

Each room (a folder of installer/ with a README.md) states its rule in one line,
"May include: base, platform" (or "May include: none"). This check names every
  #include "installer/ROOM/..."
that breaks it: a room not named there, or the internal/ folder of another room.
Programs in tools/ and bench/ may include any room but no room's internals; tests
and fuzz targets may look inside. It also names every file of a room that the
room's README does not mention, so that the lists stay true, and a rule that
lets two rooms include each other. The same lists are read the other way too: a
file that a room's or a tool wing's README lists in its table must exist there,
and every file of a tool wing (a folder of tools/ with a README.md) must be listed.

Usage: scripts/check-includes.py [checkout]   (exit status 1 when anything breaks)
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"installer/([^/"]+)/([^"]*)"')
RULE = re.compile(r"^May include:\s*(.*?)\s*$", re.MULTILINE)
SOURCES = {".h", ".cpp", ".c", ".in"}
# A file named in the first column of a README's table: `name.ext`, or `name.*` for several.
LISTED = re.compile(r"`([A-Za-z0-9_./*-]+\.[A-Za-z0-9*]+)`")


def read_rules(installer, problems):
    rules = {}
    for readme in sorted(installer.glob("*/README.md")):
        room = readme.parent.name
        found = RULE.findall(readme.read_text(encoding="utf-8"))
        if len(found) != 1:
            problems.append(f"{readme}: states no single \"May include:\" line")
            continue
        names = [n.strip() for n in found[0].split(",") if n.strip()]
        rules[room] = set() if names == ["none"] else set(names)
    for room, allowed in rules.items():
        for other in sorted(allowed):
            if other not in rules:
                problems.append(f"installer/{room}/README.md: names {other}, which is no room")
            elif room in rules[other]:
                problems.append(f"installer/{room}/README.md: {room} and {other} may include each other")
    return rules


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SOURCES)


def includes(path):
    for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1), match.group(2)


def check_rooms(root, rules, problems):
    for room, allowed in sorted(rules.items()):
        folder = root / "installer" / room
        readme = (folder / "README.md").read_text(encoding="utf-8")
        for path in sorted(p for p in folder.rglob("*") if p.is_file()):
            name = path.relative_to(folder).as_posix()
            if name != "README.md" and f"`{name}`" not in readme:
                problems.append(f"installer/{room}/README.md: does not list {name}")
            if path.suffix not in SOURCES:
                continue
            for number, other, rest in includes(path):
                where = f"{path.relative_to(root)}:{number}"
                if other == room:
                    continue
                if other not in allowed:
                    rule = ", ".join(sorted(allowed)) or "none"
                    problems.append(f"{where}: includes installer/{other}/{rest}, but {room}/ may include only: {rule}")
                elif rest.startswith("internal/"):
                    problems.append(f"{where}: includes installer/{other}/{rest}, an internal header of {other}/")


def listed_files(readme):
    """The names the README's table lists in its first column."""
    names = []
    for line in readme.read_text(encoding="utf-8").splitlines():
        cells = line.split("|")
        if line.startswith("|") and len(cells) > 2:
            names += LISTED.findall(cells[1])
    return names


def check_listed_exist(root, folder, problems):
    readme = folder / "README.md"
    for name in listed_files(readme):
        if not any(p.is_file() for p in folder.glob(name)):
            problems.append(f"{readme.relative_to(root)}: lists {name}, which is not in {folder.relative_to(root)}/")


def check_wings(root, problems):
    for readme in sorted((root / "tools").glob("*/README.md")):
        folder = readme.parent
        text = readme.read_text(encoding="utf-8")
        for path in sorted(p for p in folder.rglob("*") if p.is_file()):
            name = path.relative_to(folder).as_posix()
            if name != "README.md" and f"`{name}`" not in text:
                problems.append(f"{readme.relative_to(root)}: does not list {name}")
        check_listed_exist(root, folder, problems)


def check_programs(root, problems):
    for top in ("tools", "bench"):
        for path in sources(root / top):
            for number, other, rest in includes(path):
                if rest.startswith("internal/"):
                    problems.append(f"{path.relative_to(root)}:{number}: includes installer/{other}/{rest}, "
                                    f"an internal header of {other}/")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    problems = []
    rules = read_rules(root / "installer", problems)
    check_rooms(root, rules, problems)
    for room in sorted(rules):
        check_listed_exist(root, root / "installer" / room, problems)
    check_wings(root, problems)
    check_programs(root, problems)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-includes: {len(problems)} problem(s); each room's rule is in its README.", file=sys.stderr)
        return 1
    print(f"check-includes: {len(rules)} rooms keep their include rules.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
