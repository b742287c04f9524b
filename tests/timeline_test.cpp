// The timeline: spans at known instants on a clock this binary moves, the ring's
// bound and what it counts, ended threads, the trace's form, and a ring read while its
// thread overwrites it.
//
// Built with ZORV_UTIL_TIME_MONOTONIC=1, so that the synchronized timers read
// CLOCK_MONOTONIC, which this executable defines clock_gettime to give: while a
// FakeClock lives, CLOCK_MONOTONIC reads its value; otherwise the C library's.

#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>
#include <zorv/util/time/timeline.hpp>

#include "support/real_clock.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> fakeActive{false};
std::atomic<std::int64_t> fakeNanoseconds{0};

class FakeClock {
public:
    explicit FakeClock(std::int64_t nanoseconds) {
        fakeNanoseconds = nanoseconds;
        fakeActive = true;
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    ~FakeClock() { fakeActive = false; }

    void advance(std::int64_t nanoseconds) { fakeNanoseconds += nanoseconds; }
};

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
    if (fakeActive && clock == CLOCK_MONOTONIC) {
        zorv_test::setTimespec(now, fakeNanoseconds.load());
        return 0;
    }
    return zorv_test::realClockGettime(clock, now);
}

namespace {

using zorv::util::time::addSynchronized;
using zorv::util::time::clearTimeline;
using zorv::util::time::copyTimeline;
using zorv::util::time::nameThisThread;
using zorv::util::time::startTimeline;
using zorv::util::time::stopTimeline;
using zorv::util::time::SynchronizedProfile;
using zorv::util::time::SynchronizedScopedProfile;
using zorv::util::time::ThreadTimeline;
using zorv::util::time::Timeline;
using zorv::util::time::TimelineOptions;
using zorv::util::time::TimelineSpan;
using zorv::util::time::TimerName;

const std::int64_t kStart = 5000000000;  // 5 s: a fake monotonic clock well past 0

TimelineOptions spansPerThread(std::size_t spans) {
    TimelineOptions options;
    options.spansPerThread = spans;
    return options;
}

const ThreadTimeline& threadNamed(const Timeline& timeline, const std::string& name) {
    for (const ThreadTimeline& thread : timeline.threads) {
        if (thread.thread == name) {
            return thread;
        }
    }
    ADD_FAILURE() << "no thread " << name;
    static const ThreadTimeline none;
    return none;
}

struct Expected {
    const char* name;
    std::int64_t start;  // after kStart
    std::int64_t stop;
};

void expectSpans(const ThreadTimeline& thread, const std::vector<Expected>& expected) {
    ASSERT_EQ(thread.spans.size(), expected.size()) << thread.thread;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(thread.spans[i].name, expected[i].name);
        EXPECT_EQ(thread.spans[i].startNanoseconds, kStart + expected[i].start);
        EXPECT_EQ(thread.spans[i].stopNanoseconds, kStart + expected[i].stop);
    }
}

// Catches spans at the wrong instants, of the wrong name or on the wrong thread: every
// kind of synchronized timer, nested and side by side, on two threads, each span at
// the instants the clock gave, in the order the spans ended.
TEST(Timeline, SpansAreKeptAtTheirInstantsOnTheirThreads) {
    FakeClock clock(kStart);
    nameThisThread("main");
    const TimerName numbered("numbered");
    startTimeline();
    {
        ZORV_UTIL_TIME_SCOPE("outer");  // 0 to 100
        clock.advance(10);
        {
            const SynchronizedScopedProfile inner("inner");  // 10 to 30
            clock.advance(20);
        }
        SynchronizedProfile manual(numbered);  // 30 to 60
        clock.advance(30);
        manual.end();
        const int value = ZORV_UTIL_TIME_EXPR("expression", (clock.advance(15), 7));  // 60 to 75
        EXPECT_EQ(value, 7);
        clock.advance(25);
    }
    addSynchronized("a value", 1.0f);  // no span
    std::thread([&clock] {
        nameThisThread("worker");
        const SynchronizedScopedProfile work("work");  // 100 to 140
        clock.advance(40);
    }).join();
    const Timeline timeline = copyTimeline();
    expectSpans(
        threadNamed(timeline, "main"),
        {{"inner", 10, 30}, {"numbered", 30, 60}, {"expression", 60, 75}, {"outer", 0, 100}});
    expectSpans(threadNamed(timeline, "worker"), {{"work", 100, 140}});
    EXPECT_TRUE(threadNamed(timeline, "worker").ended);
    EXPECT_FALSE(threadNamed(timeline, "main").ended);
}

// Catches a timeline that keeps spans while off, or loses them when stopped: nothing
// before startTimeline() or after stopTimeline(), what was kept stays readable.
TEST(Timeline, OnlyWhileOnAreSpansKept) {
    FakeClock clock(kStart);
    { const SynchronizedScopedProfile before("before"); }
    EXPECT_TRUE(copyTimeline().threads.empty());
    startTimeline();
    { const SynchronizedScopedProfile during("during"); }
    stopTimeline();
    { const SynchronizedScopedProfile after("after"); }
    const Timeline timeline = copyTimeline();
    ASSERT_EQ(timeline.threads.size(), 1U);
    ASSERT_EQ(timeline.threads[0].spans.size(), 1U);
    EXPECT_EQ(timeline.threads[0].spans[0].name, "during");
}

// Catches a ring that grows, keeps the oldest, or miscounts: a ring of 4 after 10
// spans holds the newest 4 and counts 6 overwritten; a clear leaves none and counts
// from there.
TEST(Timeline, ARingKeepsTheNewestSpansAndCountsTheOverwritten) {
    FakeClock clock(kStart);
    startTimeline(spansPerThread(3));  // made 4
    for (int i = 0; i < 10; ++i) {
        const SynchronizedScopedProfile span("span");
        clock.advance(1);
    }
    Timeline timeline = copyTimeline();
    ASSERT_EQ(timeline.threads.size(), 1U);
    expectSpans(timeline.threads[0],
                {{"span", 6, 7}, {"span", 7, 8}, {"span", 8, 9}, {"span", 9, 10}});
    EXPECT_EQ(timeline.threads[0].overwritten, 6U);
    clearTimeline();
    timeline = copyTimeline();
    ASSERT_EQ(timeline.threads.size(), 1U);
    EXPECT_TRUE(timeline.threads[0].spans.empty());
    EXPECT_EQ(timeline.threads[0].overwritten, 0U);
    for (int i = 0; i < 6; ++i) {
        const SynchronizedScopedProfile span("span");
        clock.advance(1);
    }
    timeline = copyTimeline();
    EXPECT_EQ(timeline.threads[0].spans.size(), 4U);
    EXPECT_EQ(timeline.threads[0].overwritten, 2U);
}

// Catches ended threads' spans lost, or kept without bound: the newest 64 ended
// threads' rings are kept, the others let go and counted.
TEST(Timeline, EndedThreadsSpansAreKeptUpToABound) {
    startTimeline(spansPerThread(2));
    for (int i = 0; i < 70; ++i) {
        std::thread([i] {
            nameThisThread("ended " + std::to_string(i));
            const SynchronizedScopedProfile span("span");
        }).join();
    }
    const Timeline timeline = copyTimeline();
    EXPECT_EQ(timeline.threads.size(), 64U);
    EXPECT_EQ(timeline.endedThreadsLetGo, 6U);
    EXPECT_EQ(timeline.threads.front().thread, "ended 6");
    EXPECT_EQ(timeline.threads.back().thread, "ended 69");
    clearTimeline();
    EXPECT_TRUE(copyTimeline().threads.empty());
}

TimelineSpan spanAt(const char* name, std::int64_t start, std::int64_t stop) {
    TimelineSpan made;
    made.name = name;
    made.startNanoseconds = start;
    made.stopNanoseconds = stop;
    return made;
}

// Catches a trace that breaks its format: events in microseconds to the nanosecond,
// an enclosing span before what it encloses, a span that overlaps another in part as
// an async pair, the process's and threads' names, escaped names, instants counted
// from the earliest (here before the clock's zero), the counts in otherData.
TEST(Timeline, TheTraceIsTheChromeTraceEventFormat) {
    Timeline timeline;
    timeline.process = "server \"a\"";
    ThreadTimeline thread;
    thread.thread = "worker \"1\"";
    thread.number = 3;
    thread.overwritten = 2;
    thread.spans = {spanAt("inner", 1500, 2000), spanAt("outer", 1000, 4000001),
                    spanAt("part", 3000, 5000000), spanAt("na\xefve", 6000, 6001),
                    spanAt("early", -250, -250)};
    timeline.threads.push_back(thread);
    std::ostringstream trace;
    trace << std::hex;  // numbers stay decimal
    zorv::util::time::writeTrace(trace, timeline);
    const std::string pid = std::to_string(::getpid());
    const std::string expected =
        "{\"traceEvents\":[\n"
        "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" +
        pid +
        ",\"args\":{\"name\":\"server \\\"a\\\"\"}},\n"
        "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" +
        pid +
        ",\"tid\":3,\"args\":{\"name\":\"worker \\\"1\\\"\"}},\n"
        "{\"name\":\"early\",\"ph\":\"X\",\"pid\":" +
        pid +
        ",\"tid\":3,\"ts\":0.000,\"dur\":0.000},\n"
        "{\"name\":\"outer\",\"ph\":\"X\",\"pid\":" +
        pid +
        ",\"tid\":3,\"ts\":1.250,\"dur\":3999.001},\n"
        "{\"name\":\"inner\",\"ph\":\"X\",\"pid\":" +
        pid +
        ",\"tid\":3,\"ts\":1.750,\"dur\":0.500},\n"
        "{\"name\":\"part\",\"ph\":\"b\",\"pid\":" +
        pid +
        ",\"tid\":3,\"ts\":3.250,\"id\":1},\n"
        "{\"name\":\"part\",\"ph\":\"e\",\"pid\":" +
        pid +
        ",\"tid\":3,\"ts\":5000.250,\"id\":1},\n"
        "{\"name\":\"na\\u00efve\",\"args\":{\"name_encoding\":\"latin1\"},\"ph\":\"X\",\"pid\":" +
        pid +
        ",\"tid\":3,\"ts\":6.250,\"dur\":0.001}\n"
        "],\"displayTimeUnit\":\"ns\",\"otherData\":{\"overwritten_spans\":{\"3\":2},"
        "\"zero_nanoseconds\":-250,\"ended_threads_let_go\":0,\"spans_lost\":0}}\n";
    EXPECT_EQ(trace.str(), expected);
}

// Catches instants written wrong at the edges: a fraction's leading zeros, a time
// before its zero, two instants whose difference overflows a signed count.
TEST(Timeline, InstantsAreMicrosecondsToTheNanosecond) {
    struct Case {
        std::int64_t at;
        std::int64_t since;
        const char* written;
    };
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t least = std::numeric_limits<std::int64_t>::min();
    const std::vector<Case> cases = {{0, 0, "0.000"},
                                     {1234567, 0, "1234.567"},
                                     {1000, 1001, "-0.001"},
                                     {5, -1000, "1.005"},
                                     {most, least, "18446744073709551.615"},
                                     {least, most, "-18446744073709551.615"}};
    for (const Case& c : cases) {
        std::string text;
        zorv::util::time::detail::appendMicroseconds(text, c.at, c.since);
        EXPECT_EQ(text, c.written) << c.at << " since " << c.since;
    }
}

// Catches own times that take a grandchild's time twice, a sibling's, another
// thread's or a partial overlap's: known spans on two threads, and the three forms.
TEST(Timeline, SelfTimesAreTheTimeLessTheSpansDirectlyInside) {
    Timeline timeline;
    timeline.threads.resize(2);
    // outer [0, 1000): a [100, 400) holding b [150, 250); a again [500, 600); c [900, 1200)
    // overlaps outer in part. On another thread, a [0, 50) alone.
    timeline.threads[0].spans = {spanAt("b", 150, 250), spanAt("a", 100, 400),
                                 spanAt("a", 500, 600), spanAt("outer", 0, 1000),
                                 spanAt("c", 900, 1200)};
    timeline.threads[1].spans = {spanAt("a", 0, 50)};
    const zorv::util::time::SelfTimeTable table = zorv::util::time::selfTimesOf(timeline);
    struct Case {
        const char* name;
        std::uint64_t count;
        std::int64_t total;
        std::int64_t self;
    };
    const std::vector<Case> cases = {
        {"outer", 1, 1000, 600}, {"a", 3, 450, 350}, {"b", 1, 100, 100}, {"c", 1, 300, 300}};
    ASSERT_EQ(table.size(), cases.size());
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.name);
        const zorv::util::time::SelfTime& sum = table.at(expected.name);
        EXPECT_EQ(sum.count, expected.count);
        EXPECT_EQ(sum.totalNanoseconds, expected.total);
        EXPECT_EQ(sum.selfNanoseconds, expected.self);
    }
    std::ostringstream csv;
    zorv::util::time::writeCsv(csv, table);
    EXPECT_EQ(csv.str(),
              "name,count,total_nanoseconds,self_nanoseconds\r\na,3,450,350\r\nb,1,100,100\r\n"
              "c,1,300,300\r\nouter,1,1000,600\r\n");
    std::ostringstream json;
    zorv::util::time::writeJson(json, table);
    EXPECT_NE(json.str().find(R"({"name": "outer", "count": 1, "total_nanoseconds": 1000, )"
                              R"("self_nanoseconds": 600})"),
              std::string::npos)
        << json.str();
    std::ostringstream text;
    zorv::util::time::writeReport(text, table);
    EXPECT_EQ(text.str(),
              "name   count     total    self  self %\n"
              "a          3    450 ns  350 ns    77.8\n"
              "b          1    100 ns  100 ns   100.0\n"
              "c          1    300 ns  300 ns   100.0\n"
              "outer      1  1.000 us  600 ns    60.0\n");
}

// Catches a torn span: a reader copying a ring while its thread overwrites it again
// and again gets only whole spans, each as it was written, in order.
TEST(Timeline, ARingReadWhileOverwrittenGivesOnlyWholeSpans) {
    namespace detail = zorv::util::time::detail;
    detail::SpanRing* ring = detail::SpanRing::create(64);
    ASSERT_NE(ring, nullptr);
    std::atomic<bool> done{false};
    std::thread writer([ring, &done] {
        for (std::int64_t i = 0; i < 2000000; ++i) {
            ring->write(i, i + 1000003, static_cast<std::uint32_t>(i % 7));
        }
        done = true;
    });
    int torn = 0;
    int copies = 0;
    std::vector<detail::Span> spans;
    while (!done) {
        spans.clear();
        ring->copy(spans);
        ++copies;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const detail::Span& span = spans[i];
            torn += span.stop - span.start != 1000003 ||
                            span.number != static_cast<std::uint32_t>(span.start % 7) ||
                            (i > 0 && span.start <= spans[i - 1].start)
                        ? 1
                        : 0;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "in " << copies << " copies";
    detail::unpinRing(ring);
}

// Catches a race between the timeline's parts (ThreadSanitizer reports it): threads
// that record spans and end, a writer of traces, and the timeline switched on and off
// and cleared, all at once; every span read is whole.
TEST(Timeline, WritersReadersThreadsEndingAndSwitchingAtOnce) {
    startTimeline(spansPerThread(256));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            std::ostringstream trace;
            zorv::util::time::writeTrace(trace);
            for (const ThreadTimeline& thread : copyTimeline().threads) {
                for (const TimelineSpan& span : thread.spans) {
                    bad +=
                        span.stopNanoseconds < span.startNanoseconds || span.name != "work" ? 1 : 0;
                }
            }
        }
    });
    std::thread switcher([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 3 == 0) {
                stopTimeline();
            } else if (i % 3 == 1) {
                startTimeline(spansPerThread(64));
            } else {
                clearTimeline();
            }
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> writers;
        writers.reserve(4);
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([] {
                for (int i = 0; i < 2000; ++i) {
                    const SynchronizedScopedProfile span("work");
                }
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
    }
    stop = true;
    reader.join();
    switcher.join();
    EXPECT_EQ(bad.load(), 0);
}

// Catches a read that trusts a span's number: a thread that records names never seen
// before, each numbered after the read pinned its ring, while the timeline is read.
TEST(Timeline, SpansOfNamesNumberedDuringAReadAreLeftOut) {
    startTimeline(spansPerThread(1024));
    std::atomic<bool> done{false};
    std::thread writer([&done] {
        for (int i = 0; i < 20000; ++i) {
            const SynchronizedScopedProfile span("fresh " + std::to_string(i));
        }
        done = true;
    });
    std::size_t spans = 0;
    while (!done) {
        for (const ThreadTimeline& thread : copyTimeline().threads) {
            for (const TimelineSpan& span : thread.spans) {
                spans += span.name.compare(0, 6, "fresh ") == 0 ? 1U : 0U;
            }
        }
    }
    writer.join();
    EXPECT_EQ(copyTimeline().threads.at(0).spans.size(), 1024U);
    static_cast<void>(spans);
}

// Catches a forked child that cannot read the parent's threads' spans.
TEST(Timeline, AForkedChildReadsTheParentsSpans) {
    startTimeline();
    { const SynchronizedScopedProfile parent("in the parent"); }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        { const SynchronizedScopedProfile child("in the child"); }
        const Timeline timeline = copyTimeline();
        _exit(timeline.threads.size() == 1 && timeline.threads[0].spans.size() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
