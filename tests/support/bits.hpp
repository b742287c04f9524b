// A float's bits, for tests that compare values bit for bit (NaN payloads, -0.0).
#ifndef ZORV_TEST_SUPPORT_BITS_HPP
#define ZORV_TEST_SUPPORT_BITS_HPP

#include <cstdint>
#include <cstring>

namespace zorv_test {

inline std::uint32_t bitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace zorv_test

#endif  // ZORV_TEST_SUPPORT_BITS_HPP
