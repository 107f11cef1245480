// The receive paths of the serial protocols during their exchanges: a VTR, a VDCP server, a
// tape robot, both changeover switches and the binary switchers run commands on a virtual line
// whose far end answers every write with the input's next blocks (or stays silent once it is used
// up). The manual clock moves on whenever the protocol waits, so unanswered tries cost no real
// time.
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzProcess.h"

#include "devext/device/CSerialEmulator.h"
#include "platform/TimeSource.h"

// Driver headers (their folders move with the protocol families).
#include "drivers/changeover/CSerialEchg.h"
#include "drivers/sources/robot/CSerialTapeRobot.h"
#include "drivers/sources/vdcp/CVDCP.h"
#include "drivers/sources/vtr/VtrProtocol.h"
#include "drivers/switchers/binary/CVideoSwitch_APS1602.h"
#include "drivers/switchers/binary/CVideoSwitch_BDS1602CP.h"
#include "drivers/switchers/binary/CVideoSwitch_BJSX.h"
#include "drivers/switchers/binary/CVideoSwitch_ONYX.h"
#include "drivers/switchers/binary/SwitchFrames.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

// The one line number every driver here opens and the far end serves, so each write a driver makes
// reaches FarEnd rather than a real device.
constexpr int kPort = 77;

// The far end: each write is answered with up to two blocks of the input.
class FarEnd : public CSerialEmulator {
public:
    // Keeps only a reference to the input, so the input must outlive this object; it is set up to
    // serve kPort and to be active from construction.
    explicit FarEnd(fuzz::Input &in) : m_in(in)
    {
        m_nPort = kPort;
        m_bActive = 1;
    }
    // Ignores what was written and answers with the input instead: the low bit of the next byte
    // picks one or two blocks (a byte of 0x05 gives two), answering stops early once the input is
    // used up, and an empty block sends nothing.
    int OnRecvData(const unsigned char *, int) override
    {
        for (int blocks = (m_in.Byte() & 1) + 1; blocks > 0 && !m_in.Empty(); --blocks) {
            const std::vector<uint8_t> block = m_in.Block(40);
            if (!block.empty()) SendData(block.data(), static_cast<int>(block.size()));
        }
        return 1;
    }

private:
    fuzz::Input &m_in;
};

// Each op picks one of eight VTR commands by op % 8; since ops are bytes, every case is reachable,
// and some commands draw their argument from the input too.
void RunVtr(fuzz::Input &in, const std::vector<int> &ops)
{
    CRetiring<CSerialVTR> vtr;
    vtr.SetPort(kPort);
    vtr.Open();
    for (int op : ops) {
        int32_t frames = 0, type = 0;
        char name[32];
        tagVTRStatus status;
        switch (op % 8) {
        case 0:
            vtr.Play();
            break;
        case 1:
            vtr.Stop();
            break;
        case 2:
            vtr.GetTimecode(2, &frames, 0);
            break;
        case 3:
            vtr.GetStatus(&status, 0);
            break;
        case 4:
            vtr.GetDeviceType(&type, name, sizeof name);
            break;
        case 5:
            // A byte times 997 gives cue positions from 0 up to 254235.
            vtr.CueUpWithData(static_cast<int32_t>(in.Byte()) * 997);
            break;
        case 6:
            vtr.SetTimeMode(op & 1);
            break;
        default:
            // A byte divided by 16 less 8 gives shuttle speeds from -8 up to 7.9375.
            vtr.Shuttle(in.Byte() / 16.0 - 8);
            break;
        }
    }
    vtr.Close();
}

void RunVdcp(fuzz::Input &in, const std::vector<int> &ops)
{
    CRetiring<CVDCP> vdcp;
    // The second argument is one of three values drawn from the input, chosen once before the port
    // opens.
    vdcp.SetPort(kPort, in.Choice(3));
    vdcp.Open();
    for (int op : ops) {
        int32_t a = 0, b = 0, c = 0, since = 0;
        timecode_t time;
        switch (op % 8) {
        case 0:
            vdcp.Play();
            break;
        case 1:
            vdcp.Stop();
            break;
        case 2:
            vdcp.GetPosition(&a, 0, &since);
            break;
        case 3:
            vdcp.GetStatus(&a, &b, &c, 0, &since);
            break;
        case 4:
            vdcp.PlayCue("CLIP0001", 200);
            break;
        case 5:
            vdcp.CueWithData("CLIP0002", 10, 250, 200);
            break;
        case 6:
            vdcp.GetSystemTime(time);
            break;
        default:
            vdcp.OpenPort(in.Choice(4), in.Choice(2), &a);
            break;
        }
    }
    vdcp.Close();
}

void RunRobot(fuzz::Input &in, const std::vector<int> &ops)
{
    CRetiring<CSerialTapeRobot> robot;
    robot.SetPortNumber(kPort);
    // A do-nothing handler is installed before DevOpen, so messages the robot raises during the
    // exchange go nowhere.
    robot.SetMessageHandler([](int32_t) {});
    robot.DevOpen();
    for (int op : ops) {
        uint32_t first = 0, second = 0;
        CString label;
        uint8_t value = 0;
        switch (op % 5) {
        case 0:
            // Slots are taken modulo 48, so 0 to 47.
            robot.Run(in.Byte() % 48);
            break;
        case 1:
            robot.QueryStatus(in.Choice(4), first, second);
            break;
        case 2:
            robot.ReadLabel(static_cast<char>('A' + in.Choice(4)), in.Choice(20), label);
            break;
        case 3:
            robot.ReadPresenceMap(first);
            break;
        default:
            robot.Query1(in.Byte() % 48, in.Byte(), value);
            break;
        }
    }
    robot.DevClose();
}

// Both switches are built but only the one chosen by `query` is opened and driven; the 485 switch
// alone answers DevQuery, and odd ops switch to channel 1 or 2 on either.
void RunEchg(fuzz::Input &in, const std::vector<int> &ops, bool query)
{
    CRetiring<CSerialEchg485> e485;
    CRetiring<CSerialEchg422> e422;
    CSerialEchg &line = query ? static_cast<CSerialEchg &>(e485) : e422;
    line.Reopen(kPort);
    for (int op : ops) {
        if (op & 1)
            line.DevSwitch(in.Choice(2) + 1);
        else if (query)
            e485.DevQuery();
        else
            e422.GetChannelState(in.Choice(10));
    }
    line.DevClose();
}

// All five switchers are built but only the one picked by model % 5 is opened; model comes from
// protocol - 5, so it is 0 to 4.
void RunSwitch(fuzz::Input &in, const std::vector<int> &ops, int model)
{
    CRetiring<CSerialIO_APS1602> aps;
    CRetiring<CSerialIO_BDS1602CP> bds;
    CRetiring<CSerialIO_ONYX> onyx;
    CRetiring<CSerialIO_BJSX> bjsx;
    CRetiring<CSerialIO_BJSX_V20> bjsx20;
    CSerialSwitchIO *lines[] = {&aps, &bds, &onyx, &bjsx, &bjsx20};
    CSerialSwitchIO &line = *lines[model % 5];
    line.SetPortNumber(kPort);
    line.DevOpen();
    for (int op : ops) {
        // Sources run 0 to 19, which reaches past what each model's frames take: BJSX gets 0 to 8
        // against the 0 to 7 BjsxFrame encodes, and BJSX_V20 gets 0 to 16 against 0 to 15.
        const int source = in.Byte() % 20;
        switch (model % 5) {
        case 0:
            aps.Send(op & 1 ? swframe::Aps1602Take(source) : swframe::Aps1602ProgramQuery());
            break;
        case 1: {
            int reported = -1;
            if (op % 3 == 0)
                bds.SendTake(source);
            else if (op % 3 == 1)
                bds.SendPreset(source);
            else
                bds.QueryStatus(reported);
            break;
        }
        case 2:
            // ONYX numbers its sources 1 to 20 and its buses 1 to 8.
            onyx.SendTake(source + 1, in.Byte() % 8 + 1);
            break;
        case 3:
            bjsx.SendSource(source % 9);
            break;
        default:
            bjsx20.SendSource(source % 17);
            break;
        }
    }
    line.DevClose();
}

} // namespace

// Runs once before any input; the process settings are set up first, and the KEST_SIO variable for
// the port is removed alongside the KEST_COM one.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ProcessSettings();
    // Only the virtual line answers on this number.
    setenv(("KEST_COM" + std::to_string(kPort)).c_str(), "/nonexistent/kest-fuzz", 1);
    unsetenv(("KEST_SIO" + std::to_string(kPort)).c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    // Ten protocols: 0 to 2 each run one device, 3 and 4 the two changeover switches, and 5 to 9
    // the five switchers.
    const int protocol = in.Choice(10);
    // One to four ops, each a full byte, all drawn before the far end takes any blocks for its
    // answers.
    std::vector<int> ops(in.Choice(4) + 1);
    for (int &op : ops) op = in.Byte();

    // Declared first so the manual clock outlives the far end and the exchange thread.
    plat::ScopedTestClock clock;
    CRetiring<FarEnd> far(in);
    std::atomic<bool> done{false};
    std::thread run([&] {
        switch (protocol) {
        case 0:
            RunVtr(in, ops);
            break;
        case 1:
            RunVdcp(in, ops);
            break;
        case 2:
            RunRobot(in, ops);
            break;
        case 3:
        case 4:
            RunEchg(in, ops, protocol == 3);
            break;
        default:
            RunSwitch(in, ops, protocol - 5);
            break;
        }
        // Set only once the chosen Run function has returned, after it closed its line, so the
        // loop below keeps advancing the clock through the close as well.
        done = true;
    });
    // Moves the clock on while anything waits on it. An exchange that never ends is reported
    // by libFuzzer's time-out (-timeout).
    while (!done)
        if (plat::TestClock::WaitForTimedWaiters(1, 1)) plat::TestClock::Advance(100);
    // The exchange is joined before the far end and the input it reads from go out of scope.
    run.join();
    return 0;
}
