/*
 * Keeps every logged line while an instance lives. The constructor makes it the current logger,
 * and the destructor reinstates the logger it replaced, so instances have to nest and be destroyed
 * in the reverse order of their creation. One lock guards the captured lines, because a message
 * can be logged from any thread.
 */
#pragma once

#include <juce_core/juce_core.h>

/** Installs itself as the global logger for its lifetime and keeps every line. */
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray lines() const
    {
        const juce::ScopedLock sl (lock);
        return captured;
    }

    /* Counts whole-line equality only, so a logged line that holds more text than `line` is not
       counted. */
    int countOf (const juce::String& line) const
    {
        const juce::ScopedLock sl (lock);
        int n = 0;
        for (const auto& l : captured)
            n += l == line ? 1 : 0;
        return n;
    }

protected:
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        captured.add (message);
    }

private:
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray captured;
};
