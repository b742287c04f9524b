// A replaced global operator new for binaries that count or fail allocations. Link
// replaced_new.cpp and define zorv_test::allocate; every operator new goes through
// it and every operator delete goes to std::free.
#ifndef ZORV_TEST_SUPPORT_REPLACED_NEW_HPP
#define ZORV_TEST_SUPPORT_REPLACED_NEW_HPP

#include <cstddef>

namespace zorv_test {

// Defined by the binary. Returns the block from mallocOrThrow, or throws
// std::bad_alloc to fail the allocation.
void* allocate(std::size_t size);

// std::malloc that throws std::bad_alloc instead of returning null.
void* mallocOrThrow(std::size_t size);

}  // namespace zorv_test

#endif
