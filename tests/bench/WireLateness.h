// What the lateness rows at the wire share: the lateness of arrivals against due times a fixed
// spacing apart, and their limit in the same run, a bare thread sleeping to absolute deadlines
// and writing one byte to a pseudo-terminal read by the simulators' reader.
#pragma once

#include "tests/bench/BenchKit.h"
#include "tests/sim/PtyPair.h"
#include "tests/sim/ScriptedPeer.h"

#include "Kest20/CClock.h"
#include "Kest20/InstanceRegistry.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using fwtime::kUnitsPerMs;

// The framework clock now, taken beside SteadyNs to put the framework's times on the wire's.
inline int64_t FrameworkNow()
{
    return fwtime::Now();
}

// Lateness in ms of each arrival (monotonic ns) against the due time it follows, the due times
// `spacing` ns apart from `firstDue`; arrivals before the first half spacing or past the
// `count`th due time are left out.
inline std::vector<double> Lateness(const std::vector<int64_t> &arrivals, int64_t firstDue,
                                    int64_t spacing, int count)
{
    std::vector<double> late;
    for (int64_t at : arrivals) {
        const int64_t index = (at - firstDue + spacing / 2) / spacing;
        if (at + spacing / 2 < firstDue || index >= count) continue;
        late.push_back(ToMs(at - (firstDue + index * spacing)));
    }
    return late;
}

// The rows "<figure> p50, ms (<seen>)", "<figure> p99, ms" and "<figure> max, ms" of the
// lateness beside its limit.
inline void LatenessRows(const std::string &figure, const std::string &seen,
                         const std::vector<double> &late, const std::vector<double> &limit)
{
    Row(figure + " p50, ms (" + seen + ")", Percentile(late, 0.5), Percentile(limit, 0.5), "ms");
    Row(figure + " p99, ms", Percentile(late, 0.99), Percentile(limit, 0.99), "ms");
    Row(figure + " max, ms", Percentile(late, 1.0), Percentile(limit, 1.0), "ms");
}

// Deletes the device object the device manager left under `name`, once it has finalised.
inline void DeleteDevice(const char *name)
{
    CPtrArray devices;
    if (CClassA *device = glGetInstanceByName(CClassA::GetClassID(), name)) devices.Add(device);
    glDeleteObjects(devices);
}

// The bare timer: from construction, a thread sleeping to `count` deadlines `spacing` ns apart
// from `firstDue` and writing one byte at each to a pseudo-terminal, whose arrivals the
// simulators' reader notes.
class BareTimer {
public:
    BareTimer(int64_t firstDue, int64_t spacing, int count)
        : m_firstDue(firstDue), m_spacing(spacing), m_count(count)
    {
        m_peer.When([](const kestsim::Bytes &pending) { return pending.size(); },
                    [this](const kestsim::Bytes &) {
                        const int64_t now = SteadyNs();
                        {
                            std::lock_guard<std::mutex> lk(m_lock);
                            m_at.push_back(now);
                        }
                        m_arrived.notify_all();
                        return kestsim::Answer::Silence();
                    });
        m_thread = std::thread([this] {
            for (int i = 0; i < m_count; ++i) {
                SleepUntilNs(m_firstDue + i * m_spacing);
                const uint8_t byte = 0x55;
                if (write(m_pty.SlaveFd(), &byte, 1) != 1) break;
                std::lock_guard<std::mutex> lk(m_lock);
                ++m_written;
            }
        });
    }
    ~BareTimer() { Join(); }
    BareTimer(const BareTimer &) = delete;
    BareTimer &operator=(const BareTimer &) = delete;

    void Join()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    // The lateness of the bytes written, once they have arrived (a second at most).
    std::vector<double> Late()
    {
        Join();
        std::unique_lock<std::mutex> lk(m_lock);
        m_arrived.wait_for(lk, std::chrono::seconds(1),
                           [this] { return m_at.size() >= m_written; });
        return Lateness(m_at, m_firstDue, m_spacing, m_count);
    }

private:
    const int64_t m_firstDue;
    const int64_t m_spacing;
    const int m_count;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<int64_t> m_at;
    size_t m_written = 0;
    kestsim::PtyPair m_pty;
    kestsim::ScriptedPeer m_peer{m_pty}; // its reader notes arrivals in the members above
    std::thread m_thread;                // last: it uses the members above
};

} // namespace bench
