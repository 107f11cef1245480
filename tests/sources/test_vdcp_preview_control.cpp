// The preview control's clip size against the VDCP simulator: the preview manager asks the
// server's source it finds (without creating it), and a host tells a clip the server lacks
// (1 and the size 0) from a source it does not have (0).
#include "drivers/model/CVideoDevMgr.h"
#include "drivers/tasks/CVideoPreviewControl.h"
#include "drivers/tasks/CVideoPreviewTaskMgr.h"
#include "tests/sources/VdcpTestKit.h"

#include <gtest/gtest.h>

using namespace vdcptest;

namespace {

constexpr int kPort = 59;

std::string Settings()
{
    return devtest::Section("DevMgr", {{"VideoSrc", "{\"PV1\",\"PV2\"}"}}) +
           devtest::Section("PV1", {{"class", "CVideoSrc_VDCP"},
                                    {"Com", std::to_string(kPort)},
                                    {"Decoder", "1"},
                                    {"ComTimeout", "300"}}) +
           devtest::Section(
               "PV2",
               {{"class", "CVideoSrc_VDCP"}, {"Com", std::to_string(kPort)}, {"Decoder", "1"}});
}

} // namespace

TEST(VdcpPreviewControl, TheClipSizeTellsAMissingClipFromAMissingSource)
{
    SimLine line{kPort};
    ASSERT_TRUE(line.pty.Valid());
    devtest::MountedSettings settings{Settings()};
    CVideoDevMgr devices;
    devices.Initlization("/etc/tvx/DevMgr");
    devtest::DeleteDevices cleanup{{"PV1", "PV2"}};
    ASSERT_NE(devices.GetVideoSrcDev("PV1", 1), nullptr);
    CVideoPreviewTaskMgr mgr;
    CVideoPreviewControl control(100, "Main");

    struct Case {
        const char *dev, *clip;
        int32_t result, size; // the size after the call, which starts at -1
    };
    const Case cases[] = {
        {"PV1", "CLIP1", 1, 250},  {"PV1", "NEWS0100", 1, 1500},
        {"PV1", "MISSING", 1, 0},  // the server lacks it
        {"PV2", "CLIP1", 0, -1},   // listed, but not made: the control does not create it
        {"GHOST", "CLIP1", 0, -1}, // no such device
    };
    for (const Case &c : cases) {
        int32_t size = -1;
        EXPECT_EQ(control->GetClipSize(c.dev, c.clip, size), c.result) << c.dev << "/" << c.clip;
        EXPECT_EQ(size, c.size) << c.dev << "/" << c.clip;
    }
    EXPECT_EQ(devices.GetVideoSrcDev("PV2", 0), nullptr);
    EXPECT_GE(line.sim.Commands().size(), 3u) << "each size was asked on the line";
    devices.Finalization();
}
