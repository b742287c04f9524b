// Built with ZORV_UTIL_TIME_DISABLE=1: every timer below must record nothing, read no
// clock, copy no name and allocate nothing, while the expression it times still runs.
// The binaries that link it record with the same classes switched on.
#include <zorv/util/time/synchronized.hpp>

#include "support/switched_off.hpp"

#include <string>

int zorv_test::everyTimerSwitchedOff(const std::string& computed) {
    using namespace zorv::util::time;
    const TimerName numbered(computed);
    const TimerName literal("switched off, a TimerName long enough to be allocated");
    {
        const SynchronizedScopedProfile byName(computed);
        const SynchronizedScopedProfile byLiteral(
            "switched off, a literal long enough to allocate");
        const SynchronizedScopedProfile byNumber(numbered);
    }
    SynchronizedProfile manual(computed);
    manual.end();
    SynchronizedProfile(literal).end();
    SynchronizedProfile("switched off, a manual timer long enough to allocate").end();
    addSynchronized(computed, 1.0f);
    addSynchronized("switched off, added under a literal long enough to allocate", 1.0f);
    addSynchronized(numbered, 1.0f);
    ZORV_UTIL_TIME_SCOPE("switched off, a call site");
    int evaluated = 0;
    const int value = ZORV_UTIL_TIME_EXPR("switched off, an expression", ++evaluated + 1);
    return value * 10 + evaluated;
}
