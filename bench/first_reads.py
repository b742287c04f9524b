#!/usr/bin/env python3
"""Compares two builds of zorv_bench on the readers' first read of names new to the table.

    python3 bench/first_reads.py BEFORE/zorv_bench AFTER/zorv_bench [ROUNDS] [CPUS]

Each of those rows adds 10 000 names to its process for good, so each runs as the only
row of a process of its own: every round runs each reader's row once with the first
build, then once with the second, in turn, under taskset on CPUS (default 0-14). The
table gives, per row and build, the median and the worst of the rounds: the whole read,
the time it held the lock in all, its longest single hold, and how many holds it took."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
from collections import defaultdict

READERS = ("copyStatistics", "copyProfiles", "readProfiles")
FIELDS = (("real_time", "whole ms"), ("held_ms", "held ms"), ("longest_hold_ms", "longest ms"),
          ("holds", "holds"))


def main():
    builds = sys.argv[1:3]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    cpus = sys.argv[4] if len(sys.argv) > 4 else "0-14"
    found = defaultdict(list)  # (reader, build) -> runs
    with tempfile.TemporaryDirectory() as work:
        for r in range(rounds):
            for reader in READERS:
                for side, binary in enumerate(builds):
                    out = os.path.join(work, "%d_%s_%d.json" % (r, reader, side))
                    subprocess.run(["taskset", "-c", cpus, binary,
                                    "--benchmark_filter=^%s, first read of" % reader,
                                    "--benchmark_out=" + out, "--benchmark_out_format=json"],
                                   check=True, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                    with open(out) as f:
                        for run in json.load(f)["benchmarks"]:
                            if run.get("run_type") == "iteration":
                                found[(reader, side)].append(run)
    print("%d rounds; each cell the median / the worst of them" % rounds)
    print("%-16s %-7s" % ("reader", "build") +
          "".join(" %17s" % label for _, label in FIELDS))
    for reader in READERS:
        for side, build in enumerate(("before", "after")):
            runs = found[(reader, side)]
            cells = ""
            for field, _ in FIELDS:
                values = [run[field] for run in runs]
                cells += " %8.2f / %6.2f" % (statistics.median(values), max(values))
            print("%-16s %-7s%s" % (reader, build, cells))


if __name__ == "__main__":
    main()
