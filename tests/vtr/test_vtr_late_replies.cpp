// A Betacam source on a VTR that answers every command late, inside the reply wait (slow, not
// broken), in real time: a call given up once its command has reached the VTR ends at once,
// and the next call on the same line, made at once, is answered by its own reply only. The
// late acknowledgement of the given-up call answers no later command, and its late status
// answers no position request.
#include "drivers/model/DeviceCalls.h"
#include "drivers/sources/vtr/CVideoSrc_BetaCamX.h"
#include "tests/kit/SimLine.h"
#include "tests/model/DeviceTestKit.h"
#include "tests/sim/VtrSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace {

constexpr int kPort = 43;
constexpr uint32_t kLateMs = 350;
constexpr int32_t kTapeAt = 1000;
using Clock = std::chrono::steady_clock;

class VtrLateRepliesTest : public ::testing::Test {
protected:
    VtrLateRepliesTest()
    {
        source.InitInstance("/etc/tvx/VTR1", "VTR1");
        source.GetPlayList().SetOwner(nullptr);
    }
    ~VtrLateRepliesTest() override { source.DevClose(); }

    // Runs `call` as a device call on a unit's thread and gives the call up once its command
    // has reached the VTR: how long the call went on after the give-up, in ms.
    long GiveUp(const std::function<void(CVideoSrc_BetaCamX &)> &call)
    {
        CCallingUnit unit;
        vtr.ClearCommands();
        auto running = std::async(std::launch::async, [&] {
            CCallingUnit::Scope bound(&unit);
            CDeviceCall inside(&source);
            call(source);
        });
        EXPECT_TRUE(devtest::Eventually([&] { return !vtr.Commands().empty(); }));
        const auto givenUp = Clock::now();
        unit.GiveUpCall(true);
        running.get();
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - givenUp).count());
    }

    kit::SimLine<kestsim::VtrSim> farEnd{plat::SerialPortKind::COM, kPort};
    kestsim::VtrSim &vtr = farEnd.Sim();
    devtest::MountedSettings m_settings{devtest::Section(
        "VTR1", {{"class", "CVideoSrc_BetaCamX"}, {"Com", std::to_string(kPort)}})};
    CVideoSrc_BetaCamX source;
};

} // namespace

TEST_F(VtrLateRepliesTest, TheLateAnswerOfAGivenUpCallAnswersNoOtherCall)
{
    ASSERT_TRUE(farEnd.Pty().Valid());
    ASSERT_EQ(source.DevOpen(), 1);
    ASSERT_EQ(source.DevIsOpen(), 1);
    struct Case {
        const char *what;
        std::function<void(CVideoSrc_BetaCamX &)> givenUp;
        // After the give-up: the VTR refuses PLAY, or answers nothing more.
        bool refusePlay, silentAfter;
        std::function<int(CVideoSrc_BetaCamX &)> next;
        int result;
    };
    const Case cases[] = {
        {"the refused PLAY is refused", [](CVideoSrc_BetaCamX &s) { s.DevStop(); }, true, false,
         [](CVideoSrc_BetaCamX &s) { return s.DevPlay(nullptr); }, 0},
        {"the unanswered PLAY fails", [](CVideoSrc_BetaCamX &s) { s.DevStop(); }, false, true,
         [](CVideoSrc_BetaCamX &s) { return s.DevPlay(nullptr); }, 0},
        {"the position reads the tape's", [](CVideoSrc_BetaCamX &s) { s.DevTest(nullptr); }, false,
         false,
         [](CVideoSrc_BetaCamX &s) {
             timecode_t position = -1;
             return s.DevGetPosition2(1, position) ? static_cast<int>(position) : -1;
         },
         kTapeAt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vtr.SetPosition(kTapeAt);
        vtr.SetDelay(kLateMs);
        const long took = GiveUp(c.givenUp);
        EXPECT_LT(took, static_cast<long>(kLateMs)) << "the given-up call ended before the reply";
        vtr.SetRefused(0x20, 0x01, c.refusePlay);
        if (c.silentAfter) vtr.SetSilent(true);
        EXPECT_EQ(c.next(source), c.result);
        // The next case starts with the VTR connected and stopped.
        vtr.SetRefused(0x20, 0x01, false);
        vtr.SetSilent(false);
        vtr.SetDelay(0);
        ASSERT_EQ(source.GetVTR()->Stop(), 1);
        vtr.SetPosition(kTapeAt);
    }
}
