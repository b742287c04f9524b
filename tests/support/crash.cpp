// Faults on purpose: the test that runs it passes only if the fault reaches CTest as a
// failure, through whatever runs the tests (an emulator, a sanitizer).

#include <cstdint>

int main() {
    // An address the compiler cannot see through, in the first page, which no process maps.
    volatile std::uintptr_t address = 8;
    *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT: the fault is the point
    return 0;
}
