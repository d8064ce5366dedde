#!/usr/bin/env python3
"""Compares the viewer's resident memory, open descriptors and threads at
the end of a soak with their value after the warm-up; prints a PASS or FAIL
line each and exits 1 when one is off.

    flatness.py samples.csv WARMUP_SECONDS

After the warm-up: the median of the first three samples from WARMUP
seconds on. At the end: the median of the last three samples. Margins:
memory + max(10 %, 20 MB), descriptors + 8, threads + 4 (room for a
transfer or page refresh under way at the moment of a sample, not for
growth with the length of the session).
"""
import csv
import statistics
import sys


def main():
    path, warmup = sys.argv[1], float(sys.argv[2])
    with open(path) as f:
        rows = [r for r in csv.DictReader(f) if r["viewer_rss_kb"] not in ("", "-")]
    after = [r for r in rows if float(r["t_s"]) >= warmup]
    if len(after) < 6:
        print("FAIL resources: too few samples after the %g s warm-up (%d)" % (warmup, len(after)))
        return 1
    ok = True
    checks = [
        ("memory (RSS, kB)", "viewer_rss_kb", lambda b: max(0.10 * b, 20 * 1024)),
        ("descriptors", "viewer_fds", lambda b: 8),
        ("threads", "viewer_threads", lambda b: 4),
    ]
    for name, col, margin in checks:
        base = statistics.median(float(r[col]) for r in after[:3])
        end = statistics.median(float(r[col]) for r in after[-3:])
        peak = max(float(r[col]) for r in after)
        limit = base + margin(base)
        verdict = "PASS" if end <= limit else "FAIL"
        ok = ok and end <= limit
        print("%s viewer %s: %.0f after warm-up, %.0f at the end (limit %.0f, peak %.0f)"
              % (verdict, name, base, end, limit, peak))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
