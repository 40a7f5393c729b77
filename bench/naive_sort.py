#!/usr/bin/env python3
"""The script a user would write instead of quilvex: read the whole log, cut it
at the message header lines, keep the latest copy of each message number,
sort by number and write the result behind the log's conference header.

usage: naive_sort.py LOG OUT
"""
import re
import sys

# A message header: five digits, "/", five digits, a space, a user code (three
# letters and five digits, or eight "*") and a space; or the short layout of
# three digits with three spaces before the user code.
HEADER = re.compile(
    rb"(\d{5})/\d{5} (?:[A-Za-z]{3}\d{5}|\*{8}) "
    rb"|(\d{3})/\d{3}   (?:[A-Za-z]{3}\d{5}|\*{8}) ")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(sys.argv[1], "rb") as f:
        data = f.read()

    preamble = []
    latest = {}
    number = None
    current = []
    for line in data.splitlines(keepends=True):
        m = HEADER.match(line)
        if m:
            if number is not None:
                latest[number] = b"".join(current)
            number = int(m.group(1) or m.group(2))
            current = [line]
        elif number is None:
            preamble.append(line)
        else:
            current.append(line)
    if number is not None:
        latest[number] = b"".join(current)

    conference = [l for l in preamble if l.startswith(b"- ") and b"MES(" in l][-1:]
    with open(sys.argv[2], "wb") as f:
        f.write(b"".join(conference))
        for n in sorted(latest):
            f.write(latest[n])


if __name__ == "__main__":
    main()
