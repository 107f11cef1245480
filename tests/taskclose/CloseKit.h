// What the close cases share: each runs in a process of its own (the close is for good), says
// on stderr what failed, and closes the device manager with the clock standing.
#pragma once

#include "tests/model/DeviceTestKit.h"

#include "drivers/model/CVideoDevMgr.h"

#include <chrono>
#include <cstdio>
#include <future>

namespace closekit {

// How long the close may take, in real time, with the clock standing.
inline constexpr auto kCloseBound = std::chrono::seconds(3);

// Says what failed; false.
inline bool Fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    return false;
}

// Closes the devices of `devMgr` with the clock standing: true when the close ends in time
// (else the clock runs until it ends).
inline bool CloseAtOnce(CVideoDevMgr &devMgr)
{
    auto closed = std::async(std::launch::async, [&] { devMgr.Finalization(); });
    if (closed.wait_for(kCloseBound) == std::future_status::ready) return true;
    devtest::AdvanceUntil(
        [&] { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 1000,
        120000);
    return false;
}

} // namespace closekit
