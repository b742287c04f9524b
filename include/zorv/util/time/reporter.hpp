// SPDX-License-Identifier: MIT
// zorv/util/time/reporter.hpp - reports written to files while the program runs: every
// interval, at once on a signal, once more when stopped and, if asked, at exit.
//
//     #include <zorv/util/time/reporter.hpp>
//     using namespace zorv::util::time;
//
//     ReporterOptions options;
//     options.files = {{"/var/lib/node-exporter/myjob.prom", ReportFormat::prometheus},
//                      {"timings.txt", ReportFormat::text}};
//     options.interval = std::chrono::seconds(15);
//     options.signal = SIGUSR1;  // kill -USR1 <pid> writes them at once
//     options.atExit = true;     // and exit() once more
//     const Reporter reporter(options);  // writes now, then every 15 s, and when destroyed
//
// Contract
// - Rounds. A reporter is one thread that writes a round of its files at once, then
//   every interval (a round that takes longer than the interval delays the next one,
//   rounds never overlap), at once after writeNow() or a delivery of its signal, and
//   once more when stopped (stop(), or its destruction). Every file of a round is
//   written from the same reading: text, CSV and JSON hold the statistics of
//   copyStatistics() as writeReport, writeCsv and writeJson write them (<report.hpp>);
//   a Prometheus file holds the exposition of a PrometheusExposition of its own, from
//   copyLifetimeStatistics(), so that no count in it ever goes down, with no
//   timestamps, as the node exporter's textfile collector wants them (name the file
//   *.prom in its directory); its metrics are <metric>_seconds and
//   <metric>_last_seconds, zorv_time_ unless PrometheusOptions::metric says otherwise.
//   With byThread, each file holds each thread's statistics instead, as the writers of
//   <report.hpp> write a StatisticsByThread (<threads.hpp>); a Prometheus file gets
//   the label thread="..." on every series, which multiplies them by the threads.
// - Writers. Each round is a reader (see <synchronized.hpp>): the threads that record
//   never wait for it but as they wait for any reader, and a thread's first record of
//   a name at most for one hold of the lock. A reporter records nothing itself. On
//   the benchmarks' machine, a round of 10 000 names in the four forms took 0.78 s,
//   its reads holding the lock 4.7 ms of it (bench/README.md).
// - Files. Each file is written whole to a temporary file beside it (its name, the
//   process's number, the reporter's and ".tmp"), closed and renamed over it: a reader
//   opens the old file or the new one, never a part (POSIX rename; on Windows,
//   MoveFileEx). Files are not flushed to the disk: a crash of the machine may lose
//   the last ones. Created with mode 0644 less the umask.
// - Failure. A file that cannot be written (a missing directory, a full disk, no
//   permission, a file size limit where SIGXFSZ is ignored; where it is not, the
//   system ends the process) leaves the old file as it was and removes the temporary
//   one; the next round tries again, and the timers never notice. Each failure is
//   counted in status() and given to ReporterOptions::onFailure, on the reporter's
//   thread; without one, a line on stderr says when a file starts failing and when it
//   is written again. Memory exhausted during a round fails that round's files alike.
//   The constructor throws std::invalid_argument (built without exceptions: the
//   process ends) where the options cannot work: no file, an interval below 1 ms, a
//   Prometheus metric name or bounds that writePrometheus refuses, a signal that
//   cannot be caught or listened for; and std::system_error where no thread can start.
// - Signal. Where POSIX is (elsewhere a signal is refused), ReporterOptions::signal
//   names a signal whose every delivery asks for a round: the handler only writes a
//   byte to a pipe (async-signal-safe), and deliveries during a round merge into one
//   more round, which starts after the last of them: none is lost. The handler is
//   installed when the reporter starts (SA_RESTART) and calls the handler installed
//   before it, if that was a function; the default action (for SIGUSR1, the end of the
//   process) does not run while reporters listen. When the last reporter that listens
//   to the signal stops, the earlier handler is put back, unless another was installed
//   since. Before a reporter starts and after it stops, the signal does what the
//   program set. Up to 8 reporters listen to one signal at once.
// - Exit. With atExit, a round runs once more when the process exits normally (exit()
//   from any thread, or a return from main) and the reporter still exists; it reads
//   the live threads' records as any reader does. A reporter destroyed before then
//   has written its last round already.
// - fork. A forked child has no reporter thread: its reporter writes nothing, its
//   signal wakes nobody, and neither its stop nor its exit writes, unless
//   inForkedChildren is set, with which both write one round from the child. A fork
//   waits for a round under way, so that a child never inherits one half done.
// - Threads. writeNow(), stop() and status() may be called from any thread; status()
//   waits for a round under way, of any reporter. ReporterOptions::onFailure runs on
//   the reporter's thread, after its round, and must not throw.
//
// Header-only, C++11 or later; the signal needs POSIX.

#ifndef ZORV_UTIL_TIME_REPORTER_HPP
#define ZORV_UTIL_TIME_REPORTER_HPP

#include <zorv/util/time/detail/file_replace.hpp>
#include <zorv/util/time/detail/periodic_thread.hpp>
#include <zorv/util/time/detail/round_lock.hpp>
#include <zorv/util/time/report.hpp>
#include <zorv/util/time/statistics.hpp>
#include <zorv/util/time/synchronized.hpp>
#include <zorv/util/time/threads.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zorv {
namespace util {
namespace time {

enum class ReportFormat { text, csv, json, prometheus };

// One file a reporter writes, and in which form.
struct ReportFile {
    std::string path;
    ReportFormat format;
};

// A file that could not be written: the step that failed ("open", "write", "close",
// "rename", or "read" where memory ran out before any), its error number (errno; for
// a rename on Windows, GetLastError()) and what the system says of it.
struct ReportFailure {
    std::string path{};
    std::string step{};
    int error = 0;
    std::string message{};
};

struct ReporterOptions {
    std::vector<ReportFile> files{};
    std::chrono::milliseconds interval = std::chrono::seconds(10);
    int signal = 0;                 // a signal whose deliveries write at once; 0: none
    bool atExit = false;            // a round at a normal exit
    bool inForkedChildren = false;  // a forked child's stop and exit write a round too
    bool byThread = false;          // each thread's statistics (<threads.hpp>), not their sum
    ReportOptions text{};           // how text reports are drawn
    PrometheusOptions prometheus{};
    std::function<void(const ReportFailure&)> onFailure{};  // empty: a line on stderr
};

struct ReporterStatus {
    std::uint64_t rounds = 0;   // rounds done, every file tried
    std::uint64_t written = 0;  // files written
    std::uint64_t failed = 0;   // files that could not be
    ReportFailure lastFailure{};
};

class Reporter {
public:
    // Starts the reporter: its first round runs at once. Throws as the contract says.
    explicit Reporter(ReporterOptions chosen)
        : options(checked(std::move(chosen))),
          expositions(options.files.size(), PrometheusExposition(options.prometheus)),
          failing(options.files.size(), false),
          writer(nextWriter()),
          thread(detail::PeriodicSettings{options.interval, options.signal, options.atExit,
                                          options.inForkedChildren},
                 [this] { writeRound(); }) {
        static_cast<void>(detail::roundLock());  // its fork handlers, before any round
        if (!thread.start()) {
            refuse(
                "zorv::util::time: the reporter's signal cannot be listened for, or "
                "std::atexit has no room");
        }
    }
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    ~Reporter() = default;  // stops: the thread, destroyed first, writes its last round

    // Asks for a round at once, and returns.
    void writeNow() { thread.wake(); }

    // Writes the last round and ends the thread; later calls do nothing.
    void stop() noexcept { thread.stop(); }

    // Waits for a round under way, of any reporter.
    ReporterStatus status() const {
        const std::lock_guard<std::mutex> lock(detail::roundLock());
        return current;
    }

private:
    [[noreturn]] static void refuse(const char* why) {
#if ZORV_UTIL_TIME_EXCEPTIONS
        throw std::invalid_argument(why);
#else
        std::fputs(why, stderr);
        std::fputc('\n', stderr);
        std::abort();
#endif
    }

    static ReporterOptions checked(ReporterOptions chosen) {
        if (chosen.files.empty()) {
            refuse("zorv::util::time: a reporter needs a file to write");
        }
        if (chosen.interval < std::chrono::milliseconds(1)) {
            refuse("zorv::util::time: a reporter's interval is at least 1 ms");
        }
        // writePrometheus checks the metric and the bounds, and refuses them here.
        std::ostringstream probe;
        writePrometheus(probe, StatisticsTable(), chosen.prometheus);
        return chosen;
    }

    static unsigned long long nextWriter() {
        static std::atomic<unsigned long long> writers{0};
        return ++writers;
    }

    // What a round has to say of one file, said once the round's lock is released, so
    // that onFailure may call status().
    struct Notice {
        std::size_t file;
        bool failed;
        bool changed;  // it failed the round before and not now, or the other way round
        ReportFailure failure;
    };

    void writeRound() noexcept {
        std::vector<Notice> notices;
#if ZORV_UTIL_TIME_EXCEPTIONS
        try {
#endif
            notices.reserve(options.files.size());
            writeFiles(notices);
#if ZORV_UTIL_TIME_EXCEPTIONS
        } catch (const std::exception&) {  // memory exhausted
        }
#endif
        for (const Notice& notice : notices) {
            const std::string& path = options.files[notice.file].path;
            if (options.onFailure) {
                if (notice.failed) {
                    options.onFailure(notice.failure);
                }
            } else if (notice.changed && notice.failed) {
                std::fprintf(stderr, "zorv::util::time: cannot write %s (%s: %s); trying again\n",
                             path.c_str(), notice.failure.step.c_str(),
                             notice.failure.message.c_str());
            } else if (notice.changed) {
                std::fprintf(stderr, "zorv::util::time: %s is written again\n", path.c_str());
            }
        }
    }

    // notices has room for every file.
    void writeFiles(std::vector<Notice>& notices) {
        const std::lock_guard<std::mutex> round(detail::roundLock());
        ++current.rounds;
        bool statistics = false;
        bool lifetime = false;
        for (const ReportFile& file : options.files) {
            (file.format == ReportFormat::prometheus ? lifetime : statistics) = true;
        }
        std::size_t index = 0;
#if ZORV_UTIL_TIME_EXCEPTIONS
        try {
#endif
            const Reading phase = read(statistics, false);
            const Reading whole = read(lifetime, true);
            for (; index < options.files.size(); ++index) {
                const ReportFile& file = options.files[index];
                std::ostringstream out;
                if (file.format == ReportFormat::prometheus) {
                    whole.writePrometheus(out, expositions[index]);
                } else {
                    phase.write(out, file.format, options.text);
                }
                settle(index, detail::replaceFile(file.path, out.str(), writer), notices);
            }
#if ZORV_UTIL_TIME_EXCEPTIONS
        } catch (const std::exception&) {  // memory exhausted: the round's other files fail
            for (; index < options.files.size(); ++index) {
                settle(index, detail::FileFailure{"read", ENOMEM}, notices);
            }
        }
#endif
    }

    // What a round read: the statistics summed, or by thread.
    struct Reading {
        StatisticsTable summed;
        StatisticsByThread threads;
        bool byThread;

        template <typename Table>
        static void write(std::ostream& out, ReportFormat format, const ReportOptions& text,
                          const Table& table) {
            if (format == ReportFormat::text) {
                writeReport(out, table, text);
            } else if (format == ReportFormat::csv) {
                writeCsv(out, table);
            } else {
                writeJson(out, table);
            }
        }
        void write(std::ostream& out, ReportFormat format, const ReportOptions& text) const {
            if (byThread) {
                write(out, format, text, threads);
            } else {
                write(out, format, text, summed);
            }
        }
        void writePrometheus(std::ostream& out, PrometheusExposition& exposition) const {
            if (byThread) {
                exposition.write(out, threads);
            } else {
                exposition.write(out, summed);
            }
        }
    };

    Reading read(bool needed, bool lifetime) const {
        Reading reading{StatisticsTable(), StatisticsByThread(), options.byThread};
        if (needed && options.byThread) {
            reading.threads =
                lifetime ? copyLifetimeStatisticsByThread() : copyStatisticsByThread();
        } else if (needed) {
            reading.summed = lifetime ? copyLifetimeStatistics() : copyStatistics();
        }
        return reading;
    }

    void settle(std::size_t index, const detail::FileFailure& outcome,
                std::vector<Notice>& notices) {
        const bool failed = outcome.error != 0;
        const bool changed = failing[index] != failed;
        failing[index] = failed;
        ++(failed ? current.failed : current.written);
        if (!failed && !changed) {
            return;
        }
        ReportFailure failure;
        if (failed) {
            failure.path = options.files[index].path;
            failure.step = outcome.step;
            failure.error = outcome.error;
            failure.message = detail::failureMessage(outcome);
            current.lastFailure = failure;
        }
        notices.push_back(Notice{index, failed, changed, std::move(failure)});  // has room
    }

    ReporterOptions options;
    std::vector<PrometheusExposition> expositions;  // by file; used where it is Prometheus
    std::vector<bool> failing;                      // by file: its last write failed
    unsigned long long writer;                      // names its temporary files
    ReporterStatus current{};                       // under detail::roundLock()
    detail::PeriodicThread thread;                  // last: stopped before the rest is destroyed
};

}  // namespace time
}  // namespace util
}  // namespace zorv

#endif  // ZORV_UTIL_TIME_REPORTER_HPP
