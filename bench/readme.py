"""Writes bench/README.md from the logs of one run of the bench preset and one of
bench-clang, copying their tables as they are; the prose around them is this file's.

    cmake --workflow --preset bench > bench.log 2>&1
    cmake --workflow --preset bench-clang > bench-clang.log 2>&1
    python3 bench/readme.py bench.log bench-clang.log > bench/README.md

A third log, of bench/interleave.py, adds its comparison of two builds, a fourth, of
the reporter's rows alone (the command in REPORTER), the reporter's section, and a
fifth and sixth, of the timeline's rows alone and of interleave.py on the rows of one
thread before and after the timeline (the commands in TIMELINE), the timeline's.
"""
import re
import sys
import textwrap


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
  row is the mean of the threads' own spans, which leaves both out. `cpu` is the
  threads' iterations per second of the CPU time they used, as a share of one thread's:
  what a thread gets done while it runs, whatever it waited for a vCPU (meaningless for
  the sleeping known answer, which uses next to no CPU). What whole-run rows cannot
  show apart: a slower vCPU and a slower route.
- **Paired rows** (their own table, `paired`): each thread alternates a batch of 256
  records of the route with a batch of 256 of a control that has no library code
  (`bench/control.hpp`: two counter readings and the stores of one slot's write, into a
  slot of the thread's own), in turn first and second, on the vCPU it runs on; `x
  control` is the route's time over the control's, summed over the threads, `worst` the
  same on the thread where it is largest, `vs 1` the first as a share of the same row
  on one thread. The guest's uneven vCPUs slow route and control alike, so a paired row
  that stays flat as threads are added says that the threads do not slow each other's
  records down. `pinned:1` rows run each thread on a CPU of its own. Their known answer
  (the control against itself) must read 1.00x at every count, and their positive
  control (stores into one cache line that every thread writes, against the same
  stores into a line of the thread's own) must grow with the threads, or the harness
  could not see sharing. What they cannot show: the cost of a route against another
  machine's, or a slowdown that the control suffers as much as the route (memory
  bandwidth, say).
- **Before and after.** `ZORV_UTIL_TIME_SCOPE, before distributions` and its threaded
  twin run the call site's record as it was before the buckets
  (`bench/before_distributions.hpp`, a copy of that write) beside today's
  `ZORV_UTIL_TIME_SCOPE`, so that what the buckets cost is read from one run.
- **The readers** (their own table, `reader`): `copyStatistics`, `copyProfiles` and
  `readProfiles` (its reader counts the table) over 10 000 names recorded 10 times
  each by 16 threads, each thread a share of the names or each every name (160 000
  slots), the threads still live or ended; `fresh records` rows have every live thread
  record each of its names once more before each read (or 16 new threads record the
  names and end), `reads back to back` rows read again with nothing new. `whole ms` is
  one read, timed alone; `held ms` the time that read held the lock, both its holds
  together, as the library's own readers measure it (`timeReaderHolds`, read off the
  shared state); `longest` the longest single hold of the row's run. The median of
  three repetitions. What they cannot show: the waits of the records that a hold
  delays (the first record of a name on a thread; the other records take no lock).
- **Known answers.** `threads: known answer` sleeps 1 ms per iteration on every thread:
  its `ns` must read a little over 1 000 000 at every N, and its `linear` about 100 %. It does,
  so the threaded rows mean what their headers say. `threads: floor` does only the two
  clock reads on every thread, `threads: two counter readings` the counter's, and
  `threads: ceiling` the paired rows' control, with no library code: their `linear` is
  how well this machine itself scales such work.
- **The conversion** (the lines at the end): `known answer` times 50 sleeps (or spins)
  of 10 ms with `SynchronizedScopedProfile`, reading CLOCK_MONOTONIC just inside each
  timer, and compares the statistics' total with the clock's; `calibration` measures
  the counter's rate over one second, as the readers do, and converts the next second
  with it. Each gives the worst of three runs, in parts per million.
- **A reader every 1 ms**: writers on names of their own in a table of 10 000 names
  while a reader copies the whole table every millisecond, and their twin without the
  reader; the lines at the end give the one's rate as a share of the other's.

## The goals in this run

The synchronized timers read the CPU's counter ({counter} here); the plain ones, and the
floor, the real-time clock.

| row | goal | this run |
|---|---|---|
| one thread, `ZORV_UTIL_TIME_SCOPE`, 10 names, as a ratio to two `system_clock::now()` | at most 0.70x | {site10} |
| one thread, `SynchronizedScopedProfile`, 15-byte name, 10 names | at most 0.85x | {sync10} |
| 8 threads: rate as a share of 8 times one thread | at least 90 % | {own8} own names, {site8} call site |
| paired, 1 to 8 threads: the route against its control, as a share of one thread's | within 5 % | {paired_site} call site, {paired_own} own names (pinned: {paired_site_pinned}, {paired_own_pinned}) |
| paired known answer, 1 to 14 threads | 1.00x | {paired_known} |
| paired positive control at 8 threads | grows with the threads | {paired_positive8} |
| known answer: timers around 10 ms sleeps against CLOCK_MONOTONIC | within 0.1 % (1000 ppm) | {sleep} ppm (10 ms of spinning: {spin} ppm) |
| calibration: a rate measured over 1 s, on the next second | at most 50 ppm | {calibration} ppm |

The whole-run goal is missed, and the machine sets the bound: `threads: ceiling` does
nothing but two counter readings and the stores of one slot's write into memory of the
thread's own, with no library code and nothing shared, and reaches {ceiling8} at 8
threads; the counter alone reaches {counter8} and two `system_clock::now()` {floor8}. On
this KVM guest, identical work pinned to different vCPUs runs at different speeds (13 to
23 ns a pass in a check outside this run), and a row timed as a whole run goes at its
slowest thread's pace. The paired rows take the machine out: there each route keeps
to the share of its one-thread ratio given above from 1 to 8 threads, where a share
below 1 is a route that ran faster beside other threads than alone.

## The readers in this run (version 1.4)

These are the readers before they read the kept sums by address; "The readers, their
kept sums read by address" below has them since, from a run of their own.

| readers over 10 000 names on 16 threads | goal | this run |
|---|---|---|
| the lock held by one read, the threads live | at most 1 ms | {held_live} ms at most ({held_live_rows}) |
| the lock held by one read, the threads ended | at most 1 ms | {held_ended} ms at most ({held_ended_rows}) |
| the longest single hold in any reader row | at most 1 ms | {longest} ms |
| a whole `copyStatistics()`, each thread a share of the names | at most 10 ms | {whole_share} ms at most |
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


def readers(table):
    """The reader rows: (name, whole, held, longest)."""
    lines = table.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("reader  "))
    rows = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        fields = line.split()
        rows.append((" ".join(fields[:-3]), float(fields[-3]), float(fields[-2]), float(fields[-1])))
    return rows


def reader_cells(table):
    # The goals are the three readers'; the runs since have rows by thread and resets too.
    rows = [r for r in readers(table)
            if r[0].startswith(("copyStatistics,", "copyProfiles,", "readProfiles,"))]
    live = [r for r in rows if ", live," in r[0]]
    ended = [r for r in rows if ", ended," in r[0]]
    def worst(group):
        top = max(group, key=lambda r: r[2])
        parts = top[0].split(", ")
        layout = parts[1].split(": ")[-1]
        return f"{top[2]:.2f}", f"worst: {parts[0]}, {layout}, {', '.join(parts[2:])}"
    held_live, held_live_rows = worst(live)
    held_ended, held_ended_rows = worst(ended)
    share = [r[1] for r in rows if r[0].startswith("copyStatistics") and "each a share" in r[0]]
    return dict(held_live=held_live, held_live_rows=held_live_rows, held_ended=held_ended,
                held_ended_rows=held_ended_rows, longest=f"{max(r[3] for r in rows):.2f}",
                whole_share=f"{max(share):.1f}")


def paired(table):
    """The paired rows: {(name, pinned): {threads: (x control, vs 1)}}."""
    rows = {}
    for line in table.splitlines():
        found = re.match(r"(paired: .*)/pinned:(\d)/threads:(\d+)\s+([\d.]+)x\s+([\d.]+)x\s+([\d.]+)", line)
        if found:
            rows.setdefault((found.group(1), found.group(2)), {})[int(found.group(3))] = (
                float(found.group(4)), float(found.group(6)))
    return rows


def paired_cells(table):
    rows = paired(table)
    def spread(name, pinned, most=8):
        shares = [v[1] for n, v in rows[(name, pinned)].items() if n <= most]
        return f"{min(shares):.2f} to {max(shares):.2f}"
    known = [v[0] for (name, _), counts in rows.items() if "known answer" in name
             for v in counts.values()]
    positive = rows[("paired: positive control, one cache line every thread writes", "0")][8][0]
    return dict(
        paired_site=spread("paired: ZORV_UTIL_TIME_SCOPE, one shared name", "0"),
        paired_own=spread("paired: SynchronizedScopedProfile, own name", "0"),
        paired_site_pinned=spread("paired: ZORV_UTIL_TIME_SCOPE, one shared name", "1"),
        paired_own_pinned=spread("paired: SynchronizedScopedProfile, own name", "1"),
        paired_known=f"{min(known):.2f}x to {max(known):.2f}x",
        paired_positive8=f"{positive:.2f}x")


def cell(table, prefix, column):
    row = next(line for line in table.splitlines() if line.startswith(prefix))
    return row.split()[column]


REPORTER = """## The reporter (version 1.4)

Run as `time build/bench/bench/zorv_bench --benchmark_filter='reporter|^paired: ZORV_UTIL_TIME_SCOPE|^paired: known answer' --benchmark_repetitions=10 --benchmark_report_aggregates_only=true`
({time}), after `cmake --workflow --preset bench` built it; the full run holds the same
rows. `reporter: one round of 10 000 names` is a `Reporter`'s round from `writeNow()`
to its end over the statistics of 16 threads that ended (`names` in the log is what it
wrote; Prometheus writes the lifetime sums), its reads' holds of the lock measured by
the library's own code (`held ms`). The paired rows beside a reporter run while one
writes all four forms of the threaded rows' table every 1 ms (`rounds` in the log, about
110 a repetition: it did); `call site beside a reporter` is the call site's ratio to its
control there as a multiple of the same ratio without a reporter: on both sides of 1
(0.98x to 1.19x in this run), as the call site's own ratio moves from row to row
without one (0.86x pinned, 0.97x unpinned, on one thread), while the known answer
beside a reporter stays 1.00x. The reporter adds no code to a record; it costs the
writers what any reader does. A round's time is the writing of its files, almost all
of it outside the lock.
"""


TIMELINE = """## The timeline (version 1.4)

Run as `time build/bench/bench/zorv_bench --benchmark_filter='^(floor: |two counter readings|ZORV_UTIL_TIME_SCOPE(, timeline on)?/|paired: known answer, the control|paired: ZORV_UTIL_TIME_SCOPE, one shared name(, timeline on)?/|timeline: )' --benchmark_repetitions=10 --benchmark_report_aggregates_only=true`
"""

TIMELINE_TEXT = """({time}). `ZORV_UTIL_TIME_SCOPE, timeline on` is the call site with every record
also keeping its span, its thread's ring wrapping as a long run's does: {on_off} ns
with the timeline on and off, over tables of 10, 10 000 and 100 000 names. The paired
rows `timeline on` run that call site on 1 to 14 threads against the control on each
thread's vCPU: its ratio stays at {flat} of its one-thread ratio (`vs 1`). The lines
`call site, timeline on` give that ratio as a multiple of the same ratio with the
timeline off in the same run: {variant}, where the known answer (the control against
itself) reads {known}. Measured so, against a control on the same vCPU, a span costs a
record up to {most_ns:.1f} ns more ({most:.2f}x of {off_ns:.1f} ns), which the fastest
repetitions of the rows of one thread do not show. `timeline: writeTrace to a file` copies eight ended
threads' full rings, 1 048 576 spans, and writes them to a file: {write_ms} ms at worst
of three repetitions. Its `spans` counter, the complete events read back from the
file, is the known answer (1 048 576: every span written); `bytes_per_span` is {bytes}
for the names `request` and `query`; `ring_bytes` is what the heap grew by at a
thread's first span with the default options, {ring} bytes: the ring's 16 384 entries
of 32 bytes (524 288) and its header."""

TIMELINE_OFF = """While the timeline is off, a record checks one flag of its thread's store. The rows of
one thread before the timeline (BEFORE, commit 176b7ad0f3ce0c819697d44441dcc0e24a5d6f9a)
and with it (AFTER) ran in turn on one vCPU, from `python3 bench/interleave.py BEFORE AFTER '^(two counter readings|ZORV_UTIL_TIME_SCOPE/|SynchronizedScopedProfile/|SynchronizedScopedProfile, TimerName/)' 6 3`
({interleave_time}, six rounds on vCPU 3). The timers' rows moved {low:+.1f} to {high:+.1f} ns,
the two counter readings, whose code did not change, {counter:+.1f} ns: this guest's
noise between builds is as large as the 1 ns to be shown, so it is not shown here.
"""


def timeline_section(log, interleave):
    table = lines_between(log, "benchmark  ", "reader  ")
    rows = [line for line in table.splitlines() if line.startswith("ZORV_UTIL_TIME_SCOPE")]
    off = [float(line.split()[-7]) for line in rows if "timeline on" not in line]
    on = [float(line.split()[-7]) for line in rows if "timeline on" in line]
    on_off = ", ".join(f"{a:.1f} against {b:.1f}" for a, b in zip(on, off))
    found = paired(table)
    shares = [v[1] for (name, _), counts in found.items() if name.endswith("timeline on")
              for v in counts.values()]
    known = [v[0] for (name, _), counts in found.items() if "known answer" in name
             for v in counts.values()]
    variant = [float(x) for x in re.findall(r"call site, timeline on, .*: ([\d.]+)x", table)]
    trace = [line for line in open(log, encoding="utf-8").read().splitlines()
             if line.startswith("timeline: writeTrace") and line.split("/")[-1].startswith(
                 "manual_time_max")][0].split()
    text = TIMELINE + textwrap.fill(" ".join(TIMELINE_TEXT.split()).format(
        time=duration(log), on_off=on_off, flat=f"{min(shares):.2f} to {max(shares):.2f}",
        variant=f"{min(variant):.2f}x to {max(variant):.2f}x", most=max(variant),
        most_ns=(max(variant) - 1) * off[0], off_ns=off[0],
        known=f"{min(known):.2f}x to {max(known):.2f}x", write_ms=trace[-8],
        bytes=f"{float(trace[-3]):.1f}", ring=trace[-2]), 88, break_on_hyphens=False) + "\n"
    compared = {line[:60].strip(): float(line.split()[-2]) - float(line.split()[-3])
                for line in open(interleave, encoding="utf-8").read().splitlines()[1:]
                if re.search(r"[\d.]+ +[\d.]+ +[\d.]+$", line)}
    timers = [d for name, d in compared.items() if name != "two counter readings"]
    moved = dict(low=min(timers), high=max(timers), counter=compared["two counter readings"])
    gb = [line for line in open(log, encoding="utf-8").read().splitlines()
          if line.startswith("timeline: writeTrace") or
          (line.startswith("Benchmark ") and "bytes_per_span" in line)]
    return ("\n" + text + "\n```text\n" + table + "\n\n" + "\n".join(gb[:1] + gb[1:]) +
            "\n```\n\n" + TIMELINE_OFF.format(interleave_time=duration(interleave), **moved) +
            "\n```text\n" + open(interleave, encoding="utf-8").read().split("\nreal")[0].strip() +
            "\n```")


# The readers' goals against a run, in both of their sections.
READERS_GOALS = """| readers over 10 000 names on 16 threads | goal | this run |
|---|---|---|
| the lock held by one read (both holds), the threads live | at most 1 ms | {held_live} ms at most ({held_live_rows}) |
| the lock held by one read (both holds), the threads ended | at most 1 ms | {held_ended} ms at most ({held_ended_rows}) |
| the longest single hold in any reader row | at most 1 ms | {longest} ms |
| a whole `copyStatistics()`, each thread a share of the names | at most 10 ms | {whole_share} ms at most |
| its result alone, built and freed with no library code (`floor:`) | | {floor_statistics} ms ({floor_profiles} ms for `copyProfiles()`'s) |
"""

READERS = """## The readers, their kept sums read by address (version 1.4)

Rows of a run of their own, `zorv_bench --benchmark_filter='10 000 names on 16|^floor'
--benchmark_repetitions=10 --benchmark_report_aggregates_only=true` ({time}), the
flags of `run_bench`, after these changes: the sums kept for ended threads and for phases that are
over are blocks that a read takes by address under the lock and reads after releasing
it, a block a read may still see being replaced rather than changed; a read converts
its statistics before it takes the lock again; it chooses, before that hold, which of
each name's records to bring in; and `copyProfiles()` takes the table's values by
number, asking for each node ahead, rather than walking the table's tree under the lock.
`python3 bench/readme.py readers LOG VERDICT [INTERLEAVE AFTER FILTER]...` writes this
section from the run's log, a file of its verdict and the runs of `bench/interleave.py`.

{goals}
{verdict}
"""

READERS_COMPARED = """The same rows of the build before these changes (BEFORE, commit
aca36afb37451a133c9c818c3d63f31910772d36) and of commit {after} (AFTER) ran in turn, three
rounds unpinned (the rows run 16 threads of their own), from
`python3 bench/interleave.py BEFORE AFTER '{rows}' 3 0-14` ({time}); the first table is each
row's fastest whole read, the second the median time the lock was held a read and the
longest single hold, per build. Its times are milliseconds: the script named every row's
unit `ns` when it made these logs, and now names the unit the rows report.
"""


def goals_of(log):
    """The goals table, filled in from a run of the readers' rows."""
    text = open(log, encoding="utf-8").read()
    floor = {r[0].split("'")[0].split(": ")[1]: r[1] for r in readers(text)
             if r[0].startswith("floor")}
    return READERS_GOALS.format(floor_statistics=f"{floor['copyStatistics()']:.1f}",
                                floor_profiles=f"{floor['copyProfiles()']:.1f}",
                                **reader_cells(text))


def readers_section(log, verdict, compared):
    """The readers' section: their run, the verdict, and (interleave log, AFTER commit,
    filter) triples."""
    table = lines_between(log, "reader  ", "writers with")
    section = ("\n" + READERS.format(time=duration(log), verdict=verdict, goals=goals_of(log)) +
               "\n```text\n" + table + "\n```\n")
    for interleave, after, rows_filter in compared:
        section += ("\n" + READERS_COMPARED.format(after=after, rows=rows_filter,
                                                   time=duration(interleave)) +
                    "\n```text\n" + re.sub(r"/reader:\S+", "", open(
                        interleave, encoding="utf-8").read().split("\nreal")[0].strip()) +
                    "\n```\n")
    return section.rstrip()


READERS_AGAIN = """## The readers again: new names in batches, each name's latest read by number (version 1.4)

The rows of the section above run again, the same command ({time}), after two more
changes: a read that finds more than 512 names new to the table brings them in 512 a
hold before its second hold (the next section), and `copyStatistics()` reads each
name's latest record back from the table by number, in the order the state keeps the
names' records in memory, rather than by name. `python3 bench/readme.py readers-again
LOG VERDICT INTERLEAVE BEFORE AFTER` writes this section.

{goals}
{verdict}
"""

READERS_AGAIN_COMPARED = """The `copyStatistics()` rows of the build before the latest
records were read by number (BEFORE, commit {before}) and after (AFTER, commit {after}) ran
in turn, three rounds unpinned, from `python3 bench/interleave.py BEFORE AFTER
'^copyStatistics, 10 000' 3 0-14` ({time}):
"""


def readers_run_section(head, compared, log, verdict, interleave, before, after):
    """A run of the readers' rows under head, its verdict, and one interleave log under
    compared."""
    return ("\n" + head.format(time=duration(log), verdict=verdict, goals=goals_of(log)) +
            "\n```text\n" + lines_between(log, "reader  ", "writers with") + "\n```\n\n" +
            compared.format(before=before, after=after, time=duration(interleave)) +
            "\n```text\n" + re.sub(r"/reader:\S+", "", open(
                interleave, encoding="utf-8").read().split("\nreal")[0].strip()) +
            "\n```").rstrip()


READERS_AHEAD = """## The readers ask for the slots ahead (version 1.4)

The rows of "The readers again" run once more, the same command ({time}), after three
changes to the read of the live threads' slots, which it makes without the lock:
it asks for each slot's memory a few slots ahead of the one it copies (the slot, then
its buckets' headers, then their counts), as a thread that records a share of the names
leaves its slots far apart, in another core's cache; it takes a slot's statistics and
its newer record from one reading rather than two; and it only looks at a slot's list
of bucket arrays the slot grew out of, where it used to exchange it for an empty one,
an atomic write to the line the slot's thread writes, at every read of every slot.
`python3 bench/readme.py readers-ahead LOG VERDICT INTERLEAVE BEFORE AFTER` writes this
section.

{goals}
{verdict}
"""

READERS_AHEAD_COMPARED = """Every reader row of the build before these changes (BEFORE,
commit {before}) and after (AFTER, commit {after}) ran in turn, four rounds unpinned, the
build that went first taking turns, from `python3 bench/interleave.py BEFORE AFTER
'^(copyStatistics|copyProfiles|readProfiles), 10 000 names on 16' 4 0-14` ({time}). The
rows of fresh records make five reads a repetition, so their fastest time is one lucky
repetition's: the last two columns, the median of every repetition's whole read, are
the fair comparison.
"""


READERS_IN_ORDER = """## The readers convert in the table's order (version 1.4)

The rows of "The readers ask for the slots ahead" run once more, the same command
({time}), after one change to `copyStatistics()` between its two holds: the step that
combines each name's parts now copies the name's counts, in the table's order, asking
for each name's part a few names ahead. The conversion into the result that follows
used to read each name's counts where its thread's slots had been read, in no order the
table's follows, so that a name's conversion often began with a wait for memory. The
result is the same. `python3 bench/readme.py readers-in-order LOG VERDICT INTERLEAVE
BEFORE AFTER` writes this section.

{goals}
{verdict}
"""

READERS_IN_ORDER_COMPARED = """The `copyStatistics()` rows and the floors of the build
before this change (BEFORE, commit {before}) and after it (AFTER, commit {after}) ran in
turn, five rounds unpinned, the build that went first taking turns, from `python3
bench/interleave.py BEFORE AFTER '^(copyStatistics, 10 000|floor: copy)' 5 0-14`
({time}). The rows of fresh records make five reads a repetition, so their fastest time
is one lucky repetition's: the last two columns, the median of every repetition's whole
read, are the fair comparison. The floors run no library code: where their two builds
differ, the guest's speed moved between the turns.
"""

FIRST_READS = """## The readers' first read of names new to the table (version 1.4)

A name comes into the table at the first read after its first record: the read inserts
its node and its copy of the name, under the lock. Where more than 512 names are new, a
read now inserts them 512 a hold, in the table's order, before its second hold, each
with its latest record, so that a writer that needs the lock gets it between those
holds; before, it inserted them all in its second hold. The rows
`(copyStatistics|copyProfiles|readProfiles), first read of 10 000 names new to the
table, 16 live threads` time that read, 16 live threads having recorded a share of the
names each. Every such read adds 10 000 names to its process for good, so each row runs
alone in a process of its own: `python3 bench/first_reads.py BEFORE AFTER {rounds} 0-14`
({time}) ran each row once a round with each build in turn, BEFORE the build before
this change (commit 95b071266953b7c97a9f6d6b5d547e8891654ef0, with these rows added) and
AFTER commit {after}. `python3 bench/readme.py first-reads LOG AFTER ROUNDS` writes this
section from its log.

{verdict}"""


def first_reads_section(log, after, rounds):
    """The section on the first read of new names, from a log of bench/first_reads.py."""
    text = open(log, encoding="utf-8").read()
    rows = {}
    for line in text.splitlines():
        cells = line.split()
        if len(cells) > 2 and cells[1] in ("before", "after"):
            rows[(cells[0], cells[1])] = [float(c) for c in cells[2:] if c != "/"]
    readers = ("copyStatistics", "copyProfiles", "readProfiles")
    def spread(build, cell):
        values = [rows[(r, build)][cell] for r in readers]
        return f"{min(values):.2f} to {max(values):.2f} ms"
    slower = [rows[(r, "after")][0] - rows[(r, "before")][0] for r in readers]
    worst_after = max(readers, key=lambda r: rows[(r, "after")][5])
    verdict = (f"Each read's longest single hold, the median of the rounds, went from "
               f"{spread('before', 4)} before to {spread('after', 4)} after; the worst of any "
               f"round after was {rows[(worst_after, 'after')][5]:.2f} ms ({worst_after}). "
               f"The time held in all stays about what inserting the nodes costs "
               f"({spread('before', 2)} before, {spread('after', 2)} after, medians), now over "
               f"{rows[(readers[0], 'after')][6]:.0f} holds instead of 2. The whole read took "
               f"{min(slower):.1f} to {max(slower):.1f} ms longer (medians): it also sorts the "
               f"new names before the lock, and takes the lock twenty times more.")
    return ("\n" + FIRST_READS.format(rounds=rounds, time=duration(log), after=after,
                                      verdict=verdict) +
            "\n\n```text\n" + text.split("\nreal")[0].strip() + "\n```").rstrip()


BY_THREAD = """## Reads by thread, and the phases' folds (version 1.4)

Two changes. `copyStatisticsByThread()` and `copyLifetimeStatisticsByThread()` copied the
sums kept under each thread's name (the threads that ended, the phases that are over)
while they held the lock; each label's sums are now a block a read by thread takes by
address under the lock and reads between its holds, as the other readers read the sums
kept by name. And each slot now carries the phase its next write counts in, which
`resetStatistics()` sets right after it reads the slot, so that a thread recording
through a reset no longer loses what it records while the fold goes on; the writers read
that phase from the slot instead of from their store. `python3 bench/readme.py by-thread
BY_THREAD HOT VERDICT BEFORE AFTER` writes this section from the two runs of
`bench/interleave.py` and a file of its verdict.

The new rows `by thread: copyStatisticsByThread, 10 000 names on 16 named threads` are the
readers' rows (see "How to read it") for the reader by thread, each writer named `writer
N` first, so that the threads that ended keep their sums under 16 labels; `names` is every
label's names summed, 10 000 with each thread a share and 160 000 with each every name,
the check that the read saw every one. BEFORE is commit {before} with these rows added,
AFTER commit {after}, in turn, four rounds unpinned, from `python3 bench/interleave.py
BEFORE AFTER '^by thread' 4 0-14` ({by_time}):

```text
{by}
```

{verdict}

The records of one thread, the writers reading their slot's phase, from `python3
bench/interleave.py BEFORE AFTER '^(two counter readings|ZORV_UTIL_TIME_SCOPE/|SynchronizedScopedProfile/|SynchronizedScopedProfile, TimerName/)' 6 3`
({hot_time}), the same two builds in turn on one vCPU:

```text
{hot}
```"""


def by_thread_section(by_log, hot_log, verdict, before, after):
    """The reads by thread and the slot's phase, from two logs of bench/interleave.py; the
    verdict's paragraphs go after the first table and after the second."""
    def table(log):
        text = open(log, encoding="utf-8").read().split("\nreal")[0].strip()
        return re.sub(r"/reader:\S+", "", text)
    first, second = open(verdict, encoding="utf-8").read().strip().split("\n\n", 1)
    return ("\n" + BY_THREAD.format(before=before, after=after, by_time=duration(by_log),
                                    hot_time=duration(hot_log), by=table(by_log),
                                    hot=table(hot_log), verdict=first) +
            "\n\n" + second)


RESETS = """## The reset's fold (version 1.4)

`resetStatistics()` folds the phase that ends into the lifetime sums, by name and by
thread, while it holds the lock; a writer that needs the lock (a thread's first record
of a name, a thread that ends) waits for it. The fold used to copy every label's sums
(a label is a thread's name, or the one group of unnamed threads that ended) whether it
changed them or not, to sum each live slot into a sum of its store before adding that
to the label's and the name's, to copy each label's sums of ended threads only to clear
them, and to free every block it replaced while it still held the lock. It now copies
only the labels it changes, adds each slot once to each sum, and frees what it
replaced after releasing the lock. `python3 bench/readme.py resets LOG VERDICT BEFORE
AFTER` writes this section from the log of `bench/interleave.py` and a file of its
verdict.

The rows `resetStatistics, 10 000 names on 16 threads` are the readers' rows (see "How
to read it") for `resetStatistics()`, timed after the threads recorded each of their
names once more (live), or after 16 new threads recorded the names and ended (ended);
`names` is how many names the phase it ends held, 10 000, read before each reset and
outside its timing, the check that every reset had a whole phase to fold. BEFORE is
commit {before} with these rows added, AFTER commit {after}, in turn, four rounds
unpinned, from `python3 bench/interleave.py BEFORE AFTER '^resetStatistics' 4 0-14`
({time}):

```text
{table}
```

{verdict}"""


RESETS_DIRECT = """## The reset adds each slot to its name's new sums (version 1.4)

The rows of "The reset's fold" run again after one more change to the fold. It summed
each name's live slots into a sum of its own first, then copied the name's lifetime
sums into a new block and added that sum to it, and freed the sums of the live slots
after releasing the lock. It now makes the name's new block when it first reaches the
name and adds each live slot to it at once, so that no sum of the live slots is made,
grown or copied under the lock; what a read of the lifetime sums finds is the same.
BEFORE is commit {before}, AFTER commit {after}, in turn, four rounds unpinned, from
`python3 bench/interleave.py BEFORE AFTER '^resetStatistics' 4 0-14` ({time}); in a run
of the AFTER build alone, `names` read 10k in every repetition of the four rows.
`python3 bench/readme.py resets-direct LOG VERDICT BEFORE AFTER` writes this section.

```text
{table}
```

{verdict}"""


def resets_section(log, verdict, before, after, head=RESETS):
    """A section on the reset's fold, from a log of bench/interleave.py and a file of its
    verdict."""
    text = open(log, encoding="utf-8").read().split("\nreal")[0].strip()
    return "\n" + head.format(before=before, after=after, time=duration(log),
                              table=re.sub(r"/reader:\S+", "", text),
                              verdict=open(verdict, encoding="utf-8").read().strip())


def main():
    if sys.argv[1] == "resets":  # resets LOG VERDICT BEFORE AFTER
        print(resets_section(*sys.argv[2:6]))
        return
    if sys.argv[1] == "resets-direct":  # resets-direct LOG VERDICT BEFORE AFTER
        print(resets_section(*sys.argv[2:6], head=RESETS_DIRECT))
        return
    if sys.argv[1] == "readers-again":  # readers-again LOG VERDICT INTERLEAVE BEFORE AFTER
        print(readers_run_section(READERS_AGAIN, READERS_AGAIN_COMPARED, sys.argv[2],
                                  open(sys.argv[3], encoding="utf-8").read().strip(),
                                  sys.argv[4], sys.argv[5], sys.argv[6]))
        return
    if sys.argv[1] == "readers-ahead":  # readers-ahead LOG VERDICT INTERLEAVE BEFORE AFTER
        print(readers_run_section(READERS_AHEAD, READERS_AHEAD_COMPARED, sys.argv[2],
                                  open(sys.argv[3], encoding="utf-8").read().strip(),
                                  sys.argv[4], sys.argv[5], sys.argv[6]))
        return
    if sys.argv[1] == "readers-in-order":  # readers-in-order LOG VERDICT INTERLEAVE BEFORE AFTER
        print(readers_run_section(READERS_IN_ORDER, READERS_IN_ORDER_COMPARED, sys.argv[2],
                                  open(sys.argv[3], encoding="utf-8").read().strip(),
                                  sys.argv[4], sys.argv[5], sys.argv[6]))
        return
    if sys.argv[1] == "by-thread":  # by-thread BY_THREAD HOT VERDICT BEFORE AFTER
        print(by_thread_section(*sys.argv[2:7]))
        return
    if sys.argv[1] == "first-reads":  # first-reads LOG AFTER ROUNDS
        print(first_reads_section(sys.argv[2], sys.argv[3], sys.argv[4]))
        return
    if sys.argv[1] == "readers":  # readers LOG VERDICT [INTERLEAVE AFTER FILTER]...
        args = sys.argv[4:]
        print(readers_section(sys.argv[2], open(sys.argv[3], encoding="utf-8").read().strip(),
                              [tuple(args[i:i + 3]) for i in range(0, len(args), 3)]))
        return
    gcc, clang = sys.argv[1], sys.argv[2]
    table = lines_between(gcc, "benchmark  ", "memory per table entry")
    threads = "/min_time:0.200/repeats:5/real_time/threads:"
    def ppm(prefix):
        line = next(line for line in table.splitlines() if line.startswith(prefix))
        return re.search(r": ([\d.]+) ppm", line).group(1)

    counter = re.search(r"around 10 ms sleeps, (\S+):", table).group(1)
    print(HEAD.format(
        gcc_time=duration(gcc), clang_time=duration(clang), counter=counter,
        own8=cell(table, "threads: SynchronizedScopedProfile, own name" + threads + "8 ", -2),
        site8=cell(table, "threads: ZORV_UTIL_TIME_SCOPE, one shared name" + threads + "8 ", -2),
        floor8=cell(table, "threads: floor, two system_clock::now()" + threads + "8 ", -2),
        counter8=cell(table, "threads: two counter readings" + threads + "8 ", -2),
        ceiling8=cell(table, "threads: ceiling, a record written by hand, no library code" + threads + "8 ", -2),
        sync10=cell(table, "SynchronizedScopedProfile/name=15 table:10 ", 3),
        site10=cell(table, "ZORV_UTIL_TIME_SCOPE/name=15 table:10 ", 3),
        sleep=ppm("known answer: SynchronizedScopedProfile around 10 ms sleeps"),
        spin=ppm("known answer: SynchronizedScopedProfile around 10 ms of spinning"),
        calibration=ppm("calibration:"), **reader_cells(table), **paired_cells(table)))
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
    if len(sys.argv) > 4:
        print(reporter_section(sys.argv[4]))
    if len(sys.argv) > 6:
        print(timeline_section(sys.argv[5], sys.argv[6]))


def reporter_section(log):
    return ("\n" + REPORTER.format(time=duration(log)) + "\n```text\n" +
            lines_between(log, "paired  ", "memory per table entry") + "\n```")


if __name__ == "__main__":
    main()
