// A reporter that writes its four forms (text, CSV, JSON, Prometheus) into a scratch
// directory of its own while it lives, and removes them when it goes.

#ifndef ZORV_BENCH_SCRATCH_REPORTER_HPP
#define ZORV_BENCH_SCRATCH_REPORTER_HPP

#include <zorv/util/time/reporter.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorv_bench {

class ScratchReporter {
public:
    // formats: the files' forms, one file each.
    ScratchReporter(std::chrono::milliseconds interval,
                    const std::vector<zorv::util::time::ReportFormat>& formats);
    ScratchReporter(const ScratchReporter&) = delete;
    ScratchReporter& operator=(const ScratchReporter&) = delete;
    ~ScratchReporter();

    // Asks for a round and returns once it is done.
    void roundNow();
    std::uint64_t rounds() const;
    std::uint64_t failed() const;
    // The bytes of its files as they stand.
    std::uint64_t bytes() const;

private:
    std::string directory;
    std::vector<std::string> paths;
    std::unique_ptr<zorv::util::time::Reporter> reporter;
};

}  // namespace zorv_bench

#endif  // ZORV_BENCH_SCRATCH_REPORTER_HPP
