#!/usr/bin/env python3
"""Which failed tests of the last CTest run printed nothing at all.

Under a loaded machine Wine now and then fails to start a program: the test
ends within a fraction of a second with no output (every test of ours prints
before it checks anything: GoogleTest's first line, a script's first step).
Such a failure says nothing about our code, and the run may try those tests
once more. Prints the silent failures' names; exits 0 when every failed test
was silent, 1 when one printed something (a real failure) or none failed.

  tools/windows/silent-failures.py BUILD
"""
import pathlib
import re
import sys


def main():
    temporary = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary"
    failed_file = temporary / "LastTestsFailed.log"
    if not failed_file.exists():
        return 1
    failed = {line.split(":", 1)[1] for line in failed_file.read_text().splitlines() if ":" in line}
    if not failed:
        return 1
    silent = set()
    name = None
    lines = (temporary / "LastTest.log").read_text(errors="replace").splitlines()
    for i, line in enumerate(lines):
        found = re.match(r"^\d+/\d+ Test: (.*)$", line)
        if found:
            name = found.group(1)
        elif line == "Output:" and name is not None and i + 2 < len(lines):
            if lines[i + 2] == "<end of output>":
                silent.add(name)
            name = None
    for test in sorted(failed & silent):
        print(test)
    return 0 if failed <= silent else 1


if __name__ == "__main__":
    sys.exit(main())
