/*
 * Stores CLAP events as raw byte copies, one vector of 64-bit words per event, and exposes them
 * through an input table and an output table whose function pointers find the list again through
 * ctx. Tests fill it with addParamValue, addNote or addMidi before passing input() to a process
 * call, or pass output() to the plug-in and read the results back with eventsOfType or valuesFor.
 * Both tables hold `this`, so the list must stay where it was built, and copying is deleted.
 */
#pragma once

#include "clap/ClapAbi.h"

#include <cstring>
#include <vector>

/** A list of CLAP events that serves as a process call's input or output list. */
class EventList
{
public:
    EventList()
    {
        // The lambdas capture nothing, so they convert to the plain function pointers the tables
        // need; each one recovers the list from ctx.
        in.ctx = this;
        in.size = [] (const clap::InputEvents* list) { return (std::uint32_t) self (list->ctx).events.size(); };
        in.get = [] (const clap::InputEvents* list, std::uint32_t index) -> const clap::EventHeader*
        {
            auto& events = self (list->ctx).events;
            // An index past the end yields null rather than a read beyond the vector: on a list of
            // 3 events, index 3 returns nullptr.
            return index < events.size() ? reinterpret_cast<const clap::EventHeader*> (events[index].data()) : nullptr;
        };

        out.ctx = this;
        out.tryPush = [] (const clap::OutputEvents* list, const clap::EventHeader* event)
        {
            auto& me = self (list->ctx);

            // Refuses a null event, or one whose declared size cannot hold a header. Once capacity
            // is reached (4096 by default), it returns false so the plug-in sees a full list.
            if (event == nullptr || event->size < sizeof (clap::EventHeader) || me.events.size() >= me.capacity)
                return false;

            // Copies event->size bytes, so any payload past the header comes along whatever the
            // event type.
            me.push (event, event->size);
            return true;
        };
    }

    EventList (const EventList&) = delete;
    EventList& operator= (const EventList&) = delete;

    const clap::InputEvents* input() const noexcept { return &in; }
    const clap::OutputEvents* output() const noexcept { return &out; }

    void clear() { events.clear(); }
    std::size_t size() const noexcept { return events.size(); }
    void setCapacity (std::size_t maxEvents) { capacity = maxEvents; }

    void addParamValue (clap::Id id, double value, std::uint32_t time = 0)
    {
        clap::EventParamValue e {};
        e.header = { sizeof (e), time, clap::coreEventSpaceId, clap::EventType::paramValue, 0 };
        e.paramId = id;
        e.noteId = -1;
        // In CLAP, -1 in these fields means the value applies to any port, channel and key.
        e.portIndex = e.channel = e.key = -1;
        e.value = value;
        push (&e.header, sizeof (e));
    }

    void addNote (std::uint16_t type, int key, double velocity, std::uint32_t time, int channel = 0)
    {
        clap::EventNote e {};
        e.header = { sizeof (e), time, clap::coreEventSpaceId, type, 0 };
        e.noteId = -1;
        e.portIndex = 0;
        e.channel = (std::int16_t) channel;
        e.key = (std::int16_t) key;
        e.velocity = velocity;
        push (&e.header, sizeof (e));
    }

    void addMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t time)
    {
        clap::EventMidi e {};
        e.header = { sizeof (e), time, clap::coreEventSpaceId, clap::EventType::midi, 0 };
        e.data[0] = status;
        e.data[1] = data1;
        e.data[2] = data2;
        push (&e.header, sizeof (e));
    }

    template <typename Event>
    std::vector<Event> eventsOfType (std::uint16_t type) const
    {
        std::vector<Event> result;

        for (auto& bytes : events)
        {
            const auto* header = reinterpret_cast<const clap::EventHeader*> (bytes.data());

            // The size check guarantees the memcpy below never reads past the stored words of a
            // shorter event.
            if (header->spaceId == clap::coreEventSpaceId && header->type == type && header->size >= sizeof (Event))
            {
                Event e;
                std::memcpy (&e, bytes.data(), sizeof (Event));
                result.push_back (e);
            }
        }

        return result;
    }

    /** The values reported for one parameter, oldest first. */
    std::vector<double> valuesFor (clap::Id id) const
    {
        std::vector<double> values;

        // Events are scanned in push order, so repeated values keep the order the plug-in reported
        // them in.
        for (auto& e : eventsOfType<clap::EventParamValue> (clap::EventType::paramValue))
            if (e.paramId == id)
                values.push_back (e.value);

        return values;
    }

private:
    static EventList& self (void* ctx) { return *static_cast<EventList*> (ctx); }

    void push (const clap::EventHeader* event, std::size_t size)
    {
        // Words, so that every event is 8-byte aligned as in a host's list.
        std::vector<std::uint64_t> storage ((size + 7) / 8);
        // The word count rounds up: a 20-byte event takes (20+7)/8 = 3 words. The 4 trailing bytes
        // stay zero, because the vector value-initialises its words.
        std::memcpy (storage.data(), event, size);
        events.push_back (std::move (storage));
    }

    std::vector<std::vector<std::uint64_t>> events;
    // Applies only to what the plug-in pushes through tryPush; the add helpers ignore it.
    std::size_t capacity = 4096;
    clap::InputEvents in {};
    clap::OutputEvents out {};
};
