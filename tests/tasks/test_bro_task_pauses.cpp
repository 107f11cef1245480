// The process unit's pause queue on its own, on the program's manual clock: one pause a
// device; a pause under way that a cue leaves the time an answer takes, then drops (not made
// when its call has not begun, its call given up when it has), and that is not given up once
// it has ended; and a pause still queued when its source's cue comes, which the stop thread
// has that time to begin.
#include "drivers/model/DeviceCalls.h"
#include "drivers/tasks/BroTaskPauses.h"

#include "platform/TimeSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace {

constexpr uint32_t kAnswerMs = 200;

tagVideoBroTask Pgm(int32_t id, const char *dev)
{
    tagVideoBroTask task;
    task.TaskID = id;
    task.Dev = dev;
    return task;
}

// The cue of SRC1's next task on a thread of its own, dropping SRC1's pause. However the case
// ends, the pause under way ends and the clock moves on until the cue has returned.
class CueOfSrc1 {
public:
    explicit CueOfSrc1(CBroTaskPauses &pauses)
        : m_pauses(pauses), m_waiting(plat::TestClock::TimedWaiters()),
          m_drop(std::async(std::launch::async, [&pauses] { pauses.Drop("SRC1"); }))
    {
    }
    ~CueOfSrc1()
    {
        m_pauses.End();
        while (m_drop.valid() &&
               m_drop.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            plat::TestClock::Advance(kAnswerMs);
    }
    CueOfSrc1(const CueOfSrc1 &) = delete;
    CueOfSrc1 &operator=(const CueOfSrc1 &) = delete;

    // Whether the cue waits (again, after a step of the clock or a move of the pause).
    bool Waits() { return plat::TestClock::WaitForSettled(m_waiting + 1); }
    // Steps the clock `ms` once the cue waits.
    bool Advance(uint32_t ms)
    {
        if (!Waits()) return false;
        plat::TestClock::Advance(ms);
        return true;
    }
    // Waits for the cue to return.
    void Returned() { m_drop.get(); }

private:
    CBroTaskPauses &m_pauses;
    const int m_waiting;
    std::future<void> m_drop;
};

} // namespace

TEST(BroTaskPauses, OnePauseADeviceTakenOldestFirstUntilCleared)
{
    CBroTaskPauses pauses(kAnswerMs);
    pauses.Queue(Pgm(1, "SRC1"));
    pauses.Queue(Pgm(2, "SRC2"));
    pauses.Queue(Pgm(3, "src1")); // the same device: replaces the first
    tagVideoBroTask pgm;
    ASSERT_TRUE(pauses.Take(pgm));
    EXPECT_EQ(pgm.TaskID, 2);
    {
        const CBroTaskPauses::Call call(pauses, 2, nullptr);
        EXPECT_TRUE(call.Due());
    }
    pauses.End();
    ASSERT_TRUE(pauses.Take(pgm));
    EXPECT_EQ(pgm.TaskID, 3);
    pauses.End();
    EXPECT_FALSE(pauses.Take(pgm));

    pauses.Queue(Pgm(5, "SRC2"));
    pauses.Clear();
    EXPECT_FALSE(pauses.Take(pgm));
}

TEST(BroTaskPauses, ACueDropsAPauseUnderWayOnlyOnceItHadTheTimeOfAnAnswer)
{
    enum class Call { NotBegun, Unanswered, Answered };
    for (const Call when : {Call::NotBegun, Call::Unanswered, Call::Answered}) {
        SCOPED_TRACE(static_cast<int>(when));
        CBroTaskPauses pauses(kAnswerMs);
        CCallingUnit caller;
        pauses.Queue(Pgm(1, "SRC1"));
        tagVideoBroTask pgm;
        ASSERT_TRUE(pauses.Take(pgm));
        std::optional<CBroTaskPauses::Call> call;
        if (when != Call::NotBegun) {
            call.emplace(pauses, 1, &caller);
            ASSERT_TRUE(call->Due());
        }
        CueOfSrc1 cue(pauses);
        ASSERT_TRUE(cue.Advance(kAnswerMs - 1));
        ASSERT_TRUE(cue.Waits());
        EXPECT_FALSE(caller.CallGivenUp()) << "given up before its answer could come";
        if (when == Call::Answered) {
            call.reset();
            pauses.End();
        } else {
            plat::TestClock::Advance(1);
        }
        cue.Returned();
        if (when == Call::NotBegun) {
            EXPECT_FALSE(CBroTaskPauses::Call(pauses, 1, &caller).Due()) << "not made";
        }
        EXPECT_EQ(caller.CallGivenUp(), when == Call::Unanswered);
        call.reset();
        pauses.End();
        EXPECT_FALSE(pauses.Take(pgm));
    }
}

// A cue comes as the stop thread is woken for its source's pause, before it has taken it: the
// pause is the stop thread's to begin within the time an answer takes. Begun, it is made, and
// then has that time from its call (the device's answer to it is not left to the cue's first
// request); still queued that long, as the stop thread makes another source's pause, it is
// not made.
TEST(BroTaskPauses, ACueGivesAQueuedPauseOfItsSourceTheTimeOfAnAnswerToBeBegun)
{
    enum class Stop { TakesItAndItIsAnswered, TakesItAndItGoesUnanswered, PausesAnotherSource };
    for (const Stop stop : {Stop::TakesItAndItIsAnswered, Stop::TakesItAndItGoesUnanswered,
                            Stop::PausesAnotherSource}) {
        SCOPED_TRACE(static_cast<int>(stop));
        CBroTaskPauses pauses(kAnswerMs);
        CCallingUnit caller;
        tagVideoBroTask pgm;
        if (stop == Stop::PausesAnotherSource) {
            pauses.Queue(Pgm(2, "SRC2"));
            ASSERT_TRUE(pauses.Take(pgm));
        }
        pauses.Queue(Pgm(1, "SRC1"));
        CueOfSrc1 cue(pauses);
        if (stop == Stop::PausesAnotherSource) {
            ASSERT_TRUE(cue.Advance(kAnswerMs));
            cue.Returned();
            EXPECT_TRUE(CBroTaskPauses::Call(pauses, 2, nullptr).Due()) << "SRC2's stays";
            pauses.End();
            EXPECT_FALSE(pauses.Take(pgm)) << "SRC1's, left queued, is not made";
            continue;
        }
        ASSERT_TRUE(cue.Waits());
        ASSERT_TRUE(pauses.Take(pgm));
        EXPECT_EQ(pgm.TaskID, 1);
        std::optional<CBroTaskPauses::Call> call;
        call.emplace(pauses, 1, &caller);
        EXPECT_TRUE(call->Due()) << "made, though the cue came first";
        // The call began as the cue came: it has the time of an answer from there.
        ASSERT_TRUE(cue.Advance(kAnswerMs - 1));
        ASSERT_TRUE(cue.Waits());
        EXPECT_FALSE(caller.CallGivenUp()) << "given up before its answer could come";
        if (stop == Stop::TakesItAndItIsAnswered) {
            call.reset();
            pauses.End();
        } else {
            plat::TestClock::Advance(1);
        }
        cue.Returned();
        EXPECT_EQ(caller.CallGivenUp(), stop == Stop::TakesItAndItGoesUnanswered);
    }
}
