// A VDCP source on a server that answers every command late, inside the reply wait (slow, not
// broken), in real time: a call given up 100 ms in (as the process unit gives up the cue of a
// preset it passes over) ends at once, and the next call on the same port, made at once, is
// answered by its own reply only: the late answer of the given-up call answers nothing else.
#include "drivers/model/CVideoSrcA.h"
#include "drivers/model/DeviceCalls.h"
#include "tests/sources/VdcpTestKit.h"

#include "Kest20/InstanceRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

using namespace vdcptest;

namespace {

constexpr int kPort = 50;
constexpr uint32_t kLateMs = 350;
constexpr uint32_t kGiveUpMs = 100;

class VdcpLateRepliesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.pty.Valid());
        auto *made =
            dynamic_cast<CVideoSrcA *>(glCreateComponent("VDCP1", "", CVideoSrcA::GetClassID(), 0));
        ASSERT_NE(made, nullptr);
        made->InitInstance("/etc/tvx/VDCP1", "VDCP1");
        ASSERT_EQ(made->DevOpen(), 1);
        source = made;
    }

    // Runs `call` as a device call on a unit's thread and gives the call up `kGiveUpMs` in:
    // how long it took, in ms.
    long GiveUp(const std::function<void(CVideoSrcA &)> &call)
    {
        CCallingUnit unit;
        const auto start = Clock::now();
        auto running = std::async(std::launch::async, [&] {
            CCallingUnit::Scope bound(&unit);
            CDeviceCall inside(source);
            call(*source);
        });
        SleepMs(kGiveUpMs);
        unit.GiveUpCall(true);
        running.get();
        return MsSince(start);
    }

    SimLine line{kPort};
    devtest::MountedSettings m_settings{devtest::Section("VDCP1", {{"class", "CVideoSrcX_VDCP"},
                                                                   {"Com", std::to_string(kPort)},
                                                                   {"Decoder", "1"},
                                                                   {"ComTimeout", "700"}})};
    devtest::DeleteDevices m_cleanup{{"VDCP1"}};
    CVideoSrcA *source = nullptr;
};

} // namespace

TEST_F(VdcpLateRepliesTest, TheLateAnswerOfAGivenUpCallAnswersNoOtherCall)
{
    struct Case {
        const char *what;
        std::function<void(CVideoSrcA &)> givenUp;
        // After the give-up: the server's answers from then on, and the next call's result.
        bool silentAfter;
        std::function<int(CVideoSrcA &)> next;
        int result;
    };
    const Case cases[] = {
        {"the missing clip reads missing",
         [](CVideoSrcA &s) {
             int present = 0;
             s.DevIDReq("CLIP1", present);
         },
         false,
         [](CVideoSrcA &s) {
             int present = -1;
             s.DevIDReq("MISSING", present);
             return present;
         },
         0},
        {"the refused cue is refused", [](CVideoSrcA &s) { s.DevCue("CLIP1", 0, 250); }, false,
         [](CVideoSrcA &s) { return s.DevCue("MISSING", 0, 250); }, 0},
        {"the unanswered PLAY fails", [](CVideoSrcA &s) { s.DevPause(); }, true,
         [](CVideoSrcA &s) { return s.DevPlay(nullptr); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        line.sim.SetFaults(Late(kLateMs));
        const long took = GiveUp(c.givenUp);
        EXPECT_LT(took, static_cast<long>(kGiveUpMs + 200)) << "the given-up call ended at once";
        if (c.silentAfter) line.sim.SetFaults(Silent());
        EXPECT_EQ(c.next(*source), c.result);
        // The next case starts on a quiet line.
        line.sim.SetFaults({});
        SleepMs(static_cast<int>(kLateMs));
    }
}
