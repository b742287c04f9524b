#include "replaced_new.hpp"

#include <cstdlib>
#include <new>

void* zorv_test::mallocOrThrow(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void* operator new(std::size_t size) {
    return zorv_test::allocate(size);
}
void* operator new[](std::size_t size) {
    return zorv_test::allocate(size);
}
// The nothrow forms go through the same allocate, so that what they return is freed by
// the operator delete below, and a failed allocation is null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return zorv_test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return zorv_test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
