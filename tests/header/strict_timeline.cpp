// Includes only the timeline header, keeps spans and writes a trace, so that it is
// compiled under the strictest warning sets at every language standard.

#include <zorv/util/time/timeline.hpp>

#include <sstream>
#include <string>

// NOLINTNEXTLINE(bugprone-exception-escape): a failure here is a failed build check
int main() {
    zorv::util::time::startTimeline();
    { const zorv::util::time::SynchronizedScopedProfile span("span"); }
    zorv::util::time::stopTimeline();
    std::ostringstream trace;
    zorv::util::time::writeTrace(trace);
    const zorv::util::time::Timeline timeline = zorv::util::time::copyTimeline();
    zorv::util::time::clearTimeline();
    return trace.str().find("{\"traceEvents\"") == 0 && timeline.threads.size() == 1 ? 0 : 1;
}
