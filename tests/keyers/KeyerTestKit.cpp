/*
 * Implements the stubs and helpers declared in the keyer test kit. The stub keyer lets its base
 * take the group, which waits for the start time, then copies the group's tasks under a lock. The
 * stub switcher records each command with the manual clock's time and its status read count, and
 * fails every command while `refuse` is set. Settings assembles the device manager's setting text.
 * KeyerTest turns the debug flag on before building its device manager. ArrivalTimes steps the
 * manual clock until what the test awaits has come.
 */
#include "tests/keyers/KeyerTestKit.h"

#include <algorithm>

IMPLEMENT_KEST_CLASS(CStubKeyer, CVideoKeyCtrlA)
IMPLEMENT_KEST_CLASS(CStubSwitch, CVideoSwitchA)

int32_t CStubKeyer::DevTaskDirectTake(IVideoKeyTaskArray *tasks)
{
    // The base call runs first, so a group is recorded only after its wait, with the tasks as the
    // base left them.
    const int32_t result = CVideoKeyCtrlA::DevTaskDirectTake(tasks);
    std::vector<tagVideoKeyTask> group;
    for (int32_t i = 0; i < tasks->GetCount(); ++i) group.push_back(*tasks->GetPtrAt(i));
    // Takes may run on other threads than the test reading Groups, so both sides hold m_lock.
    std::lock_guard<std::mutex> lk(m_lock);
    m_groups.push_back(group);
    return result;
}

int CStubKeyer::OnSetVirtual(int32_t mode)
{
    ++virtualCalls;
    return CVideoKeyCtrlA::OnSetVirtual(mode);
}

std::vector<std::vector<tagVideoKeyTask>> CStubKeyer::Groups()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_groups;
}

int CStubSwitch::Record(const char *op, int a, int b)
{
    std::lock_guard<std::mutex> lk(m_lock);
    // The status read count lets a test tell which device-manager lookups came before this
    // command.
    m_cmds.push_back({op, a, b, devtest::ManualTime::Now(), m_nStatusReads.load()});
    // A refused command is still recorded, but it reports 0.
    return refuse ? 0 : 1;
}

std::vector<SwitchCmd> CStubSwitch::Cmds()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_cmds;
}

std::vector<SwitchCmd> CStubSwitch::Cmds(const std::string &op)
{
    std::vector<SwitchCmd> matching;
    for (const SwitchCmd &cmd : Cmds())
        if (cmd.op == op) matching.push_back(cmd);
    return matching;
}

namespace keytest {

using devtest::Section;

std::string Settings(bool withTitle, const std::string &extra)
{
    const std::string aux =
        withTitle ? R"({"KEY1","KEY2","TITLEX","TITLE1"})" : R"({"KEY1","KEY2"})";
    std::string text =
        Section("DevMgr", {{"VideoAux", aux}, {"VideoSwitch", R"({"SW1"})"}}) +
        Section("KEY1", {{"class", "CStubKeyer"}, {"DeviceTypeId", "LVAUX_KEYER"}}) +
        Section("KEY2", {{"class", "CStubKeyer"}, {"DeviceTypeId", "LVAUX_KEYER"}}) +
        Section("SW1", {{"class", "CStubSwitch"}, {"DelayTime", "80"}}) +
        Section("KeyTask", {{"Key", R"({"E1"})"}, {"E1", R"(<Func="LOGO" Dev="KEY2" Key="7">)"}}) +
        Section("Environment", {{"PSTRestTime", "30000"}});
    if (withTitle)
        text += Section("TITLE1", {{"class", "CStubKeyer"}, {"DeviceTypeId", "LVAUX_TITLE"}}) +
                Section("TITLEX", {{"class", "CStubKeyer"}, {"DeviceTypeId", "LVAUX_TITLE_X"}});
    return text + extra;
}

// Members are built in declaration order, so the manual clock and mounted settings already exist
// when Initlization reads /etc/tvx/DevMgr. The destructor restores the flag saved here.
KeyerTest::KeyerTest(const std::string &settings)
    : m_previousDebug(glSetDebugFlag(1)), m_settings(settings)
{
    m_devMgr.Initlization("/etc/tvx/DevMgr");
}

CStubKeyer &KeyerTest::Keyer(const char *id)
{
    auto *keyer = dynamic_cast<CStubKeyer *>(m_devMgr.GetVideoDev(id, 1, nullptr));
    EXPECT_NE(keyer, nullptr) << id;
    return *keyer;
}

CStubSwitch &KeyerTest::Switch(const char *id)
{
    auto *switcher = dynamic_cast<CStubSwitch *>(m_devMgr.GetVideoDev(id, 1, nullptr));
    EXPECT_NE(switcher, nullptr) << id;
    return *switcher;
}

std::vector<int64_t> ArrivalTimes(const std::vector<Arrival> &arrivals)
{
    // A time of 0 means "not yet", which works because the manual clock starts in 2020 and never
    // reads 0.
    std::vector<int64_t> at(arrivals.size(), 0);
    // Notes the time of each that has come: whether all have.
    const auto note = [&] {
        bool all = true;
        for (size_t i = 0; i < arrivals.size(); ++i) {
            // Only the first time an arrival is seen is kept.
            if (!at[i] && arrivals[i].came()) at[i] = devtest::ManualTime::Now();
            all = all && at[i] != 0;
        }
        return all;
    };
    std::vector<size_t> order(arrivals.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A stable sort keeps arrivals that share a due time in their given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return arrivals[a].due < arrivals[b].due; });
    for (const size_t i : order) {
        // For an arrival due at 1000 ms, the clock moves in 50 ms steps up to 940 ms, then 1 ms
        // steps up to 3500 ms. Each check also notes the other arrivals, and stepping stops as
        // soon as all have come.
        const int64_t near = arrivals[i].due - 60 * kMs;
        const int64_t bound = arrivals[i].due + 2500 * kMs;
        devtest::AdvanceUntil([&] { return note() || at[i] || devtest::ManualTime::Now() >= near; },
                              50, 600000);
        devtest::AdvanceUntil(
            [&] { return note() || at[i] || devtest::ManualTime::Now() >= bound; }, 1, 600000);
    }
    // A last note catches anything that came during the final step.
    note();
    return at;
}

tagVideoKeyTask KeyTask(int32_t id, const char *dev, int64_t at, int32_t functype,
                        const char *source, int32_t key, int32_t op)
{
    tagVideoKeyTask task;
    task.TaskID = id;
    task.DevID = dev;
    task.StartTime = at;
    task.functype = functype;
    task.Source = source;
    task.nKey = key;
    task.nop = op;
    return task;
}

} // namespace keytest
