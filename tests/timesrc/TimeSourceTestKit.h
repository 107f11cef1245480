// What the time-source tests share beside the device model's kit: a recorder in place of the
// computer's clock setter, and a helper that runs a reading on another thread while moving the
// manual clock on whenever that thread waits.
#pragma once

#include "tests/kit/CalendarTime.h"
#include "tests/model/DeviceTestKit.h"

#include "KestLib20/CFileTime.h"
#include "devext/device/ComputerClock.h"
#include "platform/Process.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace timesrc {

using namespace devtest;

// Records what would have set the computer's clock, for the object's life.
class ClockSetterRecorder {
public:
    ClockSetterRecorder()
        : m_previous(glReplaceComputerClockSetter([this](int64_t utc) {
              std::lock_guard<std::mutex> lk(m_lock);
              m_sets.push_back(utc);
              return 1;
          }))
    {
    }
    ~ClockSetterRecorder() { glReplaceComputerClockSetter(m_previous); }
    std::vector<int64_t> Sets()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_sets;
    }

private:
    std::mutex m_lock;
    std::vector<int64_t> m_sets;
    ComputerClockSetter m_previous;
};

// Sets an environment variable until the end of the scope, then removes it.
class EnvValue {
public:
    EnvValue(const char *name, const char *value) : m_name(name) { plat::SetEnv(name, value); }
    ~EnvValue() { plat::SetEnv(m_name.c_str(), nullptr); }
    EnvValue(const EnvValue &) = delete;
    EnvValue &operator=(const EnvValue &) = delete;

private:
    std::string m_name;
};

// Runs `call` on another thread; whenever that thread has sat in a timed wait for `realMs`
// of real time, the manual clock moves on by `stepMs`.
template <class Call> auto RunWaiting(Call call, uint32_t stepMs, uint32_t realMs = 100)
{
    auto result = std::async(std::launch::async, call);
    for (int i = 0; i < 2000; ++i) {
        if (result.wait_for(std::chrono::milliseconds(realMs)) == std::future_status::ready) break;
        if (plat::TestClock::TimedWaiters() > 0) plat::TestClock::Advance(stepMs);
    }
    return result.get();
}

// A text the time sources post on the device channel.
inline std::string DeviceText(const char *dev, int id, const std::string &msg)
{
    return "<DEV=\"" + std::string(dev) + "\" ID=\"" + std::to_string(id) + "\" MSG=\"" + msg +
           "\">";
}

// A broken-down time, and the file time of a local one.
using kit::LocalFileTime;
using kit::SystemTime;

} // namespace timesrc
