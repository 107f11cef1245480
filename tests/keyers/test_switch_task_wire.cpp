// Switcher tasks at the wire, on the manual clock: switchers of different leads due at one
// instant each take at the moment its take must leave (its time less its transition's lead and
// its DelayTime), whichever the host listed or added first, also when a switcher's line keeps
// a settling time after its take.
#include "tests/keyers/KeyerDriverKit.h"
#include "tests/keyers/KeyerTestKit.h"
#include "tests/sim/LeitchSim.h"
#include "tests/sim/TextSwitchSim.h"

#include "drivers/model/tasks/CVideoSwitchTaskArray.h"
#include "drivers/tasks/CVideoSwitchTaskTMU.h"

#include <functional>
#include <memory>
#include <string>

using namespace devtest;
using keydrv::kCom;
using keydrv::kSio;

namespace {

constexpr int64_t kFrame = 400000;

enum class Kind { Quartz, Xpr, Ttv9920 };

// A switcher's line with its simulator, and whether a take has reached it.
struct Wire {
    std::shared_ptr<void> line;
    std::function<bool()> took;
    std::string section; // the switcher's settings
};

Wire MakeWire(Kind kind, const char *id, int port, int delayMs)
{
    const std::string on = std::to_string(port);
    const std::string delay = std::to_string(delayMs);
    switch (kind) {
    case Kind::Quartz: {
        auto line = std::make_shared<kit::SimLine<kestsim::TextSwitchSim>>(
            kCom, port, kestsim::TextSwitchSim::Model::Quartz);
        return {line, [line] { return !line->Sim().Routes().empty(); },
                Section(id, {{"class", "CVideoSwitch_Quartz"},
                             {"Com", on},
                             {"Level", "V"},
                             {"DelayTime", delay}})};
    }
    case Kind::Xpr: {
        auto line = std::make_shared<kit::SimLine<kestsim::LeitchSim>>(
            kSio, port, kestsim::LeitchSim::Model::Xpr);
        return {
            line, [line] { return !line->Sim().Commands().empty(); },
            Section(id, {{"class", "CVideoSwitch_LeitchXpr"}, {"COM", on}, {"DelayTime", delay}})};
    }
    case Kind::Ttv9920: {
        auto line = std::make_shared<prodtest::SimLine>(kCom, port, prodtest::SimModel::Ttv9920);
        return {
            line,
            [line] {
                for (const auto &command : line->Sim().Commands())
                    if (command.command == 0xC6) return true;
                return false;
            },
            Section(id, {{"class", "CVideoSwitch_TTV9920"}, {"Com", on}, {"DelayTime", delay}})};
    }
    }
    return {};
}

struct Switcher {
    Kind kind;
    int port;
    int delayMs;
    int32_t transType = kSwitchTransCut;
    int32_t rate = 0;
};

tagVideoSwitchTask Task(const char *id, const Switcher &sw, int64_t at)
{
    tagVideoSwitchTask task;
    task.DevID = id;
    task.Time = at;
    task.ChnID = 1;
    task.SrcID = 5;
    task.TransType = sw.transType;
    task.TransRate = sw.rate;
    return task;
}

// The moment a take of the switcher must leave: its time less the transition's lead (6, 6, 12
// or 25 frames by rate; none for a cut) and its DelayTime in whole frames.
int64_t Leave(const Switcher &sw, int64_t at)
{
    const int64_t leads[] = {6, 6, 12, 25};
    const int64_t lead = sw.transType == kSwitchTransCut ? 0 : leads[sw.rate];
    return at - (lead + sw.delayMs * 25 / 1000) * kFrame;
}

} // namespace

TEST(SwitchTasksOnTheWire, TakesOfOneInstantLeaveEachAtItsOwnMoment)
{
    struct Case {
        const char *what;
        Switcher first, second; // as the host lists them
        bool secondLater;       // the second is added while the first's take waits
    };
    const Case cases[] = {
        {"two routers' cuts, DelayTime 0 listed before DelayTime 80",
         {Kind::Quartz, 41, 0},
         {Kind::Quartz, 42, 80},
         false},
        {"two XPR routers, DelayTime 80 listed first: its settling time is its line's",
         {Kind::Xpr, 43, 80},
         {Kind::Xpr, 44, 0},
         false},
        {"a router's cut, then a production switcher's mix at rate 3",
         {Kind::Quartz, 45, 0},
         {Kind::Ttv9920, 46, 0, 2, 3},
         false},
        {"the mix added while the router's take waits",
         {Kind::Quartz, 47, 0},
         {Kind::Ttv9920, 48, 0, 2, 3},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ManualTime time;
        swtest::DebugOn debug;
        const Wire a = MakeWire(c.first.kind, "SWA", c.first.port, c.first.delayMs);
        const Wire b = MakeWire(c.second.kind, "SWB", c.second.port, c.second.delayMs);
        kit::MountedSettings settings(Section("DevMgr", {{"VideoSwitch", R"({"SWA","SWB"})"}}) +
                                      a.section + b.section);
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        DeleteDevices cleanup({"SWA", "SWB"});
        CVideoSwitchTaskTMUPtr tmu;

        const int64_t at = ManualTime::Now() + 6 * kSecond;
        tagVideoSwitchTask first = Task("SWA", c.first, at);
        tagVideoSwitchTask second = Task("SWB", c.second, at);
        ASSERT_NE(tmu->AddTask(first), 0);
        if (c.secondLater) {
            // The first task's take waits (its window opened 3 s before its time).
            ASSERT_TRUE(AdvanceUntil([&] { return ManualTime::Now() >= at - 2 * kSecond; }));
            ASSERT_EQ(tmu->GetTaskCount(), 0) << "the first task is being taken";
        }
        ASSERT_NE(tmu->AddTask(second), 0);

        const int64_t leaves[] = {Leave(c.first, at), Leave(c.second, at)};
        const std::vector<int64_t> came =
            keytest::ArrivalTimes({{leaves[0], a.took}, {leaves[1], b.took}});
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i ? "SWB" : "SWA");
            EXPECT_GE(came[i], leaves[i] - kMs);
            EXPECT_LE(came[i], leaves[i] + kMs) << (came[i] - leaves[i]) / kMs << " ms late";
        }
        tmu->Stop();
    }
}
