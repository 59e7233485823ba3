#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#if ! defined(KW7_SANITIZED)
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
#endif

namespace
{
thread_local size_t allocations = 0;

void* rawMalloc (size_t size)
{
#if defined(KW7_SANITIZED)
    return std::malloc (size);
#else
    return __libc_malloc (size);
#endif
}

void* countedNew (size_t size)
{
    ++allocations;
    if (void* p = rawMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedNew (size_t size, std::align_val_t align)
{
    ++allocations;
    const auto a = static_cast<size_t> (align);
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

AllocationCounter::AllocationCounter() noexcept : start (allocations) {}
AllocationCounter::~AllocationCounter() = default;
size_t AllocationCounter::count() const noexcept { return allocations - start; }
size_t AllocationCounter::threadTotal() noexcept { return allocations; }

void* operator new (size_t size) { return countedNew (size); }
void* operator new[] (size_t size) { return countedNew (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    try { return countedNew (size); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    try { return countedNew (size); } catch (...) { return nullptr; }
}
void* operator new (size_t size, std::align_val_t a) { return countedAlignedNew (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return countedAlignedNew (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }

#if ! defined(KW7_SANITIZED)
// Plain C allocations count too (JUCE's HeapBlock uses malloc). Sanitizer runtimes own malloc,
// so in those builds only operator new is counted.

extern "C" void* malloc (size_t size)
{
    ++allocations;
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t n, size_t size)
{
    ++allocations;
    return __libc_calloc (n, size);
}

extern "C" void* realloc (void* p, size_t size)
{
    ++allocations;
    return __libc_realloc (p, size);
}
#endif
