// ZORV_UTIL_TIME_EXPR must yield what its expression yields bare: the same type and
// value category, and temporaries that live as long. Each shape below reads or keeps
// what the expression refers to after the timer's part is done; an expression timer
// that returns a reference out of a function of its own hands back freed memory here,
// which AddressSanitizer reports and, without it, the values show. Run at every
// standard by lifetime.cmake; exits 0 when every shape holds.

#include <zorv/util/time/synchronized.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

int failures = 0;

void check(bool holds, const char* what) {
    if (!holds) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

int first() {
    return 3;
}
int second() {
    return 7;
}

std::vector<int> numbers() {
    return std::vector<int>{11, 12, 13};
}

struct Holder {
    std::string text{"a text too long for the small-string buffer, so it lives on the heap"};
};

Holder holder() {
    return Holder{};
}

std::string made() {
    return std::string(100, 'm');  // NOLINT(modernize-return-braced-init-list): not a list
}

struct Bits {
    unsigned low : 3;
    unsigned high : 5;
};

}  // namespace

int main() {
    using zorv::util::time::copyStatistics;

    // An lvalue into two temporaries, read in the same full expression.
    const int larger = ZORV_UTIL_TIME_EXPR("max", std::max(first(), second()));
    check(larger == 7, "std::max of two temporaries");

    // An lvalue into a temporary vector's heap memory.
    const int element = ZORV_UTIL_TIME_EXPR("element", numbers()[1]);
    check(element == 12, "an element of a temporary vector");

    // An xvalue: a member of a temporary, moved from.
    const std::string text = ZORV_UTIL_TIME_EXPR("member", holder().text);
    check(text == Holder().text, "a member of a temporary");

    // A prvalue bound to a reference: its lifetime extended, as it is bare.
    const std::string& kept = ZORV_UTIL_TIME_EXPR("extended", made());
    check(kept == std::string(100, 'm'), "a temporary whose lifetime a reference extends");
    std::string&& alsoKept = ZORV_UTIL_TIME_EXPR("extended", made());
    alsoKept += 'x';
    check(alsoKept.size() == 101, "a temporary bound to an rvalue reference");

    // An lvalue stays the same object, and assignable.
    std::string target = "before";
    ZORV_UTIL_TIME_EXPR("lvalue", target) = "after";
    check(target == "after", "an lvalue assigned through the timer");
    check(&ZORV_UTIL_TIME_EXPR("lvalue", target) == &target, "an lvalue's address");

    // An xvalue moves from the object itself.
    std::string source = std::string(50, 's');
    const std::string moved = ZORV_UTIL_TIME_EXPR("xvalue", std::move(source));
    check(moved == std::string(50, 's'), "an xvalue moved from");

    // A bit-field, which no reference can bind to.
    Bits bits{};
    ZORV_UTIL_TIME_EXPR("bit-field", bits.high) = 9U;
    check(bits.high == 9U && bits.low == 0U, "a bit-field assigned through the timer");

    // A void expression, commas inside braces, a lambda, and a nested timer.
    int calls = 0;
    ZORV_UTIL_TIME_EXPR("void", static_cast<void>(++calls));
    const std::vector<int> braced = ZORV_UTIL_TIME_EXPR("braced", std::vector<int>{1, 2, 3});
    const int fromLambda = ZORV_UTIL_TIME_EXPR("lambda", [&calls] { return ++calls; }());
    const int nested = ZORV_UTIL_TIME_EXPR("outer", ZORV_UTIL_TIME_EXPR("inner", calls) * 10);
    check(calls == 2 && braced.size() == 3 && fromLambda == 2 && nested == 20,
          "void, braces, a lambda and a nested timer, each evaluated once");

    // Types and value categories, where a lambda may stand in decltype.
#if __cplusplus >= 202002L
    static_assert(std::is_same<decltype(ZORV_UTIL_TIME_EXPR("t", target)), std::string&>::value,
                  "an lvalue stays an lvalue");
    static_assert(
        std::is_same<decltype(ZORV_UTIL_TIME_EXPR("t", std::move(target))), std::string&&>::value,
        "an xvalue stays an xvalue");
    static_assert(std::is_same<decltype(ZORV_UTIL_TIME_EXPR("t", made())), std::string>::value,
                  "a prvalue stays a prvalue");
#endif
#if __cplusplus >= 201703L
    // A prvalue initialises its object directly: no copy or move is needed.
    const std::atomic<int> direct = ZORV_UTIL_TIME_EXPR("no move", std::atomic<int>(5));
    check(direct.load() == 5, "a type that cannot be moved");
#endif

    const auto statistics = copyStatistics();
    const std::vector<const char*> names = {"max",    "element", "member",    "extended",
                                            "lvalue", "xvalue",  "bit-field", "void",
                                            "braced", "lambda",  "outer",     "inner"};
    for (const char* name : names) {
        check(statistics.count(name) == 1, name);
    }
    check(statistics.at("extended").count == 2 && statistics.at("lvalue").count == 2,
          "a record for every pass");
    if (failures == 0) {
        std::printf("every shape holds\n");
    }
    return failures == 0 ? 0 : 1;
}
