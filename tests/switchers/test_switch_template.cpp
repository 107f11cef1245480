// The serial switch driver template on a router written the way a model is: its options
// decide how the device opens (the own line, a check that fails the open, a line shared with
// another device), which port key it reads, how its takes and presets go and what the base
// keeps; a command that does not go out leaves the base's entries; the take lines go to the
// model's log type, and none when the device does not even activate.
#include "tests/switchers/SwitcherTestKit.h"

#include "drivers/switchers/CVideoSwitchSerialA.h"

#include <functional>
#include <string>
#include <vector>

using namespace devtest;
using namespace swtest;

namespace {

// Port the router's IO object is built with; the port-key cases expect it to stay in place when
// the setting has no usable port. The tests' own lines use 151 upward so that a setting can be
// seen to change it.
constexpr int kLinePort = 150;
// Options name this as the log type, and LogCapture reads the take lines under the same string.
constexpr const char *kLogType = "LOG_TEMPLATE_ROUTER";
using Options = CVideoSwitchSerialA::Options;
using Open = CVideoSwitchSerialA::Open;
using Preset = CVideoSwitchSerialA::Preset;

// A router of 16 inputs on 2 outputs: a route is 'R' channel entry, a preset 'P' channel
// entry; it is never answered.
class CSerialIO_TemplateRouter : public CSerialSwitchIO {
public:
    // Fixes port 150, 9600 baud and a turnaround gap of 50 for every router in this file. Each
    // test then points the port elsewhere through its settings section.
    CSerialIO_TemplateRouter()
        : CSerialSwitchIO({.port = kLinePort, .baud = 9600, .turnaroundGap = 50})
    {
    }
};

// Driver under test: the template base decides clamping, opening and bookkeeping, and this class
// only supplies the wire frames and a device check whose result and call count the tests control.
class TemplateRouter : public CVideoSwitchSerial<CSerialIO_TemplateRouter> {
public:
    explicit TemplateRouter(const Options &options) : CVideoSwitchSerial(options) {}

    // Returned by CheckDevice; the open cases set it false to make an Own or Shared open fail.
    bool passCheck = true;
    // Counts CheckDevice calls, so the open tests can tell whether an open checked the device and
    // whether a second open checked it again.
    int checks = 0;

protected:
    // Receives the entry after the base has applied its rules, so the frame shows them: a direct
    // take of 20 arrives here as 16 unless clamping is off. Returns WriteFrame's result, which the
    // tests see as the take's 1 or 0.
    int SendRoute(CSerialIO_TemplateRouter &port, int channel, int entry) override
    {
        return port.WriteFrame({'R', static_cast<uint8_t>(channel), static_cast<uint8_t>(entry)});
    }
    // Reached only under Preset::Sent; with Kept or Base a preset writes nothing, as the cases'
    // empty frames show.
    int SendPreset(CSerialIO_TemplateRouter &port, int channel, int entry) override
    {
        return port.WriteFrame({'P', static_cast<uint8_t>(channel), static_cast<uint8_t>(entry)});
    }
    // Counts before returning, so a failing check is counted too, e.g. one check and a closed port
    // in the "check that fails" case.
    bool CheckDevice() override
    {
        ++checks;
        return passCheck;
    }
};

// Defaults to the plain open and the base's preset handling, the setup most cases start from.
Options RouterOptions(Open open = Open::Plain, Preset preset = Preset::Base)
{
    // 16 sources and 2 channels: the 16 is why entry 20 is held to 16, and the 2 is why channel 3
    // is refused.
    Options options{"LVSWITCH_TEMPLATE", "Template router", 16, 2};
    options.open = open;
    options.preset = preset;
    options.logType = kLogType;
    return options;
}

// Same options with clampEntry off, so an out-of-range entry goes to the wire unchanged.
Options Unclamped()
{
    Options options = RouterOptions();
    options.clampEntry = false;
    return options;
}

// Same three-byte layout as SendRoute and SendPreset write, so the expected bytes are built the
// way the driver builds them.
Bytes Frame(char kind, int channel, int entry)
{
    return {static_cast<uint8_t>(kind), static_cast<uint8_t>(channel), static_cast<uint8_t>(entry)};
}

// One-key section whose key defaults to "COM"; the port-key cases build their own sections to try
// other keys.
std::string RouterSetting(const char *name, int port, const char *key = "COM")
{
    return Section(name, {{key, std::to_string(port)}});
}

} // namespace

TEST(SwitchTemplate, TakesAndPresetsGoAsTheOptionsSay)
{
    struct Case {
        const char *what;
        Options options;
        std::function<int(TemplateRouter &)> command;
        Bytes sent; // empty: nothing goes out
        int channel;
        Entries entries; // of the channel, after the command
    };
    // Calls the base class's DevPreset directly, skipping the template's preset rules, so the base
    // holds 40 unchanged; the take then sends that stored 40 even though 40 is beyond the 16
    // sources.
    const auto presetAt = [](int entry) {
        return [entry](TemplateRouter &sw) {
            sw.CVideoSwitchA::DevPreset(1, entry);
            return sw.DevTake(1);
        };
    };
    // Entries read {preset, program}: for example, a direct take of 20 on channel 1 sends 16 and
    // leaves {0, 16}, and a kept preset of 30 stores 16 and sends nothing.
    const Case cases[] = {
        {"a direct take holds the entry to the sources",
         RouterOptions(),
         [](TemplateRouter &sw) { return sw.DevDirectTake(1, 20); },
         Frame('R', 1, 16),
         1,
         {0, 16}},
        {"entry 0 becomes entry 1",
         RouterOptions(),
         [](TemplateRouter &sw) { return sw.DevDirectTake(2, 0); },
         Frame('R', 2, 1),
         2,
         {0, 1}},
        {"without clamping the entry goes as given",
         Unclamped(),
         [](TemplateRouter &sw) { return sw.DevDirectTake(1, 20); },
         Frame('R', 1, 20),
         1,
         {0, 20}},
        {"the take routes the preset entry the base holds, not held to range",
         RouterOptions(),
         presetAt(40),
         Frame('R', 1, 40),
         1,
         {0, 40}},
        {"a sent preset",
         RouterOptions(Open::Plain, Preset::Sent),
         [](TemplateRouter &sw) { return sw.DevPreset(1, 30); },
         Frame('P', 1, 16),
         1,
         {16, 0}},
        {"a kept preset is only kept, held to the sources",
         RouterOptions(Open::Plain, Preset::Kept),
         [](TemplateRouter &sw) { return sw.DevPreset(1, 30); },
         {},
         1,
         {16, 0}},
        {"the base's preset keeps the entry as given",
         RouterOptions(),
         [](TemplateRouter &sw) { return sw.DevPreset(1, 30); },
         {},
         1,
         {30, 0}},
    };
    // A fresh port per case, 151 upward, so no case sees a previous case's line or bytes.
    int port = 151;
    for (const Case &c : cases) {
        PlainLine line(plat::SerialPortKind::COM, port);
        MountedSettings settings(RouterSetting("TR", port));
        ++port;
        // A new router each case, so base entries and the check count never carry over.
        TemplateRouter sw(c.options);
        ASSERT_TRUE(Init(sw, "TR")) << c.what;
        // The command is tried only after a successful plain open of the case's own port.
        ASSERT_EQ(sw.DevOpen(), 1) << c.what;
        EXPECT_EQ(c.command(sw), 1) << c.what;
        // For an empty frame the test waits 200 for a single byte and expects none.
        if (c.sent.empty())
            EXPECT_FALSE(line.Peer().WaitForBytes(1, 200)) << c.what << ": nothing goes out";
        else
            EXPECT_TRUE(line.Got(c.sent)) << c.what;
        EXPECT_EQ(BaseEntries(sw, c.channel), c.entries) << c.what;
    }
}

TEST(SwitchTemplate, ACommandThatDoesNotGoOutLeavesTheEntriesAndIsLogged)
{
    PlainLine line(plat::SerialPortKind::COM, 160);
    MountedSettings settings(RouterSetting("TR", 160));
    DebugOn debug;
    LogCapture log(kLogType);
    // Preset::Sent makes a preset go out on the line, so it can fail after the hang-up below.
    TemplateRouter sw(RouterOptions(Open::Plain, Preset::Sent));
    ASSERT_TRUE(Init(sw, "TR"));

    // Channel 3 is past the 2 channels: refused with 0 before the line is touched.
    EXPECT_EQ(sw.DevDirectTake(3, 5), 0) << "a channel the base does not keep";
    EXPECT_EQ(sw.DevPreset(3, 5), 0);
    EXPECT_EQ(sw.DevTake(3), 0);
    EXPECT_FALSE(line.Peer().WaitForBytes(1, 200)) << "refused before anything went out";
    // No DevOpen was called, yet the valid take below returns 1, so a valid command gets its port
    // open without it.
    EXPECT_EQ(sw.DevIsOpen(), 0) << "not even the port opened for them";
    EXPECT_EQ(log.Count(), 0u) << "nothing was tried, nothing logged";

    EXPECT_EQ(sw.DevDirectTake(1, 5), 1);
    EXPECT_TRUE(line.Got(Frame('R', 1, 5)));
    const std::string name = sw.GetInstanceName();
    // The log head right-aligns the instance name in eight columns; a name of "TR" gives six
    // spaces, so "(      TR) DirectTake(OK)".
    EXPECT_TRUE(log.Has("(" + std::string(8 - name.size(), ' ') + name + ") DirectTake(OK)"))
        << name;

    // With the peer gone, every write fails from here on.
    line.Peer().HangUp();
    log.Clear();
    // The base's own preset touches no line, so it still stores 9 after the hang-up.
    ASSERT_EQ(sw.CVideoSwitchA::DevPreset(1, 9), 1);
    EXPECT_EQ(sw.DevDirectTake(1, 7), 0);
    EXPECT_EQ(sw.DevPreset(1, 8), 0);
    EXPECT_EQ(sw.DevTake(1), 0);
    // Preset 9 from the base call and program 5 from the earlier take; the failed take of 7, the
    // preset of 8 and the take all leave them.
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{9, 5})) << "the base is told of none of them";
    const std::string head = "(" + std::string(8 - name.size(), ' ') + name + ") ";
    // The exact texts are pinned: "failed" in lower case for the direct take, "Failed" for the
    // other two.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{head + "DirectTake(failed)", head + "Preset(Failed)",
                                        head + "Take(Failed)"}));
}

TEST(SwitchTemplate, OpensTheirLineAsTheOptionsSay)
{
    struct Case {
        const char *what;
        Open open;
        bool bound; // the line is there
        bool passCheck;
        int opened;
        int32_t status;
        const char *text; // "": the status's own text
        int checks;
        int openAfter;
    };
    // Plain never calls the check, even with passCheck false, while Own and Shared check once the
    // port has opened; a port that will not open is never checked.
    const Case cases[] = {
        {"plain: the own port", Open::Plain, true, false, 1, DEVSTATUS_NORMAL, "", 0, 1},
        {"plain: a port that will not open", Open::Plain, false, true, 0, DEVSTATUS_COM_OPEN_FAILED,
         "", 0, 0},
        {"own: checked", Open::Own, true, true, 1, DEVSTATUS_NORMAL, "", 1, 1},
        {"own: a check that fails closes the port again", Open::Own, true, false, 0,
         DEVSTATUS_RUN_FAILED, "Open device failed", 1, 0},
        {"own: a port that will not open is not checked", Open::Own, false, true, 0,
         DEVSTATUS_COM_OPEN_FAILED, "", 0, 0},
        {"shared: the own line is checked", Open::Shared, true, false, 0, DEVSTATUS_RUN_FAILED,
         "Open device failed", 1, 0},
        {"shared: no line", Open::Shared, false, true, 0, DEVSTATUS_COM_OPEN_FAILED, "", 0, 0},
    };
    int port = 161;
    for (const Case &c : cases) {
        std::unique_ptr<PlainLine> line;
        // Unbound cases create no line, and their setting names port 199, where nothing is there
        // to open.
        if (c.bound) line = ComLine(port);
        MountedSettings settings(RouterSetting("TR", c.bound ? port : 199));
        ++port;
        TemplateRouter sw(RouterOptions(c.open));
        sw.passCheck = c.passCheck;
        ASSERT_TRUE(Init(sw, "TR")) << c.what;
        EXPECT_EQ(sw.DevOpen(), c.opened) << c.what;
        EXPECT_EQ(sw.GetDevStatus().nCode, c.status) << c.what;
        // An empty text leaves the status text unchecked.
        if (*c.text) {
            EXPECT_EQ(sw.GetDevStatus().GetText(), CString(c.text)) << c.what;
        }
        EXPECT_EQ(sw.checks, c.checks) << c.what;
        // Reports the device's own port, so a failed check shows up here as closed again.
        EXPECT_EQ(sw.Protocol().DevIsOpen(), c.openAfter) << c.what;
        // Only a checked open that succeeded gets here: its status is forced to RUN_FAILED, and a
        // reopen must return 1 without another check.
        if (c.open != Open::Plain && c.opened) {
            sw.SetDevStatus(DEVSTATUS_RUN_FAILED);
            EXPECT_EQ(sw.DevOpen(), 1) << c.what << ": open already";
            EXPECT_EQ(sw.checks, c.checks) << c.what << ": not checked again";
        }
    }
}

TEST(SwitchTemplate, DevicesOnOneLineShareTheOwnersProtocolObject)
{
    auto line = ComLine(170);
    MountedSettings settings(RouterSetting("TR", 170));
    // Runs both with and without isOpenShares; each pass's devices are destroyed at the end of the
    // pass, so the next pass's owner opens the line afresh.
    for (const bool isOpenShares : {false, true}) {
        Options options = RouterOptions(Open::Shared);
        options.isOpenShares = isOpenShares;
        // Both read section "TR" and so name port 170; the one that opens first becomes the owner.
        TemplateRouter owner(options), sharer(options);
        ASSERT_TRUE(Init(owner, "TR"));
        ASSERT_TRUE(Init(sharer, "TR"));
        // The owner has to open first: it opens and checks its own port, while the sharer's open
        // takes the owner's line without a check.
        ASSERT_EQ(owner.DevOpen(), 1);
        EXPECT_EQ(sharer.DevOpen(), 1) << "the owner's line is taken as it is";
        EXPECT_EQ(sharer.GetDevStatus().nCode, DEVSTATUS_NORMAL);
        EXPECT_EQ(owner.checks + sharer.checks, 1) << "only the owner's own port is checked";
        EXPECT_EQ(sharer.Protocol().DevIsOpen(), 0) << "the sharer's own port stays closed";
        // isOpenShares alone decides whether the sharer reports the owner's open line as its own.
        EXPECT_EQ(sharer.DevIsOpen(), isOpenShares ? 1 : 0);

        // The frame goes out through the owner's object, but only the sharer records entry 4.
        EXPECT_EQ(sharer.DevDirectTake(2, 4), 1);
        EXPECT_TRUE(line->Got(Frame('R', 2, 4))) << "through the owner's object";
        EXPECT_EQ(BaseEntries(sharer, 2).pgm, 4);
        EXPECT_EQ(BaseEntries(owner, 2).pgm, 0) << "each device keeps its own entries";
        // Closing the sharer leaves the owner's port open.
        EXPECT_EQ(sharer.DevClose(), 1);
        EXPECT_EQ(owner.Protocol().DevIsOpen(), 1) << "a sharer's close leaves the line open";
    }
}

TEST(SwitchTemplate, PortKeysInTheModelsCase)
{
    struct Case {
        const char *what;
        const char *portKey;
        int portDefault;
        std::string setting;
        int port;
    };
    // Key matching ignores case ("Com" finds "COM"); a missing key keeps 150 unless portDefault
    // gives a port (2 here), and 70000 does not fit, so 150 stays.
    const Case cases[] = {
        {"\"COM\"", "COM", -1, Section("TR", {{"COM", "7"}}), 7},
        {"\"Com\"", "Com", -1, Section("TR", {{"Com", "8"}}), 8},
        {"a key in another case is the same key", "Com", -1, Section("TR", {{"COM", "9"}}), 9},
        {"a missing key keeps the line's port", "COM", -1, Section("TR", {{"Baud", "9"}}),
         kLinePort},
        {"a missing key gives the model's default", "COM", 2, Section("TR", {}), 2},
        {"a number that does not fit changes nothing", "COM", -1, Section("TR", {{"COM", "70000"}}),
         kLinePort},
    };
    for (const Case &c : cases) {
        // Only Init runs here, with no line and no DevOpen: the test reads the port number the
        // settings produced.
        MountedSettings settings(c.setting);
        Options options = RouterOptions();
        options.portKey = c.portKey;
        options.portDefault = c.portDefault;
        TemplateRouter sw(options);
        ASSERT_TRUE(Init(sw, "TR")) << c.what;
        EXPECT_EQ(sw.Protocol().GetPortNumber(), c.port) << c.what;
    }
}
