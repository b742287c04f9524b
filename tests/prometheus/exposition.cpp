// Writes the exposition of a known distribution for a real Prometheus server to scrape:
// 200 000 records drawn from an exponential distribution of mean 20 us on 4 threads,
// under "scraped", beside records exactly at bounds ("at bounds, top": 100 ns and 10 ms;
// "at bounds, middle": 1, 2 and 5 ms) and names the format must escape. Prints the
// library's own p99, in seconds.
//
//     exposition <metrics file>

#include <zorv/util/time/report.hpp>
#include <zorv/util/time/synchronized.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

int run(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: exposition <metrics file>\n");
        return 2;
    }
    using namespace zorv::util::time;
    const TimerName scraped("scraped");
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([t, &scraped] {
            std::mt19937_64 random(t + 1);
            std::exponential_distribution<double> milliseconds(1.0 / 0.02);
            for (int n = 0; n < 50000; ++n) {
                addSynchronized(scraped, static_cast<float>(milliseconds(random)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Records exactly at bounds, at the top of a name's records and in the middle.
    for (int n = 0; n < 5000; ++n) {
        addSynchronized("at bounds, top", 0.0001f);
        addSynchronized("at bounds, top", 10.0f);
    }
    for (int n = 0; n < 3000; ++n) {
        addSynchronized("at bounds, middle", 1.0f);
        addSynchronized("at bounds, middle", 5.0f);
    }
    for (int n = 0; n < 4000; ++n) {
        addSynchronized("at bounds, middle", 2.0f);
    }
    addSynchronized("a \"quoted\" name\\ with a backslash\nand a line feed", 1.0f);
    addSynchronized(std::string("not UTF-8: \xff\xfe"), 2.0f);
    addSynchronized("not a number", std::numeric_limits<float>::quiet_NaN());
    const StatisticsTable statistics = copyStatistics();
    std::ofstream metrics(argv[1], std::ios::binary);
    writePrometheus(metrics, statistics);
    metrics.close();
    if (!metrics) {
        std::fprintf(stderr, "exposition: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%.17g\n", statistics.at("scraped").quantileNanoseconds(0.99) / 1e9);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "exposition: %s\n", failure.what());
        return 1;
    }
}
