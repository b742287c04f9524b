"""Writes bench/README.md from the logs of one run of the bench preset and one of
bench-clang, copying their tables as they are; the prose around them is this file's.

    cmake --workflow --preset bench > bench.log 2>&1
    cmake --workflow --preset bench-clang > bench-clang.log 2>&1
    python3 bench/readme.py bench.log bench-clang.log > bench/README.md

A third log, of bench/interleave.py, adds its comparison of two builds.
"""
import re
import sys


def lines_between(log, start, end):
    """The lines of log from the first that starts with start up to, not including,
    the next that starts with end."""
    lines = open(log, encoding="utf-8").read().splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith(start))
    last = next((i for i in range(first + 1, len(lines)) if lines[i].startswith(end)), len(lines))
    return "\n".join(lines[first:last]).rstrip()


def duration(log):
    found = re.search(r"^real\t(\d+)m([\d.]+)s", open(log, encoding="utf-8").read(), re.M)
    seconds = round(int(found.group(1)) * 60 + float(found.group(2)))
    return f"{seconds // 60} min {seconds % 60} s"


HEAD = """# Benchmarks

The output of one run of `cmake --workflow --preset bench` (Release, g++ 12.2 `-O2`,
{gcc_time}) and one of `cmake --workflow --preset bench-clang` (clang++ 14, {clang_time}),
on a 15-vCPU AMD EPYC KVM guest (clock source tsc), Debian 12, Google Benchmark 1.7.1,
Boost 1.74. `python3 bench/readme.py` writes this file from the two logs; the tables
below are copied from them as they are.

## How to read it

- **Rows of one thread** time a whole timer cycle, construction to record, as `ns`, and
  as `x floor`, a ratio to the floor measured just before the group: the two
  `system_clock::now()` calls every wall-clock timer pays; `two counter readings` is
  what a synchronized timer pays instead. Each is the fastest of ten repetitions.
  `name` is the name's length in bytes (15 fits the string's own buffer, 16 does not), `literal` rows pass a string literal, the others a prebuilt `std::string`;
  `table` is how many names the table held (the table only grows, so the groups run in
  ascending order). `allocs` are the allocations of one cycle, counted in a pass of
  their own before the timed loop.
- **`SynchronizedScopedProfile`** rows record into the thread's own store of `table`
  names; `ZORV_UTIL_TIME_SCOPE` finds its slot through its call site, and
  `SynchronizedScopedProfile, TimerName` through a name computed and numbered once
  before the loop.
- **Threaded rows** (`threads:N`) time the whole run, from the first thread's first
  iteration to the last thread's last, so that a thread that starts late or runs slow
  counts: `ns` is that span divided by one thread's iterations (the median of the
  repetitions), `records/s` all threads' iterations per second, and `linear` that rate as
  a share of N times the same row on one thread. Google Benchmark's own time for such a
  row is the mean of the threads' own spans, which leaves both out.
- **Before and after.** `ZORV_UTIL_TIME_SCOPE, before distributions` and its threaded
  twin run the call site's record as it was before the buckets
  (`bench/before_distributions.hpp`, a copy of that write) beside today's
  `ZORV_UTIL_TIME_SCOPE`, so that what the buckets cost is read from one run.
- **`copyStatistics, 10 000 names`** copies the statistics of the table's 10 000 names,
  each recorded 10 times in this phase by one of 16 threads that ended (`live:0`) or
  still live (`live:1`); `under the lock` is the part done holding it (bringing records
  in and gathering every name), the rest builds the table after. Their `ns` is one whole
  copy; they have no `x floor`.
- **Known answers.** `threads: known answer` sleeps 1 ms per iteration on every thread:
  its `ns` must read a little over 1 000 000 at every N, and its `linear` about 100 %. It does,
  so the threaded rows mean what their headers say. `threads: floor` does only the two
  clock reads on every thread, `threads: two counter readings` the counter's, and
  `threads: ceiling` the counter readings and a slot's write into memory of the
  thread's own: their `linear` is how well this machine itself scales such work.
- **The conversion** (the lines at the end): `known answer` times 50 sleeps (or spins)
  of 10 ms with `SynchronizedScopedProfile`, reading CLOCK_MONOTONIC just inside each
  timer, and compares the statistics' total with the clock's; `calibration` measures
  the counter's rate over one second, as the readers do, and converts the next second
  with it. Each gives the worst of three runs, in parts per million.
- **A reader every 1 ms**: writers on names of their own in a table of 10 000 names
  while a reader copies the whole table every millisecond, and their twin without the
  reader; the lines at the end give the one's rate as a share of the other's.

## The goals of version 1.3 in this run

The synchronized timers read the CPU's counter ({counter} here); the plain ones, and the
floor, the real-time clock.

| row | goal | this run |
|---|---|---|
| one thread, `ZORV_UTIL_TIME_SCOPE`, 10 names, as a ratio to two `system_clock::now()` | at most 0.70x | {site10} |
| one thread, `SynchronizedScopedProfile`, 15-byte name, 10 names | at most 0.85x | {sync10} |
| 8 threads: rate as a share of 8 times one thread | at least 90 % | {own8} own names, {site8} call site |
| known answer: timers around 10 ms sleeps against CLOCK_MONOTONIC | within 0.1 % (1000 ppm) | {sleep} ppm (10 ms of spinning: {spin} ppm) |
| calibration: a rate measured over 1 s, on the next second | at most 50 ppm | {calibration} ppm |

The threaded goal is missed, and the machine sets the bound: `threads: ceiling` does
nothing but two counter readings and the stores of one slot's write into a page of the
thread's own, with no library code and nothing shared, and reaches {ceiling8} at 8
threads; the counter alone reaches {counter8} and two `system_clock::now()` {floor8}. On
this KVM guest, identical work pinned to different vCPUs runs at different speeds (13 to
23 ns a pass in a check outside this run), and a row timed as a whole run goes at its
slowest thread's pace.
"""

CLANG = """## With clang++

Small tables cost about what they cost with g++; a `ScopedProfile` or `Profile` on a
table of 10 000 or 100 000 names costs {clang_large} instead of {gcc_large}. The lookup is libstdc++'s
tree descent, and clang compiles its choice of the next node with conditional moves
(`cmovs`, then a load through the chosen pointer), so each step's load waits for the
comparison before it, and the cache misses of the 14 to 17 steps come one after
another; g++ compiles the choice as a branch, which the processor predicts and runs
ahead on, overlapping the misses. The synchronized timers and the call sites do not
descend the tree, and cost the same with both compilers.
"""


COMPARED = """## Two builds compared

`bench/interleave.py` runs the same rows of two builds in turn, pinned to one vCPU,
and gives each row's fastest time per build. The run below compares the counter's
reading without and with a compiler barrier on each side
(`std::atomic_signal_fence`, which emits no instruction but keeps the compiler from
moving the timed work's memory accesses past the reading): the barrier costs nothing
measurable. `python3 bench/readme.py bench.log bench-clang.log interleave.log` adds it.
"""


def large_tables(table):
    """The range of x floor of the plain timers' rows on tables of 10 000 names or more."""
    ratios = [float(line.split()[-5].rstrip("x")) for line in table.splitlines()
              if line.startswith(("ScopedProfile/", "Profile+end/", "ScopedProfile, literal",
                                  "Profile+end, literal"))
              and re.search(r"table:10000\b|table:100000\b", line)]
    return f"{min(ratios):.2f}x to {max(ratios):.2f}x"


def cell(table, prefix, column):
    row = next(line for line in table.splitlines() if line.startswith(prefix))
    return row.split()[column]


def main():
    gcc, clang = sys.argv[1], sys.argv[2]
    table = lines_between(gcc, "benchmark  ", "memory per table entry")
    threads = "/min_time:0.200/repeats:5/real_time/threads:"
    def ppm(prefix):
        line = next(line for line in table.splitlines() if line.startswith(prefix))
        return re.search(r": ([\d.]+) ppm", line).group(1)

    counter = re.search(r"around 10 ms sleeps, (\S+):", table).group(1)
    print(HEAD.format(
        gcc_time=duration(gcc), clang_time=duration(clang), counter=counter,
        own8=cell(table, "threads: SynchronizedScopedProfile, own name" + threads + "8 ", -1),
        site8=cell(table, "threads: ZORV_UTIL_TIME_SCOPE, one shared name" + threads + "8 ", -1),
        floor8=cell(table, "threads: floor, two system_clock::now()" + threads + "8 ", -1),
        counter8=cell(table, "threads: two counter readings" + threads + "8 ", -1),
        ceiling8=cell(table, "threads: ceiling, a slot's write into private memory" + threads + "8 ", -1),
        sync10=cell(table, "SynchronizedScopedProfile/name=15 table:10 ", 3),
        site10=cell(table, "ZORV_UTIL_TIME_SCOPE/name=15 table:10 ", 3),
        sleep=ppm("known answer: SynchronizedScopedProfile around 10 ms sleeps"),
        spin=ppm("known answer: SynchronizedScopedProfile around 10 ms of spinning"),
        calibration=ppm("calibration:")))
    print("## The run\n\n```text\n" + table + "\n```\n")
    print("Memory per table entry, from the same run:\n\n```text\n" +
          lines_between(gcc, "memory per table entry", "[") + "\n```\n")
    print("## Code per call site\n\nBytes of `.text` that one more instrumented call site "
          "adds at `-O2`, from 32 and 64 sites (the `call_site_size` step of the same run):\n")
    print("```text\n" + lines_between(gcc, "bytes of .text per call site", "real") + "\n```\n")
    print(CLANG.format(clang_large=large_tables(lines_between(clang, "benchmark  ", "memory")),
                       gcc_large=large_tables(table)))
    print("```text\n" + lines_between(clang, "benchmark  ", "memory per table entry") + "\n```")
    if len(sys.argv) > 3:
        print("\n" + COMPARED + "\n```text\n" + open(sys.argv[3], encoding="utf-8").read().strip() +
              "\n```")


if __name__ == "__main__":
    main()
