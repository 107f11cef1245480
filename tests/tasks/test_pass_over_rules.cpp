// The process unit's timing rules without a unit or a thread: the moment a preset that cannot
// play is passed over and by which rule, weighed against the next task that can play; the
// flag that tells why; and the wait of a unit thread cut short to reach that moment.
#include "drivers/tasks/PassOverRules.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using PassOver = IBroTaskMgrUnit::PassOver;

// Times count in units of a tenth of a microsecond: 10000 to a millisecond.
constexpr int64_t kMs = 10000;
constexpr int64_t kSecond = 1000 * kMs;
// The fixed "now" lies far from zero, so times a few seconds before it stay positive and a moment
// of 0 can mean "no moment" in the checks below.
constexpr int64_t kNow = 1000000 * kSecond;
using fwtime::kFramesPerSecond;

// A task after the preset: its source, its start relative to kNow, and whether it starts on a take
// rather than at its time.
struct Next {
    const char *dev;
    int64_t startIn; // from now
    bool trigger = false;
};

// A schedule as the unit would look it up: the sources that can be had with their leads (ms)
// (LINE1's start waits for no answer), the tasks after the preset, and whether the preset's
// play is under way. It counts what the rules ask.
struct Schedule {
    // Leads are in milliseconds. A device missing from the map looks up as nullopt, which the
    // rules read as a source that cannot be had; GHOST is found this way. With SRC2's 3000 ms
    // lead, a next task at 21 s must be prepared at 18 s.
    std::map<std::string, int64_t> leads{{"SRC1", 3000}, {"SRC2", 3000}, {"LINE1", 1000}};
    std::vector<Next> next;
    bool playUnderWay = false;
    // Relative to kNow. Left empty, the lookup answers nullopt: no cue is under way.
    std::optional<int64_t> cueBegan; // from now
    // Counts the lookups of the next tasks; the tests check only whether any was made.
    int nextAsked = 0;

    // Five callbacks, in the order the rules take them: a device's lead, the nth task after the
    // preset, whether the preset's play is under way, whether a source's start waits for an answer
    // (false only for LINE1), and when the cue began, as an absolute time.
    passover::Lookups Lookups()
    {
        return {[this](const char *dev) -> std::optional<int64_t> {
                    const auto found = leads.find(dev);
                    if (found == leads.end()) return std::nullopt;
                    return found->second;
                },
                [this](int32_t nth, tagVideoBroTask &task) {
                    ++nextAsked;
                    // nth counts from 1. Out of range it answers false, which is how an empty list
                    // or the end of the list reads as no next task.
                    if (nth < 1 || nth > static_cast<int32_t>(next.size())) return false;
                    const Next &n = next[nth - 1];
                    task = tagVideoBroTask();
                    // Ids from 101 on keep the next tasks apart from the preset's id 7.
                    task.TaskID = 100 + nth;
                    task.Dev = n.dev;
                    task.Start = kNow + n.startIn;
                    task.StartType = n.trigger ? BROTASK_START_TRIGGER : BROTASK_START_TIME;
                    return true;
                },
                [this] { return playUnderWay; },
                [](const char *dev) { return std::string(dev) != "LINE1"; },
                [this]() -> std::optional<int64_t> {
                    if (!cueBegan) return std::nullopt;
                    return kNow + *cueBegan;
                }};
    }
};

// The preset always has id 7 and starts relative to kNow. Its length is given in seconds and
// stored in frames, so 10 gives 10 * kFramesPerSecond.
tagVideoBroTask Preset(const char *dev, int32_t status, uint32_t flags, int64_t startIn,
                       int32_t seconds, bool trigger = false)
{
    tagVideoBroTask task;
    task.TaskID = 7;
    task.Dev = dev;
    task.Status = status;
    task.Flags = flags;
    task.Start = kNow + startIn;
    task.DUR = seconds * kFramesPerSecond;
    task.StartType = trigger ? BROTASK_START_TRIGGER : BROTASK_START_TIME;
    return task;
}

// `count` tasks whose sources cannot be had, then one on SRC2, all 12 s from now.
std::vector<Next> UnplayableThenSrc2(int count)
{
    // All of them start at the same 12 s, so only the count of unplayable tasks before SRC2
    // differs between the cases that use this.
    std::vector<Next> next(count, Next{"GHOST", 12 * kSecond});
    next.push_back({"SRC2", 12 * kSecond});
    return next;
}

} // namespace

TEST(PassOverRules, ThePresetGoesAtTheEndOfItsSlotOrWhenTheNextTaskMustBePrepared)
{
    // The preset's slot is 10 s from now for 10 s unless a case says otherwise; SRC1 and SRC2
    // lead by 3 s, GHOST cannot be had.
    constexpr int64_t kSlotEnd = 20 * kSecond + 1;
    // at empty means the preset stays, and moment.at must be 0; the rule is compared only when a
    // moment is expected. Worked case: a failed preset with SRC2 next at 21 s must go at 21 s less
    // the 3 s lead, 18 s, which comes before its slot ends at 20 s, so it goes by NotCued.
    const struct {
        const char *name;
        tagVideoBroTask pst;
        std::vector<Next> next;
        bool playUnderWay;
        std::optional<int64_t> at; // from now; none: stays
        PassOver rule;
        bool nextAsked;
    } cases[] = {
        {"a triggered task is left to the operator",
         Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10, true),
         {{"SRC2", 12 * kSecond}},
         false,
         std::nullopt,
         PassOver::SlotEnded,
         false},
        {"a task on air is not passed over",
         Preset("SRC1", BROTASK_BEGINPLAY, 0, -kSecond, 10),
         {{"SRC2", 2 * kSecond}},
         false,
         std::nullopt,
         PassOver::SlotEnded,
         false},
        {"one that has not failed is weighed only from a cycle before its start",
         Preset("SRC1", BROTASK_CUING, 0, 10 * kSecond, 10),
         {{"SRC2", 11 * kSecond}},
         false,
         kSlotEnd,
         PassOver::SlotEnded,
         false},
        {"a failed one goes when the next must be prepared",
         Preset("SRC1", BROTASK_CLIPCHKEND, BROTASK_FLAG_CLIP, 10 * kSecond, 10),
         {{"SRC2", 21 * kSecond}},
         false,
         18 * kSecond,
         PassOver::NotCued,
         true},
        {"one whose source cannot be had has failed",
         Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10),
         {{"SRC2", 21 * kSecond}},
         false,
         18 * kSecond,
         PassOver::NotCued,
         true},
        {"the next one far off: the slot ends first",
         Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10),
         {{"SRC2", 25 * kSecond}},
         false,
         kSlotEnd,
         PassOver::SlotEnded,
         true},
        {"one not failed is given until its own start",
         Preset("SRC1", BROTASK_CUING, 0, kSecond / 2, 10),
         {{"SRC2", 2 * kSecond}},
         false,
         kSecond / 2,
         PassOver::NotCued,
         true},
        {"the tasks between whose sources cannot be had go over with it",
         Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10),
         {{"GHOST", 12 * kSecond}, {"GHOST", 14 * kSecond}, {"SRC2", 16 * kSecond}},
         false,
         13 * kSecond,
         PassOver::NotCued,
         true},
        {"a triggered next task keeps the slot",
         Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10),
         {{"SRC2", 12 * kSecond, true}},
         false,
         kSlotEnd,
         PassOver::SlotEnded,
         true},
        {"with nothing after it the slot is kept",
         Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10),
         {},
         false,
         kSlotEnd,
         PassOver::SlotEnded,
         true},
        {"a failed one goes even before its own start",
         Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10),
         {{"SRC2", 12 * kSecond}},
         false,
         9 * kSecond,
         PassOver::NotCued,
         true},
        {"the longest run that goes in one go", Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10),
         UnplayableThenSrc2(passover::kMostPassedAtOnce - 1), false, 9 * kSecond, PassOver::NotCued,
         true},
        {"a run longer than one go keeps the slot",
         Preset("GHOST", BROTASK_BEGIN, 0, 10 * kSecond, 10),
         UnplayableThenSrc2(passover::kMostPassedAtOnce), false, kSlotEnd, PassOver::SlotEnded,
         true},
        {"a cued task's play is woken for at its start and the answer's time",
         Preset("SRC1", BROTASK_ENDCUE, 0, -kSecond / 2, 10),
         {{"SRC2", 5 * kSecond}},
         false,
         2 * kSecond,
         PassOver::PlayUnanswered,
         true},
        {"a play under way and unanswered at that moment is given up",
         Preset("SRC1", BROTASK_ENDCUE, 0, -kSecond, 10),
         {{"SRC2", 2500 * kMs}},
         true,
         -500 * kMs,
         PassOver::PlayUnanswered,
         true},
        {"a cued task whose play is not under way keeps its slot",
         Preset("SRC1", BROTASK_ENDCUE, 0, -kSecond, 10),
         {{"SRC2", 2500 * kMs}},
         false,
         9 * kSecond + 1,
         PassOver::SlotEnded,
         true},
        {"the answer's time is left after the start",
         Preset("SRC1", BROTASK_ENDCUE, 0, -kSecond, 10),
         {{"SRC2", 1 * kSecond}},
         true,
         -800 * kMs,
         PassOver::PlayUnanswered,
         true},
        {"a line source's play waits for no answer: under way late, it keeps its slot",
         Preset("LINE1", BROTASK_ENDCUE, 0, -kSecond, 10),
         {{"SRC2", 2500 * kMs}},
         true,
         9 * kSecond + 1,
         PassOver::SlotEnded,
         false},
        {"a cued task of no length keeps a cycle from its start",
         Preset("SRC1", BROTASK_ENDCUE, 0, 0, 0),
         {{"SRC2", 10 * kSecond}},
         false,
         passover::kLongestCycleMs * kMs + 1,
         PassOver::SlotEnded,
         true},
    };
    // Each case gets a fresh Schedule, so nextAsked counts only that case's lookups.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Schedule schedule;
        schedule.next = c.next;
        schedule.playUnderWay = c.playUnderWay;
        // The current time handed in is kNow itself, so each expected moment minus kNow is the
        // offset written in the table.
        const passover::Moment moment = passover::PassOverAt(c.pst, kNow, schedule.Lookups());
        // A preset that stays has no rule worth checking, so only the zero moment is compared.
        if (!c.at) {
            EXPECT_EQ(moment.at, 0);
        } else {
            EXPECT_EQ(moment.at - kNow, *c.at);
            EXPECT_EQ(moment.rule, c.rule);
        }
        EXPECT_EQ(schedule.nextAsked > 0, c.nextAsked) << "the next tasks are looked up";
    }
}

TEST(PassOverRules, ThePresetPassedOverIsFlaggedWithWhyItNeverAired)
{
    // The preset started 0.65 s ago; its cue began `cueBegan` from now (none: not under way).
    const tagVideoBroTask checking = Preset("SRC1", BROTASK_CLIPCHECKING, 0, -650 * kMs, 1);
    // The rule is the one the preset was passed over by; cueBegan gives when the cue began
    // relative to now. With the checking preset 650 ms past its start, a cue begun 300 ms ago
    // began after the start and one begun 700 ms ago began before it, which is what sets the flag
    // apart under SlotEnded.
    const struct {
        const char *what;
        tagVideoBroTask pst;
        PassOver rule;
        std::optional<int64_t> cueBegan;
        uint32_t flag;
    } cases[] = {
        {"never cued",
         Preset("SRC1", BROTASK_CUING, 0, 0, 10),
         PassOver::NotCued,
         {},
         BROTASK_FLAG_CUE},
        {"never cued, its slot ended", checking, PassOver::SlotEnded, {}, BROTASK_FLAG_CUE},
        // Handed too late to be cued: nothing failed.
        {"its slot ended while a cue begun after its start was under way", checking,
         PassOver::SlotEnded, -300 * kMs, 0},
        // A device that stops answering during a cue begun in time has failed.
        {"its slot ended while a cue begun before its start was under way", checking,
         PassOver::SlotEnded, -700 * kMs, BROTASK_FLAG_CUE},
        {"a cue begun after its start under way when the next task must be prepared", checking,
         PassOver::NotCued, -300 * kMs, BROTASK_FLAG_CUE},
        {"its source cannot be had",
         Preset("GHOST", BROTASK_BEGIN, 0, 0, 10),
         PassOver::NotCued,
         {},
         BROTASK_FLAG_DEVICE},
        {"cued and never started",
         Preset("SRC1", BROTASK_ENDCUE, 0, 0, 10),
         PassOver::SlotEnded,
         {},
         BROTASK_FLAG_DEVICE},
        {"flagged already", Preset("SRC1", BROTASK_CLIPCHKEND, BROTASK_FLAG_CLIP, 0, 10),
         PassOver::SlotEnded, -300 * kMs, BROTASK_FLAG_DEVICE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Schedule schedule;
        schedule.cueBegan = c.cueBegan;
        // The lookups supply only cueBegan and the sources' leads here; the next tasks are left
        // empty.
        EXPECT_EQ(passover::NeverAiredFlag(c.pst, c.rule, schedule.Lookups()), c.flag);
    }
}

TEST(PassOverRules, AThreadWaitsItsCycleCutShortToReachTheMoment)
{
    // The cycle is 1000 ms. An at of 0 means no moment and gives the whole cycle, as does a moment
    // further off than the cycle. A nearer moment cuts the wait to the time left, rounded up to
    // whole milliseconds: 300 ms and one unit gives 301, and one unit gives 1. A moment already
    // past gives 0.
    const struct {
        int64_t at; // from now; 0: no moment
        uint32_t wait;
    } cases[] = {
        {0, 1000}, {5 * kSecond, 1000}, {300 * kMs, 300}, {300 * kMs + 1, 301},
        {1, 1},    {-kSecond, 0},       {kMs, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        const int64_t at = c.at ? kNow + c.at : 0;
        EXPECT_EQ(passover::CycleWait(1000, at, kNow), c.wait);
    }
    // A shorter cycle caps the wait in the same way: a moment 1 s off still waits only the 500 ms
    // cycle.
    EXPECT_EQ(passover::CycleWait(500, kNow + kSecond, kNow), 500u);
}
