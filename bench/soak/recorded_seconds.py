#!/usr/bin/env python3
"""Prints how many seconds the recorder recorded into FILE, from its log
lines: "[Recorder] start FILE (window N)" and "[Recorder] FILE finished
(...)", less the time between "pause" and "resume" in between. Prints
nothing when either line is missing (an unfinished recording).

    recorded_seconds.py FILE LOG...
"""
import datetime
import re
import sys

STAMP = re.compile(r"(\d{4})[-/](\d{2})[-/](\d{2})[ T](\d{2}):(\d{2}):(\d{2})(?:[:.](\d{3}))?")


def when(line):
    m = STAMP.search(line)
    if not m:
        return None
    y, mo, d, h, mi, s, ms = m.groups()
    t = datetime.datetime(int(y), int(mo), int(d), int(h), int(mi), int(s))
    return t.timestamp() + (int(ms) / 1000.0 if ms else 0.0)


def main():
    path, logs = sys.argv[1], sys.argv[2:]
    lines = []
    for log in logs:
        with open(log, encoding="utf-8", errors="replace") as f:
            lines += [l for l in f if "[Recorder]" in l]
    lines.sort(key=lambda l: when(l) or 0)
    start = end = paused_at = None
    paused = 0.0
    for line in lines:
        t = when(line)
        if t is None:
            continue
        if "[Recorder] start " + path + " (window" in line:
            start, paused, paused_at = t, 0.0, None
        elif start is not None and end is None and line.rstrip().endswith("] pause"):
            paused_at = t
        elif start is not None and end is None and "] resume" in line and paused_at is not None:
            paused += t - paused_at
            paused_at = None
        elif start is not None and "[Recorder] " + path + " finished" in line:
            end = t
            break
    if start is not None and end is not None:
        print("%.1f" % (end - start - paused))


if __name__ == "__main__":
    main()
