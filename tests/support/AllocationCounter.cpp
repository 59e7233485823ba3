#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(KW7_SANITIZED_THREAD)
 #include <sanitizer/allocator_interface.h>
#elif ! defined(KW7_SANITIZED)
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
#endif

namespace
{
thread_local size_t allocations = 0;

// Read through a volatile access: the compiler takes malloc and operator new for calls that
// touch no memory of ours, and could otherwise read the count before an allocation it follows.
size_t allocationsSoFar() noexcept { return *static_cast<volatile size_t*> (&allocations); }
} // namespace

AllocationCounter::AllocationCounter() noexcept : start (allocationsSoFar()) {}
AllocationCounter::~AllocationCounter() = default;
size_t AllocationCounter::count() const noexcept { return allocationsSoFar() - start; }
size_t AllocationCounter::threadTotal() noexcept { return allocationsSoFar(); }

#if defined(KW7_SANITIZED_THREAD)
// clang's ThreadSanitizer runtime defines operator new and delete itself (not as weak symbols,
// unlike AddressSanitizer's), so a program that defines them too does not link. It calls the
// allocation hooks installed here after every allocation, operator new and malloc alike, on the
// thread that allocated. Installed during static initialisation, before any thread starts.
namespace
{
void countAllocation (const volatile void*, size_t) noexcept { ++allocations; }
void ignoreRelease (const volatile void*) noexcept {}
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (countAllocation, ignoreRelease);
} // namespace
#else
namespace
{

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
#endif
