// The clock's sleep to a counter reading, apart from the clock so that its two phases can be
// tried with readings a test makes up: a coarse sleep to the absolute instant a short margin
// before the target, then reads of the counter until it is within 5.7 us of the target.
// The margin is short because this platform's absolute sleep wakes within tens of
// microseconds of its instant, and a thread that spins through milliseconds on a busy machine
// uses up its share of the processor and is preempted just before its instant.
// The target is asked again before every look at the counter: a sleep until a clock time
// follows the clock when a station clock corrects it meanwhile.
#pragma once

#include <cstdint>

namespace clocksleep {

// In counter units of 100 ns.
constexpr int64_t kCoarseMargin = 2000; // 200 us
constexpr int64_t kFineMargin = 57;     // 5.7 us
// The fine reads are bounded: a counter that stops moving ends the sleep.
constexpr int kFineReads = 100000;
// How many counter reads pass between looks at the stop.
constexpr int kStopLookEvery = 1024;

// `target()` gives the counter reading to reach, `read()` the counter; `sleepFor(units)` sleeps
// to the absolute instant that many units from now (or until the target may have moved) and
// returns false when the stop came first; `stopped()` looks at the stop without waiting. 1
// once the counter has reached the target less 5.7 us (or the reads ran out), 0 when the stop
// came first. A target that moves away again during the reads is slept to anew.
template <class Target, class Read, class SleepFor, class Stopped>
int SleepToTarget(Target &&target, Read &&read, SleepFor &&sleepFor, Stopped &&stopped)
{
    for (int reads = 0;;) {
        const int64_t remaining = target() - read();
        if (remaining <= kFineMargin) return 1;
        if (remaining > kCoarseMargin) {
            if (!sleepFor(remaining - kCoarseMargin)) return 0;
            continue;
        }
        if (reads % kStopLookEvery == 0 && stopped()) return 0;
        if (++reads >= kFineReads) return 1;
    }
}

// The same to a fixed counter reading.
template <class Read, class SleepFor, class Stopped>
int SleepToCounter(int64_t target, Read &&read, SleepFor &&sleepFor, Stopped &&stopped)
{
    return SleepToTarget([target] { return target; }, read, sleepFor, stopped);
}

} // namespace clocksleep
