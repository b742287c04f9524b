#!/usr/bin/env python3
"""Compares two builds of zorv_bench on the same rows, run in turn on one vCPU.

    python3 bench/interleave.py BEFORE/zorv_bench AFTER/zorv_bench [FILTER] [ROUNDS] [CPU]

Each round runs the rows of FILTER with one build, then with the other, pinned to CPU
(taskset), five repetitions each, the build that goes first taking turns from round to
round; the table gives each row's fastest time of all rounds per build and their
ratio. Running them in turn on one vCPU keeps the two within the same stretch of this
machine's changing speeds. CPU may be a list (`0-14`), for rows that run threads of
their own. Rows that report how long they held the lock (the readers') get a second
table: the median of every repetition's time held per read, and the longest single
hold, per build, then the median of every repetition's whole read: a row of a few
reads a repetition has a fastest time that one lucky repetition sets."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
from collections import defaultdict

def main():
    before, after = sys.argv[1], sys.argv[2]
    row_filter = sys.argv[3] if len(sys.argv) > 3 else "."
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    cpu = sys.argv[5] if len(sys.argv) > 5 else "3"
    times = defaultdict(lambda: ([], []))
    holds = defaultdict(lambda: ([], []))
    unit = ["ns"]
    longest = defaultdict(lambda: [0.0, 0.0])
    with tempfile.TemporaryDirectory() as work:
        for r in range(rounds):
            for side in (0, 1) if r % 2 == 0 else (1, 0):
                binary = (before, after)[side]
                out = os.path.join(work, "%d_%d.json" % (r, side))
                subprocess.run(["taskset", "-c", cpu, binary, "--benchmark_filter=" + row_filter,
                                "--benchmark_repetitions=5", "--benchmark_min_time=0.1",
                                "--benchmark_out=" + out, "--benchmark_out_format=json"],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                with open(out) as f:
                    for run in json.load(f)["benchmarks"]:
                        if run.get("run_type") == "iteration":
                            times[run["run_name"]][side].append(run["real_time"])
                            unit[0] = run.get("time_unit", "ns")
                            if "held_ms" in run:
                                holds[run["run_name"]][side].append(run["held_ms"])
                                longest[run["run_name"]][side] = max(
                                    longest[run["run_name"]][side], run["longest_hold_ms"])
    print("%-56s %9s %9s %7s" % ("row (%s, fastest of every round)" % unit[0], "before", "after",
                                 "ratio"))
    for name, (a, b) in times.items():
        if a and b:
            print("%-56s %9.2f %9.2f %7.3f" % (name, min(a), min(b), min(b) / min(a)))
    if holds:
        print("\n%-56s %9s %9s %9s %9s %9s %9s" % (
            "row (ms held a read, median; longest hold; whole, median)", "before", "after",
            "longest", "longest", "whole", "whole"))
        for name, (a, b) in holds.items():
            if a and b:
                print("%-56s %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f" % (
                    name, statistics.median(a), statistics.median(b), longest[name][0],
                    longest[name][1], statistics.median(times[name][0]),
                    statistics.median(times[name][1])))

if __name__ == "__main__":
    main()
