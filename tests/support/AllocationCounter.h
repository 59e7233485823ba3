#pragma once

#include <cstddef>

/**
    Counts heap allocations (operator new in every form and, outside AddressSanitizer builds,
    malloc, calloc and realloc) made by the current thread while an instance is alive.

        AllocationCounter counter;
        looper.processBlock (buffer, midi);
        EXPECT_EQ (counter.count(), 0u);
*/
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    size_t count() const noexcept;

    /** The running total of this thread's allocations (for tests that sample it). */
    static size_t threadTotal() noexcept;

private:
    size_t start;
};
