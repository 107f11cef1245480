// The Leitch VDCP dialect against the simulator: the port object's status request and id list
// in NEW form, the store over it (renames not sent, the loader), and the recorder that takes a
// port another device holds as it is and turns EE mode off once after its own open.
#include "drivers/model/CVideoRecA.h"
#include "drivers/sources/vdcp/CSerialIO_VDCP_LEITCH.h"
#include "drivers/sources/vdcp/CVideoStore_VDCP_LEITCH.h"
#include "tests/sources/VdcpTestKit.h"

#include "Kest20/InstanceRegistry.h"

#include <gtest/gtest.h>

using namespace vdcptest;

namespace {

// The store and LREC1 both name this port, so LREC1 finds it already held by the store; LREC2
// alone uses kRecPort.
constexpr int kPort = 35;
constexpr int kRecPort = 36;

// Each test gets two simulated lines and the mounted settings of LSTORE, LREC1 and LREC2. Members
// are destroyed in reverse order, so the devices are deleted first, then the settings, then the
// lines.
class LeitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(line.pty.Valid());
        ASSERT_TRUE(recLine.pty.Valid());
        // The store's id list and loader read replies in the NEW form, so the simulator must
        // answer in that form.
        line.sim.SetNewFormIdList(true);
        // The recorder line reports channel 3 as free, which is the Encoder that LREC2 names.
        recLine.sim.SetFreeChannels({3});
    }
    // Creates or fetches the component `id`. InitInstance runs only while the object status is
    // below 3, so an instance that is already set up is not initialized again.
    template <class T> T &Make(const char *id)
    {
        auto *device = dynamic_cast<T *>(glCreateComponent(id, "", T::GetClassID(), 0));
        EXPECT_NE(device, nullptr) << id;
        if (device->GetObjectStatus() < 3)
            device->InitInstance((std::string("/etc/tvx/") + id).c_str(), id);
        return *device;
    }

    SimLine line{kPort};
    SimLine recLine{kRecPort};
    devtest::MountedSettings m_settings{
        devtest::Section(
            "LSTORE",
            {{"class", "CVideoStore_VDCP_LEITCH"}, {"Com", std::to_string(kPort)}, {"Port", "1"}}) +
        devtest::Section("LREC1", {{"class", "CVideoRec_VDCP_Leitch"},
                                   {"Com", std::to_string(kPort)},
                                   {"Encoder", "3"}}) +
        devtest::Section("LREC2", {{"class", "CVideoRec_VDCP_Leitch"},
                                   {"Com", std::to_string(kRecPort)},
                                   {"Encoder", "3"},
                                   // A late answer on a loaded machine is no second try.
                                   {"ComTimeout", "20000"}})};
    devtest::DeleteDevices m_cleanup{{"LSTORE", "LREC1", "LREC2"}};
};

} // namespace

// The frame is read as length-prefixed ids after its two leading bytes. 2 gives "A1", 0 gives an
// empty id that is skipped, 5 gives "CLIP7", and 4 has only one byte left, so the cut id is "X".
TEST(LeitchIdList, LengthPrefixedIdsEmptyOnesSkippedAndACutLastOne)
{
    const Bytes frame =
        VdcpSim::Frame(0xB0, 0x91, {0, 0, 2, 'A', '1', 0, 5, 'C', 'L', 'I', 'P', '7', 4, 'X'});
    vdcp::Reply reply;
    reply.nKind = vdcp::kStx;
    reply.nLength = static_cast<int32_t>(frame.size());
    std::copy(frame.begin(), frame.end(), reply.bytes.begin());
    CStringArray names;
    ASSERT_TRUE(vdcp::ParseNewIdList(reply, names));
    ASSERT_EQ(names.GetSize(), 3);
    EXPECT_EQ(names[0], CString("A1"));
    EXPECT_EQ(names[1], CString("CLIP7"));
    EXPECT_EQ(names[2], CString("X"));
}

// Open asks for the first status bytes only (data 0x01). DeleteId sends 0xA0 with the id length
// first: 5, then "CLIP1".
TEST_F(LeitchTest, ThePortAsksTwoStatusBytesAndFollowsAShuttleWithItsCounter)
{
    CRetiring<CSerialIO_VDCP_LEITCH> port;
    port.SetPortNumber(kPort);
    ASSERT_EQ(port.GetActivePort().get(), &port);
    ASSERT_EQ(port.Open(), 1);
    EXPECT_EQ(line.sim.Commands().back().cmd1, 0xB0);
    EXPECT_EQ(line.sim.Commands().back().data, Bytes{0x01}) << "the first status bytes only";
    ASSERT_EQ(port.VariablePlay(-0.5), 1);
    EXPECT_DOUBLE_EQ(port.GetCounterSpeed(), -10.0);
    ASSERT_EQ(port.DeleteId("CLIP1"), 1);
    const auto last = line.sim.Commands().back();
    EXPECT_EQ(last.cmd1, 0xA0);
    EXPECT_EQ(last.data, (Bytes{5, 'C', 'L', 'I', 'P', '1'}));
}

TEST_F(LeitchTest, TheStoreSendsNoRenamesAndLoadsTheListInOneReply)
{
    line.sim.AddClip("A1", 25);
    // The sim now holds five clips, CLIP1, NEWS0100, A1, the unnamed one and CLIP7. The unnamed
    // one is skipped in lists, leaving the four names counted below.
    line.sim.AddClip("", 0);
    line.sim.AddClip("CLIP7", 25);
    auto &store = Make<CVideoStore_VDCP_LEITCH>("LSTORE");
    ASSERT_EQ(store.DevOpen(), 1);
    EXPECT_EQ(line.sim.SelectedChannel(), 1);
    const size_t sent = line.sim.Commands().size();
    // The rename reports success although no command reaches the line.
    EXPECT_EQ(store.DevRename("CLIP1", "CLIP2"), 1);
    EXPECT_EQ(line.sim.Commands().size(), sent);

    CStringArray ids;
    EXPECT_EQ(store.DevIDList(ids, 0, 1), 4) << "the limit has no effect";
    EXPECT_EQ(store.DevGetClipSize("NEWS0100"), 1500);

    CVideoClipCache &cache = store.GetClipCache();
    EXPECT_EQ(store.DevLoadTotalClip(), 1);
    // The loader marks the cache valid, then ends its loading mark.
    ASSERT_TRUE(devtest::Eventually([&] { return cache.IsValid() == 1 && !cache.IsLoading(); }));
    EXPECT_EQ(cache.GetSize(), 4);
    // One id list request comes from DevIDList and one from the loader, each answered in a single
    // reply.
    EXPECT_EQ(line.sim.CountOf(0xB0, 0x11), 2u);
}

TEST_F(LeitchTest, ARefusedSystemWordStillLoadsTheList)
{
    auto &store = Make<CVideoStore_VDCP_LEITCH>("LSTORE");
    ASSERT_EQ(store.DevOpen(), 1);
    CVideoClipCache &cache = store.GetClipCache();
    line.sim.SetFaults(Refusing(), 1); // the system word only: its limit has no effect anyway
    EXPECT_EQ(store.DevLoadTotalClip(), 1);
    ASSERT_TRUE(devtest::Eventually([&] { return !cache.IsLoading(); }));
    // The list itself is still asked once, though the refused system word came first.
    EXPECT_EQ(line.sim.CountOf(0xB0, 0x11), 1u);
    EXPECT_EQ(cache.GetSize(), 2) << "CLIP1 and NEWS0100";
}

TEST_F(LeitchTest, ARecorderOnAHeldPortChecksTheEncoderAndItsOwnOpenTurnsEEModeOff)
{
    auto &store = Make<CVideoStore_VDCP_LEITCH>("LSTORE");
    ASSERT_EQ(store.DevOpen(), 1);
    auto &held = Make<CVideoRecA>("LREC1");
    // The port is held by the store, so this open fails with a conflict text instead of reopening
    // the port.
    EXPECT_EQ(held.DevOpen(), 0);
    EXPECT_EQ(std::string(held.GetDevStatus().szText), "Encoder port conflict");
    EXPECT_EQ(line.sim.CountOf(0xA0, 0x21), 0u) << "the held port is not reopened";

    auto &own = Make<CVideoRecA>("LREC2");
    ASSERT_EQ(own.DevOpen(), 1);
    // EE mode off is sent as 0x90 0x0A with data 0, exactly once after the recorder's own open.
    EXPECT_EQ(recLine.sim.CountOf(0x90, 0x0A), 1u);
    EXPECT_EQ(recLine.sim.Commands().back().data, Bytes{0});
    ASSERT_EQ(own.DevClose(), 1);
    devtest::ManualTime time; // well past the 5 s spacing of open attempts
    // A second open after a close must not send the EE mode command again.
    ASSERT_EQ(devtest::RunAdvancing([&] { return own.DevOpen(); }), 1);
    EXPECT_EQ(recLine.sim.CountOf(0x90, 0x0A), 1u) << "once in the recorder's life";

    devtest::LogCapture report("#OVRA_STATUSDEV");
    // The Leitch turnaround gap runs on the manual clock.
    EXPECT_EQ(devtest::RunAdvancing([&] { return own.DevTest(""); }), 1);
    // DevTest must log a status report for LREC2 with ID 1 and this message text.
    EXPECT_TRUE(report.Has("<DEV=\"LREC2\" ID=\"1\" MSG=\"空闲 \">"));
}
