#pragma once

#include "kit/DeferredAction.h"

#include <memory>

/**
    The process-wide road from any thread to the message thread. Hold it through
    juce::SharedResourcePointer<KW7MainThreadAction>; post with call().

    A closure that points into an object must be wrapped by that object's Guard, so that a
    closure still queued when the object is destroyed is skipped instead of running against
    freed memory.
*/
class KW7MainThreadAction : public kit::DeferredAction
{
public:
    KW7MainThreadAction();

    static constexpr const char* queueFullLine = "KW7MainThreadAction: ACTION QUEUE IS FULL! FAILED TO ENQUEUE ACTION!";

    /** Owned by an object that posts closures pointing into itself; it outlives none of them. */
    class Guard
    {
    public:
        Guard() : alive (std::make_shared<std::atomic<bool>> (true)) {}
        ~Guard() { invalidate(); }

        /** Queued closures of this guard will not run any more (message thread). */
        void invalidate() noexcept { alive->store (false); }

        /** Wraps a closure so that it runs only while the guard is valid. Copying the guard's
            flag is one atomic increment: safe on the audio thread. */
        template <typename Fn>
        auto wrap (Fn&& fn) const
        {
            return [flag = alive, fn = std::forward<Fn> (fn)]() mutable {
                if (flag->load())
                    fn();
            };
        }

    private:
        std::shared_ptr<std::atomic<bool>> alive;
        JUCE_DECLARE_NON_COPYABLE (Guard)
    };

private:
    void closuresDropped (int count) override;
};
