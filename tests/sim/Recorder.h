// What a simulated device was sent, kept for the test that drives it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace kestsim {

// The items a simulator took in (commands as it understood them), in order: its threads add,
// the test reads, counts, waits in real time (bounded, ending on the item it waits for) and
// clears.
template <class Item> class Recorder {
public:
    void Add(Item item)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    std::vector<Item> Items() const
    {
        std::lock_guard<std::mutex> lk(m_);
        return items_;
    }
    // How many items `match` takes.
    template <class Match> size_t CountOf(Match match) const
    {
        std::lock_guard<std::mutex> lk(m_);
        return static_cast<size_t>(std::count_if(items_.begin(), items_.end(), match));
    }
    // Whether `count` items that `match` takes (any, without one) have come within `ms`.
    template <class Match> bool WaitFor(size_t count, uint32_t ms, Match match) const
    {
        std::unique_lock<std::mutex> lk(m_);
        return changed_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            return static_cast<size_t>(std::count_if(items_.begin(), items_.end(), match)) >= count;
        });
    }
    bool WaitFor(size_t count, uint32_t ms) const
    {
        return WaitFor(count, ms, [](const Item &) { return true; });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_);
        items_.clear();
    }

private:
    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    std::vector<Item> items_;
};

} // namespace kestsim
