#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kit
{
/** Ends a Broadcaster connection when it goes out of scope. Move-only. */
class ScopedCallback
{
public:
    ScopedCallback() = default;
    explicit ScopedCallback (std::function<void()> disconnectFn) : disconnectFn (std::move (disconnectFn)) {}
    ~ScopedCallback() { disconnect(); }

    ScopedCallback (ScopedCallback&& other) noexcept : disconnectFn (std::exchange (other.disconnectFn, {})) {}
    ScopedCallback& operator= (ScopedCallback&& other) noexcept
    {
        if (this != &other)
        {
            disconnect();
            disconnectFn = std::exchange (other.disconnectFn, {});
        }
        return *this;
    }

    void disconnect()
    {
        if (auto fn = std::exchange (disconnectFn, {}))
            fn();
    }

private:
    std::function<void()> disconnectFn;
};

template <typename Signature>
class Broadcaster;

/**
    A signal: callbacks connect and are called, in the order they connected, each time the
    broadcaster is invoked. One thread only (the message thread in this system). A connection
    may outlive the broadcaster: it then has nothing left to end.
*/
template <typename... Args>
class Broadcaster<void (Args...)>
{
public:
    using Callback = std::function<void (Args...)>;

    [[nodiscard]] ScopedCallback connect (Callback callback)
    {
        const auto id = slots->nextId++;
        slots->entries.emplace_back (id, std::move (callback));
        return ScopedCallback ([weakSlots = std::weak_ptr<Slots> (slots), id] {
            if (auto s = weakSlots.lock())
                s->remove (id);
        });
    }

    /** Calls every connected callback. One that disconnects during the call is not called
        after that; one connected during the call is not called this time. */
    void operator() (Args... args) const
    {
        std::vector<int> ids;
        ids.reserve (slots->entries.size());
        for (const auto& entry : slots->entries)
            ids.push_back (entry.first);

        const auto keepAlive = slots;
        for (const auto id : ids)
            if (auto callback = keepAlive->find (id))
                callback (args...);
    }

    int getNumConnections() const noexcept { return (int) slots->entries.size(); }

private:
    struct Slots
    {
        std::vector<std::pair<int, Callback>> entries;
        int nextId = 0;

        void remove (int id)
        {
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->first == id)
                {
                    entries.erase (it);
                    return;
                }
        }

        Callback find (int id) const
        {
            for (const auto& entry : entries)
                if (entry.first == id)
                    return entry.second;
            return {};
        }
    };

    std::shared_ptr<Slots> slots = std::make_shared<Slots>();
};
} // namespace kit
