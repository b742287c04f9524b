// The rows that main.cpp registers, by the family that defines them.

#ifndef ZORV_BENCH_ROWS_HPP
#define ZORV_BENCH_ROWS_HPP

#include <benchmark/benchmark.h>

namespace zorv_bench {

// plain_timers.cpp
void twoClockReads(benchmark::State& state);
void scopedCycle(benchmark::State& state);
void manualCycle(benchmark::State& state);
void scopedLiteral15(benchmark::State& state);
void scopedLiteral64(benchmark::State& state);
void manualLiteral15(benchmark::State& state);
void manualLiteral64(benchmark::State& state);
void handWritten(benchmark::State& state);
void firstRecord(benchmark::State& state);
#ifdef ZORV_BENCH_HAVE_BOOST_TIMER
void boostCpuTimer(benchmark::State& state);
#endif

// synchronized_timers.cpp
void twoCounterReadings(benchmark::State& state);
void synchronizedCycle(benchmark::State& state);
// range(0) serves twice: 10 times the name compaction.L10 against a store grown with 10 names.
void timerNameCycle(benchmark::State& state);
void callSiteCycle(benchmark::State& state);
// Turns the timeline on after the table has grown, so both the allocation pass and the timed loop
// run with it, then stops and clears it so that later rows run without it.
void callSiteTimelineCycle(benchmark::State& state);
// Fetches beforeSite() ahead of timedCycle, which keeps the site's setup out of both the
// allocation count and the timed loop.
void callSiteBeforeCycle(benchmark::State& state);

// threads.cpp
void threadsFloor(benchmark::State& state);
void threadsCounter(benchmark::State& state);
void threadsPrivateWrite(benchmark::State& state);
void threadsSleeping(benchmark::State& state);
// Thread 0 records thread/0, thread 1 records thread/1 and so on, whereas in threadsSharedName
// they all record the one name timedName(15).
void threadsOwnName(benchmark::State& state);
void threadsSharedName(benchmark::State& state);
void threadsCallSite(benchmark::State& state);
void threadsCallSiteBefore(benchmark::State& state);

// paired.cpp
void pairedKnownAnswer(benchmark::State& state);
void pairedCallSite(benchmark::State& state);
void pairedOwnName(benchmark::State& state);
void pairedSharedLine(benchmark::State& state);
void pairedKnownAnswerBesideReporter(benchmark::State& state);
void pairedCallSiteBesideReporter(benchmark::State& state);
void pairedCallSiteTimelineOn(benchmark::State& state);

// timeline.cpp
void timelineWrite(benchmark::State& state);

// readers.cpp
void readingTable(benchmark::State& state);
void readingFloor(benchmark::State& state);
void readingNewNames(benchmark::State& state);
void threadsWithReader(benchmark::State& state);
// Not a row, so it takes no State: reporterRound calls it before building its reporter, whose
// first round then already finds the records.
void recordTableOnEndedThreads();

// reporter.cpp
void reporterRound(benchmark::State& state);

// known_answers.cpp
void knownAnswerSleep(benchmark::State& state);
void calibrationAfterOneSecond(benchmark::State& state);

}  // namespace zorv_bench

#endif  // ZORV_BENCH_ROWS_HPP
