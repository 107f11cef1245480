// Key tasks driving each serial keyer end to end: the key task unit finds the keyer through
// the device manager (which creates it from its setting and opens its line), and at the task's
// time the keyer's command reaches the simulated keyer; keyers of several channels each get
// their own tasks, also from a list that comes late.
#include "tests/keyers/KeyerDriverKit.h"
#include "tests/keyers/KeyerTestKit.h"

#include "drivers/tasks/CVideoKeyTaskTMU.h"
#include "drivers/tasks/CVideoKeyTaskTPU.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace devtest;
using namespace keydrv;
using Model = kestsim::KeyerSim::Model;

namespace {

// A ShiHui keyer on board port `port` whose logo, caption and clock are keys 3, 4 and 5.
std::string ShiHui(const char *name, int port)
{
    return Section(name, {{"class", "CVideoAux_ShiHui"},
                          {"DeviceTypeId", "LVAUX_KEYER"},
                          {"COM", std::to_string(port)},
                          {"Logo", "3"},
                          {"Title", "4"},
                          {"Time", "5"}});
}

int KeyOf(int32_t functype)
{
    return static_cast<int>(functype - KEYTASK_FUNC_LOGO + 3);
}

} // namespace

TEST(KeyerTasks, AKeyTaskReachesEachKeyerAtItsTime)
{
    struct Case {
        const char *keyerClass;
        plat::SerialPortKind kind;
        int port;
        Model model;
        const char *keys; // the keyer's settings beside class, type and port
        int32_t functype;
        kestsim::KeyerSim::Command command;
        const char *report; // "#OVRA_KEY", or none
    };
    const std::vector<Case> cases{
        {"CVideoAux_DSK50D",
         kCom,
         27,
         Model::Dsk50d,
         "KeyArray=4,6\r\nTitle=2\r\nnRetryTime=1\r\n",
         KEYTASK_FUNC_TITLE,
         {6, true},
         nullptr},
        {"CVideoAux_ShiHui",
         kSio,
         47,
         Model::ShiHui,
         "Title=7\r\n",
         KEYTASK_FUNC_TITLE,
         {7, true},
         "STATUS = \"1\",FUNCTYPE =\"257\""},
        {"CVideoAux_TrikKey",
         kSio,
         48,
         Model::TrikKey,
         "",
         KEYTASK_FUNC_TITLE,
         {3, true},
         "STATUS = \"1\",FUNCTYPE =\"257\""},
    };
    for (const Case &c : cases) {
        ManualTime time;
        DebugOn debug;
        KeyerLine line(c.kind, c.port, c.model);
        const std::string port = std::to_string(c.port);
        kit::MountedSettings settings(
            Section("DevMgr", {{"VideoAux", R"({"KEY1"})"}}) +
            Section("KEY1",
                    {{"class", c.keyerClass}, {"DeviceTypeId", "LVAUX_KEYER"}, {"COM", port}}) +
            c.keys);
        LogCapture keyLog("#OVRA_KEY");
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        DeleteDevices cleanup({"KEY1"});

        CVideoKeyTaskTMU tmu;
        const int64_t start = ManualTime::Now() + 3 * kSecond;
        ASSERT_EQ(tmu->AddTask(keytest::KeyTask(1, "KEY1", start, c.functype, "AUTO", 3, 1)), 1)
            << c.keyerClass;
        ASSERT_TRUE(AdvanceUntil([&] { return !line.Sim().Commands().empty(); })) << c.keyerClass;
        // The wait to the start counts whole milliseconds of the tick clock.
        EXPECT_GE(ManualTime::Now() + kMs, start) << c.keyerClass;
        EXPECT_EQ(line.Sim().Commands().front(), c.command) << c.keyerClass;
        ASSERT_TRUE(AdvanceUntil([&] { return tmu->GetTPU()->IsRunning() == 0; })) << c.keyerClass;
        EXPECT_EQ(tmu->GetTaskCount(), 0) << c.keyerClass;
        if (c.report)
            EXPECT_EQ(keyLog.Lines(), std::vector<std::string>{c.report}) << c.keyerClass;
        else
            EXPECT_EQ(keyLog.Count(), 0u) << c.keyerClass;
    }
}

TEST(KeyerTasks, TasksOfTwoKeyersAtTheSameTimeEachGoOnAir)
{
    const int32_t keys[] = {KEYTASK_FUNC_LOGO, KEYTASK_FUNC_TITLE, KEYTASK_FUNC_TIME};
    for (const int32_t functype : keys) {
        ManualTime time;
        DebugOn debug;
        KeyerLine first(kSio, 51, Model::ShiHui);
        KeyerLine second(kSio, 52, Model::ShiHui);
        kit::MountedSettings settings(Section("DevMgr", {{"VideoAux", R"({"KEY1","KEY2"})"}}) +
                                      ShiHui("KEY1", 51) + ShiHui("KEY2", 52));
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        DeleteDevices cleanup({"KEY1", "KEY2"});

        CVideoKeyTaskTMU tmu;
        const int64_t start = ManualTime::Now() + 3 * kSecond;
        ASSERT_EQ(tmu->AddTask(keytest::KeyTask(1, "KEY1", start, functype, "AUTO", 1, 1)), 1);
        ASSERT_EQ(tmu->AddTask(keytest::KeyTask(2, "KEY2", start, functype, "AUTO", 1, 1)), 1);
        ASSERT_TRUE(AdvanceUntil([&] {
            return !first.Sim().Commands().empty() && !second.Sim().Commands().empty();
        })) << "functype "
            << functype;
        const kestsim::KeyerSim::Command on{KeyOf(functype), true};
        EXPECT_EQ(first.Sim().Commands(), std::vector<kestsim::KeyerSim::Command>{on});
        EXPECT_EQ(second.Sim().Commands(), std::vector<kestsim::KeyerSim::Command>{on});
        ASSERT_TRUE(AdvanceUntil([&] { return tmu->GetTPU()->IsRunning() == 0; }));

        // On one keyer the rule stands: an automatic task no later than the last one it was
        // handed is skipped.
        ASSERT_EQ(tmu->AddTask(keytest::KeyTask(3, "KEY1", start, functype, "AUTO", 1, 0)), 1);
        ASSERT_TRUE(AdvanceUntil([&] { return tmu->GetTPU()->IsRunning() == 0; }));
        EXPECT_EQ(tmu->GetTaskCount(), 0);
        EXPECT_EQ(first.Sim().Commands().size(), 1u) << "functype " << functype;
    }
}

TEST(KeyerTasks, AListThatComesLateKeepsTheLatestPastTaskOfEachKeyer)
{
    const int32_t keys[] = {KEYTASK_FUNC_LOGO, KEYTASK_FUNC_TITLE, KEYTASK_FUNC_TIME};
    for (const int32_t functype : keys) {
        ManualTime time;
        DebugOn debug;
        const int ports[] = {28, 29, 30};
        std::deque<KeyerLine> lines;
        std::string aux, keyers;
        for (const int port : ports) {
            lines.emplace_back(kSio, port, Model::ShiHui);
            const std::string name = "KEY" + std::to_string(port);
            aux += (aux.empty() ? "{\"" : ",\"") + name + "\"";
            keyers += ShiHui(name.c_str(), port);
        }
        kit::MountedSettings settings(Section("DevMgr", {{"VideoAux", aux + "}"}}) + keyers);
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        DeleteDevices cleanup({"KEY28", "KEY29", "KEY30"});

        // Each channel's key went off 20 s ago and on again 10 s ago: only the last counts.
        const int64_t now = ManualTime::Now();
        std::vector<tagVideoKeyTask> tasks;
        for (const int port : ports) {
            const std::string name = "KEY" + std::to_string(port);
            tasks.push_back(
                keytest::KeyTask(port, name.c_str(), now - 20 * kSecond, functype, "", 1, 0));
            tasks.push_back(
                keytest::KeyTask(port + 100, name.c_str(), now - 10 * kSecond, functype, "", 1, 1));
        }
        std::vector<tagVideoKeyTask *> list;
        for (tagVideoKeyTask &task : tasks) list.push_back(&task);
        list.push_back(nullptr);
        CVideoKeyTaskTMU tmu;
        ASSERT_EQ(tmu->SubmitTaskList(list.data(), "AUTO"), 6);
        ASSERT_TRUE(AdvanceUntil([&] {
            return tmu->GetTaskCount() == 0 && tmu->GetTPU()->IsRunning() == 0;
        })) << "functype "
            << functype;
        const std::vector<kestsim::KeyerSim::Command> on{{KeyOf(functype), true}};
        for (KeyerLine &line : lines)
            EXPECT_EQ(line.Sim().Commands(), on) << "functype " << functype;
    }
}

namespace {

// Two ShiHui keyers, KEY1 on board port 53 and KEY2 on 54, on the manual clock, and a key
// task unit that finds them through the device manager.
struct TwoKeyers {
    TwoKeyers() { devMgr.Initlization("/etc/tvx/DevMgr"); }

    ManualTime time;
    DebugOn debug;
    KeyerLine first{kSio, 53, Model::ShiHui};
    KeyerLine second{kSio, 54, Model::ShiHui};
    kit::MountedSettings settings{Section("DevMgr", {{"VideoAux", R"({"KEY1","KEY2"})"}}) +
                                  ShiHui("KEY1", 53) + ShiHui("KEY2", 54)};
    CVideoDevMgr devMgr;
    DeleteDevices cleanup{{"KEY1", "KEY2"}};
    CVideoKeyTaskTMU tmu;
};

// Steps the manual clock, finely from shortly before `due`, until `line` has taken `count`
// commands: the clock's time then, or 0 when they have not come 2.5 s after `due`.
int64_t CommandsAt(KeyerLine &line, size_t count, int64_t due)
{
    auto came = [&] { return line.Sim().Commands().size() >= count; };
    const int64_t near = due - 100 * kMs;
    AdvanceUntil([&] { return came() || ManualTime::Now() >= near; }, 50, 60000);
    const int64_t bound = due + 2500 * kMs - ManualTime::Now();
    if (!AdvanceUntil(came, 2, static_cast<uint32_t>(std::max<int64_t>(bound, 0) / kMs))) return 0;
    return ManualTime::Now();
}

void AdvanceTo(int64_t time, uint32_t stepMs = 50)
{
    AdvanceUntil([&] { return ManualTime::Now() >= time; }, stepMs, 60000);
}

// Whether a key taken at `at` went within 20 ms of `due` (the wait counts whole milliseconds).
::testing::AssertionResult OnTime(int64_t at, int64_t due)
{
    if (at + kMs >= due && at < due + 20 * kMs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "taken " << (at - due) / kMs << " ms after its time";
}

} // namespace

TEST(KeyerTasks, AKeyDueBeforeTheGroupTheWorkerWaitsForGoesFirstAtItsTime)
{
    using Command = kestsim::KeyerSim::Command;
    // The later key is on the other keyer, or on the same one with the same function (not then
    // skipped as a caption older than the last one handed out).
    const char *laterKeyers[] = {"KEY2", "KEY1"};
    for (const char *laterKeyer : laterKeyers) {
        SCOPED_TRACE(laterKeyer);
        TwoKeyers k;
        const int64_t t0 = ManualTime::Now();
        ASSERT_EQ(k.tmu->AddTask(keytest::KeyTask(1, laterKeyer, t0 + 4 * kSecond,
                                                  KEYTASK_FUNC_TITLE, "AUTO", 1, 0)),
                  1);
        // Handed out at once: the worker waits in the keyer for its start.
        ASSERT_TRUE(AdvanceUntil([&] { return k.tmu->GetTaskCount() == 0; }));
        AdvanceTo(t0 + 500 * kMs);
        ASSERT_EQ(k.tmu->AddTask(keytest::KeyTask(2, "KEY1", t0 + 2 * kSecond, KEYTASK_FUNC_TITLE,
                                                  "AUTO", 1, 1)),
                  1);

        EXPECT_TRUE(OnTime(CommandsAt(k.first, 1, t0 + 2 * kSecond), t0 + 2 * kSecond));
        ASSERT_FALSE(k.first.Sim().Commands().empty());
        EXPECT_EQ(k.first.Sim().Commands().front(), (Command{4, true}));
        KeyerLine &laterLine = std::string(laterKeyer) == "KEY1" ? k.first : k.second;
        const size_t count = &laterLine == &k.first ? 2 : 1;
        EXPECT_TRUE(OnTime(CommandsAt(laterLine, count, t0 + 4 * kSecond), t0 + 4 * kSecond));
        ASSERT_EQ(laterLine.Sim().Commands().size(), count);
        EXPECT_EQ(laterLine.Sim().Commands().back(), (Command{4, false}));
        ASSERT_TRUE(AdvanceUntil([&] { return k.tmu->GetTPU()->IsRunning() == 0; }));
        EXPECT_EQ(k.first.Sim().Commands().size() + k.second.Sim().Commands().size(), 2u);
    }
}

TEST(KeyerTasks, AKeyRemovedBeforeItsTimeSendsNothingWhileTheRestOfItsGroupGoes)
{
    using Command = kestsim::KeyerSim::Command;
    struct Case {
        int64_t leadMs; // how long before its time the key is removed (after it, once the
                        // keyer has begun to send the group: too late)
        bool submit;    // by a list of its source without it, else RemoveBySource
        bool partial;   // a caption of another source at the same time, in the same group
    };
    const Case cases[] = {{3000, false, false}, {3100, false, false}, {100, false, false},
                          {3000, true, false},  {100, true, false},   {100, false, true},
                          {3100, true, true},   {-50, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.leadMs << " ms ahead, submit " << c.submit << ", partial " << c.partial);
        TwoKeyers k;
        const int64_t at = ManualTime::Now() + 6 * kSecond;
        tagVideoKeyTask logo = keytest::KeyTask(1, "KEY1", at, KEYTASK_FUNC_LOGO, "AUTO", 1, 1);
        tagVideoKeyTask *list[] = {&logo, nullptr};
        if (c.submit)
            ASSERT_EQ(k.tmu->SubmitTaskList(list, "AUTO"), 1);
        else
            ASSERT_EQ(k.tmu->AddTask(logo), 1);
        if (c.partial) {
            ASSERT_EQ(
                k.tmu->AddTask(keytest::KeyTask(2, "KEY1", at, KEYTASK_FUNC_TITLE, "LIVE", 1, 1)),
                1);
        }
        // Handed out 5 s ahead, as one group.
        ASSERT_TRUE(AdvanceUntil([&] { return k.tmu->GetTaskCount() == 0; }));
        const bool removed = c.leadMs > 0;
        if (!removed) {
            EXPECT_TRUE(OnTime(CommandsAt(k.first, 1, at), at));
        }
        AdvanceTo(at - c.leadMs * kMs, 10);

        tagVideoKeyTask *none[] = {nullptr};
        if (c.submit) {
            EXPECT_EQ(k.tmu->SubmitTaskList(none, "AUTO"), 0);
        } else {
            EXPECT_EQ(k.tmu->RemoveBySource("AUTO"), removed ? 1 : 0);
        }
        std::vector<Command> sent;
        if (!removed) sent.push_back({3, true});
        if (c.partial) sent.push_back({4, true});
        if (removed && c.partial) {
            EXPECT_TRUE(OnTime(CommandsAt(k.first, 1, at), at));
        }
        AdvanceTo(at + kSecond);
        ASSERT_TRUE(AdvanceUntil([&] { return k.tmu->GetTPU()->IsRunning() == 0; }));
        EXPECT_EQ(k.first.Sim().Commands(), sent);
        EXPECT_EQ(k.tmu->GetTaskCount(), 0);
    }
}

// A key put on and taken off on one keyer at one time reach the keyer in the order the host
// gave them, also when an earlier task was added behind them.
TEST(KeyerTasks, AKeyOnAndOffOfOneTimeReachTheKeyerInTheirOrder)
{
    using Command = kestsim::KeyerSim::Command;
    TwoKeyers k;
    const int64_t t0 = ManualTime::Now();
    const int64_t first = t0 + 8 * kSecond, second = t0 + 10 * kSecond;
    ASSERT_EQ(k.tmu->AddTask(keytest::KeyTask(1, "KEY2", first, KEYTASK_FUNC_LOGO, "AUTO", 1, 1)),
              1);
    ASSERT_EQ(k.tmu->AddTask(keytest::KeyTask(2, "KEY1", second, KEYTASK_FUNC_TITLE, "AUTO", 1, 1)),
              1);
    ASSERT_EQ(k.tmu->AddTask(keytest::KeyTask(3, "KEY1", second, KEYTASK_FUNC_TITLE, "AUTO", 1, 0)),
              1);
    ASSERT_EQ(k.tmu->AddTask(keytest::KeyTask(4, "KEY2", first, KEYTASK_FUNC_TIME, "AUTO", 1, 1)),
              1);

    // A group's keys go one after another, the first at the group's time.
    EXPECT_TRUE(OnTime(CommandsAt(k.second, 1, first), first));
    ASSERT_TRUE(AdvanceUntil([&] { return k.second.Sim().Commands().size() >= 2; }));
    EXPECT_EQ(k.second.Sim().Commands(), (std::vector<Command>{{3, true}, {5, true}}));
    EXPECT_TRUE(OnTime(CommandsAt(k.first, 1, second), second));
    ASSERT_TRUE(AdvanceUntil([&] { return k.first.Sim().Commands().size() >= 2; }));
    EXPECT_EQ(k.first.Sim().Commands(), (std::vector<Command>{{4, true}, {4, false}}))
        << "on, then off";
    ASSERT_TRUE(AdvanceUntil([&] { return k.tmu->GetTPU()->IsRunning() == 0; }));
}

namespace {

using SwitcherModel = kestsim::ProductionSwitcherSim::Model;

// Whether a command has reached the keyer's line.
std::function<bool()> KeyCame(KeyerLine &line)
{
    return [&line] { return !line.Sim().Commands().empty(); };
}

// Whether a production switcher's line has taken a command `command` (a key action, an M2100
// set block).
std::function<bool()> CommandCame(prodtest::SimLine &line, int command)
{
    return [&line, command] {
        for (const auto &taken : line.Sim().Commands())
            if (taken.command == command) return true;
        return false;
    };
}

// Title keys on KEYA and KEYB due at one instant, handed to the key task unit in that order.
// KEYA's reaches its line `putOffMs` after the instant and its own exchange's `exchangeMs`;
// KEYB's follows as soon as KEYA's exchange has ended (the manual clock's time when each came).
void KeysOfOneInstant(const std::function<bool()> &cameA, const std::function<bool()> &cameB,
                      int32_t putOffMs, int32_t exchangeMs = 0)
{
    CVideoKeyTaskTMU tmu;
    const int64_t at = ManualTime::Now() + 3 * kSecond;
    for (const char *keyer : {"KEYA", "KEYB"})
        ASSERT_EQ(tmu->AddTask(keytest::KeyTask(1, keyer, at, KEYTASK_FUNC_TITLE, "AUTO", 3, 1)),
                  1);
    const int64_t due = at + putOffMs * kMs;
    const std::vector<int64_t> came = keytest::ArrivalTimes({{due, cameA}, {due, cameB}});
    EXPECT_TRUE(OnTime(came[0], due + exchangeMs * kMs)) << "KEYA";
    EXPECT_TRUE(OnTime(came[1], came[0] + exchangeMs * kMs)) << "KEYB, not held by KEYA's pause";
    ASSERT_TRUE(AdvanceUntil([&] { return tmu->GetTPU()->IsRunning() == 0; }));
}

} // namespace

// Two caption generators of a family keyed at one instant: the pause a keyer keeps after its
// send is its line's, so the key unit's one worker goes on to the other at once.
TEST(KeyerTasks, TwoCaptionGeneratorsOfOneFamilyKeyedAtOneInstantEachGoOnTime)
{
    struct Family {
        const char *keyerClass;
        plat::SerialPortKind kind;
        Model model;
        const char *portKey;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    const Family families[] = {
        {"CVideoAux_ShiHui", kSio, Model::ShiHui, "COM", {{"Title", "4"}}},
        {"CVideoAux_TrikKey", kSio, Model::TrikKey, "Com", {}},
        // One send a key: the pauses between a key's repeats hold the worker still.
        {"CVideoAux_DSK50D",
         kCom,
         Model::Dsk50d,
         "COM",
         {{"KeyArray", "4,6"}, {"Title", "2"}, {"nRetryTime", "1"}}},
    };
    int port = 33; // board ports go up to 63
    for (const Family &f : families) {
        SCOPED_TRACE(f.keyerClass);
        ManualTime time;
        DebugOn debug;
        const int ports[] = {port, port + 1};
        port += 2;
        KeyerLine a(f.kind, ports[0], f.model), b(f.kind, ports[1], f.model);
        std::string sections;
        for (int i = 0; i < 2; ++i) {
            auto keys = f.keys;
            keys.insert(keys.end(), {{"class", f.keyerClass},
                                     {"DeviceTypeId", "LVAUX_KEYER"},
                                     {f.portKey, std::to_string(ports[i])}});
            sections += Section(i ? "KEYB" : "KEYA", keys);
        }
        kit::MountedSettings settings(Section("DevMgr", {{"VideoAux", R"({"KEYA","KEYB"})"}}) +
                                      sections);
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        DeleteDevices cleanup({"KEYA", "KEYB"});
        KeysOfOneInstant(KeyCame(a), KeyCame(b), 0);
    }
}

// The keyers on production switchers: SATURN4000 keyers (DelayTime 100 ms past the start,
// IntervalTime 300 ms after each action) on the lines of two SATURN4000 switchers, whose
// frames follow their preamble a turnaround gap of 100 ms later, and M2100 keyers on two M2100
// switchers' lines.
TEST(KeyerTasks, TwoSwitcherKeyersKeyedAtOneInstantEachGoOnTime)
{
    struct Family {
        const char *keyerClass;
        const char *switcherClass;
        SwitcherModel model;
        const char *switcherPortKey;
        int command; // the keying command at the wire
        int32_t putOffMs;
        int32_t exchangeMs; // from the exchange's start to the command at the wire
    };
    const Family families[] = {
        {"CVideoAux_SATURN4000", "CVideoSwitch_SATURN4000", SwitcherModel::M21, "COM", 0xE0, 100,
         100},
        {"CVideoAux_M2100", "CVideoSwitch_M2100", SwitcherModel::M2100, "Com", 1, 0, 0},
    };
    int port = 59;
    for (const Family &f : families) {
        SCOPED_TRACE(f.keyerClass);
        ManualTime time;
        DebugOn debug;
        const int ports[] = {port, port + 1};
        port += 2;
        prodtest::SimLine a(kSio, ports[0], f.model), b(kSio, ports[1], f.model);
        std::string sections;
        for (int i = 0; i < 2; ++i) {
            const std::string on = std::to_string(ports[i]);
            sections +=
                Section(i ? "KEYB" : "KEYA", {{"class", f.keyerClass},
                                              {"DeviceTypeId", "LVAUX_KEYER"},
                                              {"COM", on},
                                              {"OnlyPreset", "FALSE"},
                                              {"IntervalTime", "300"}}) +
                Section(i ? "SWB" : "SWA", {{"class", f.switcherClass}, {f.switcherPortKey, on}});
        }
        kit::MountedSettings settings(Section("DevMgr", {{"VideoAux", R"({"KEYA","KEYB"})"},
                                                         {"VideoSwitch", R"({"SWA","SWB"})"}}) +
                                      sections);
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        DeleteDevices cleanup({"KEYA", "KEYB", "SWA", "SWB"});
        // The switchers' lines, which their keyers send on.
        for (const char *id : {"SWA", "SWB"})
            ASSERT_NE(RunAdvancing([&] { return devMgr.GetVideoSwitchDev(id, 1, nullptr); }),
                      nullptr)
                << id;
        KeysOfOneInstant(CommandCame(a, f.command), CommandCame(b, f.command), f.putOffMs,
                         f.exchangeMs);
    }
}

// A keyer that sends past the start (its PutOffTime) goes after another keyer's key of the
// same start, listed behind it: each at its own moment.
TEST(KeyerTasks, AKeyerThatSendsPastTheStartLeavesTheWorkerToAnotherKeyerFirst)
{
    ManualTime time;
    DebugOn debug;
    KeyerLine late(kCom, 39, Model::Dsk50d), first(kSio, 31, Model::ShiHui);
    kit::MountedSettings settings(Section("DevMgr", {{"VideoAux", R"({"KEYA","KEYB"})"}}) +
                                  Section("KEYA", {{"class", "CVideoAux_DSK50D"},
                                                   {"DeviceTypeId", "LVAUX_KEYER"},
                                                   {"COM", "39"},
                                                   {"KeyArray", "4,6"},
                                                   {"Title", "2"},
                                                   {"nRetryTime", "1"},
                                                   {"PutOffTime", "80"}}) +
                                  ShiHui("KEYB", 31));
    CVideoDevMgr devMgr;
    devMgr.Initlization("/etc/tvx/DevMgr");
    DeleteDevices cleanup({"KEYA", "KEYB"});

    CVideoKeyTaskTMU tmu;
    const int64_t at = ManualTime::Now() + 3 * kSecond;
    for (const char *keyer : {"KEYA", "KEYB"})
        ASSERT_EQ(tmu->AddTask(keytest::KeyTask(1, keyer, at, KEYTASK_FUNC_TITLE, "AUTO", 3, 1)),
                  1);
    const std::vector<int64_t> came =
        keytest::ArrivalTimes({{at + 80 * kMs, KeyCame(late)}, {at, KeyCame(first)}});
    EXPECT_TRUE(OnTime(came[0], at + 80 * kMs)) << "KEYA, its put-off after the start";
    EXPECT_TRUE(OnTime(came[1], at)) << "KEYB, at the start";
    ASSERT_TRUE(AdvanceUntil([&] { return tmu->GetTPU()->IsRunning() == 0; }));
}
