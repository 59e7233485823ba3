// The allocation counter the real-time tests rely on: every build that runs them (release and
// each sanitizer) must count what the current thread allocates, and only that.
#include <gtest/gtest.h>

#include "support/AllocationCounter.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace
{
#if defined(KW7_SANITIZED_ADDRESS)
// AddressSanitizer's runtime owns malloc: only operator new is counted there.
constexpr bool countsMalloc = false;
#else
constexpr bool countsMalloc = true;
#endif

// Each allocation is stored here before it is released: the compiler may leave out an allocation
// whose memory is never looked at, and the counter would rightly count nothing.
void* volatile escaped = nullptr;

template <typename T>
T* keep (T* p)
{
    escaped = p;
    return static_cast<T*> (escaped);
}

struct Allocation
{
    const char* what;
    std::function<void()> allocateAndRelease;
    bool isMalloc;
};

const std::vector<Allocation>& allocations()
{
    static const std::vector<Allocation> table {
        { "new", [] { delete keep (new int (1)); }, false },
        { "new[]", [] { delete[] keep (new float[64]); }, false },
        { "nothrow new", [] { delete keep (new (std::nothrow) double (2.0)); }, false },
        { "aligned new", [] { ::operator delete (keep (::operator new (96, std::align_val_t (64))), std::align_val_t (64)); }, false },
        { "a vector's storage", [] { std::vector<float> v (1000, 0.5f); keep (v.data()); }, false },
        { "a shared object", [] { auto p = std::make_shared<std::vector<int>> (16); keep (p.get()); }, false },
        { "malloc", [] { std::free (keep (std::malloc (100))); }, true },
        { "calloc", [] { std::free (keep (std::calloc (10, 10))); }, true },
        { "realloc", [] { std::free (keep (std::realloc (nullptr, 100))); }, true },
    };
    return table;
}
} // namespace

TEST (AllocationCounter, countsEveryKindOfAllocationOfItsThread)
{
    for (const auto& allocation : allocations())
    {
        SCOPED_TRACE (allocation.what);
        const AllocationCounter counter;
        allocation.allocateAndRelease();
        if (allocation.isMalloc && ! countsMalloc)
            EXPECT_EQ (counter.count(), 0u);
        else
            EXPECT_GE (counter.count(), 1u);
    }
}

TEST (AllocationCounter, countsNothingWhereNothingIsAllocatedNorWhatOtherThreadsAllocate)
{
    std::vector<int> storage (64);
    const AllocationCounter counter;
    const auto before = AllocationCounter::threadTotal();
    for (size_t i = 0; i < storage.size(); ++i)
        storage[i] = static_cast<int> (i);

    size_t otherThreadsAllocations = 0;
    std::thread other ([&otherThreadsAllocations] {
        const AllocationCounter theirs;
        for (const auto& allocation : allocations())
            allocation.allocateAndRelease();
        otherThreadsAllocations = theirs.count();
    });
    // The thread's own start may allocate on this thread: counted from here on, after it.
    const auto afterStart = counter.count();
    other.join();
    const auto afterJoin = counter.count();
    const auto totalAfterJoin = AllocationCounter::threadTotal();

    size_t kindsCounted = 0;
    for (const auto& allocation : allocations())
        kindsCounted += (allocation.isMalloc && ! countsMalloc) ? 0 : 1;
    EXPECT_GE (otherThreadsAllocations, kindsCounted);
    EXPECT_EQ (afterJoin, afterStart);
    EXPECT_EQ (totalAfterJoin - before, afterStart);
}
