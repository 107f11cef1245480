// The process unit's pause queue on its own, on the program's manual clock: one pause a
// device, dropped by a cue of its source; a pause under way that a cue leaves the time an
// answer takes, then drops (not made when its call has not begun, its call given up when it
// has), and that is not given up once it has ended.
#include "drivers/model/DeviceCalls.h"
#include "drivers/tasks/BroTaskPauses.h"

#include "platform/TimeSource.h"

#include <gtest/gtest.h>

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

} // namespace

TEST(BroTaskPauses, OnePauseADeviceAndACueDropsItsSourcesPause)
{
    CBroTaskPauses pauses(kAnswerMs);
    pauses.Queue(Pgm(1, "SRC1"));
    pauses.Queue(Pgm(2, "SRC2"));
    pauses.Queue(Pgm(3, "src1")); // the same device: replaces the first
    tagVideoBroTask pgm;
    ASSERT_TRUE(pauses.Take(pgm));
    EXPECT_EQ(pgm.TaskID, 2);
    pauses.Drop("SRC1"); // SRC2's is under way: it stays
    {
        const CBroTaskPauses::Call call(pauses, 2, nullptr);
        EXPECT_TRUE(call.Due());
    }
    pauses.End();
    EXPECT_FALSE(pauses.Take(pgm)) << "the queued pause of SRC1 was dropped";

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
        std::future<void> cue;
        // However the case ends, the pause ends before the cue is waited for.
        struct EndAtExit {
            CBroTaskPauses &pauses;
            ~EndAtExit() { pauses.End(); }
        } endAtExit{pauses};
        std::optional<CBroTaskPauses::Call> call;
        if (when != Call::NotBegun) {
            call.emplace(pauses, 1, &caller);
            ASSERT_TRUE(call->Due());
        }
        const int waiting = plat::TestClock::TimedWaiters();
        cue = std::async(std::launch::async, [&] { pauses.Drop("SRC1"); });
        ASSERT_TRUE(plat::TestClock::WaitForTimedWaiters(waiting + 1));
        plat::TestClock::Advance(kAnswerMs - 1);
        ASSERT_TRUE(plat::TestClock::WaitForSettled(waiting + 1));
        EXPECT_FALSE(caller.CallGivenUp()) << "given up before its answer could come";
        if (when == Call::Answered) {
            call.reset();
            pauses.End();
        } else {
            plat::TestClock::Advance(1);
        }
        cue.get();
        if (when == Call::NotBegun) {
            EXPECT_FALSE(CBroTaskPauses::Call(pauses, 1, &caller).Due()) << "not made";
        }
        EXPECT_EQ(caller.CallGivenUp(), when == Call::Unanswered);
        call.reset();
        pauses.End();
        EXPECT_FALSE(pauses.Take(pgm));
    }
}
