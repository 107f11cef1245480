// Threads that keep a processor each busy until they are destroyed, as a station PC's other
// work does when there are more runnable threads than cores. They carry one name, so that a
// test's wait for its process to be quiet (devtest::ProcessQuiet) leaves them out.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace kit {

inline constexpr const char *kBusyThreadName = "kest-busy";

class BusyThreads {
public:
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                pthread_setname_np(pthread_self(), kBusyThreadName);
                uint64_t spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) ++spins;
                m_spins += spins;
            });
    }
    ~BusyThreads()
    {
        m_stop = true;
        for (std::thread &thread : m_threads) thread.join();
    }
    BusyThreads(const BusyThreads &) = delete;
    BusyThreads &operator=(const BusyThreads &) = delete;

    // The CPU time the threads have used so far, to leave out of the process's own.
    int64_t CpuNs()
    {
        int64_t sum = 0;
        for (std::thread &thread : m_threads) {
            clockid_t clock{};
            timespec ts{};
            if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0 &&
                clock_gettime(clock, &ts) == 0)
                sum += static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        }
        return sum;
    }

    // Whether `name` (a thread's, as /proc shows it) is one of these threads'.
    static bool Named(const std::string &name) { return name == kBusyThreadName; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_spins{0}; // kept, so the loop is not optimised away
    std::vector<std::thread> m_threads;
};

} // namespace kit
