// The process unit's timing rules for a preset that cannot play: the moment it is passed over
// and by which rule, the flag that tells the host why, and how long a unit thread waits for
// its next cycle. Pure functions of the preset, the tasks after it, the moment and the
// sources' leads: the unit looks these up, the rules decide.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "drivers/model/tasks/IBroTaskMgrUnit.h"
#include "drivers/model/tasks/tagVideoBroTask.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace passover {

// The longest cycle of the unit's threads (the cue and start threads'), ms.
constexpr uint32_t kLongestCycleMs = 1000;
// How long a source's command is left to be answered before the unit gives it up for the
// next task (a play under way past its start, a pause of a source that is to be cued): a
// server that answers at all answers well within it, and a command answered is never cut
// short, so its reply cannot come in the exchange that follows.
constexpr uint32_t kAnswerMs = 200;
// The most presets passed over in one go (a run of tasks that cannot play).
constexpr int kMostPassedAtOnce = 64;

// What the rules ask of the schedule and the devices; each is asked only when a rule needs it
// (a lookup may open a device).
struct Lookups {
    // The lead (PrepareTime and PlayBeforeTime, ms; 0 for a device that is no source) of the
    // source of device `devId`; none when the source cannot be had.
    std::function<std::optional<int64_t>(const char *devId)> leadOf;
    // The `nth` task to become the preset after the preset (1: the next), with the start it
    // then gets; false when none follows.
    std::function<bool(int32_t nth, tagVideoBroTask &next)> nextPst;
    // Whether the preset's play is under way: the start thread is in the source call that
    // plays it.
    std::function<bool()> playUnderWay;
    // Whether the start of the source of device `devId` waits for its device's answer.
    std::function<bool(const char *devId)> playWaits;
    // When the cue of the preset under way began (framework time): the cue thread is in the
    // source call that cues it since then; none while it is not.
    std::function<std::optional<int64_t>()> cueBegan;
};

struct Moment {
    int64_t at = 0; // framework time; 0 for a preset that stays
    IBroTaskMgrUnit::PassOver rule = IBroTaskMgrUnit::PassOver::SlotEnded;
};

// When the preset `pst`, not on air, is passed over: at the end of its slot (a cued one no
// sooner than a cycle after its start); when it is not cued and has failed or its start has
// come, or when its play is under way and its start with the time a play is answered in has
// come, no later than the moment the next task must be prepared (its start less its source's
// lead), so that the next task is cued ahead and plays at its time. Only a play that waits for
// its device's answer can be left unanswered: a cued task on a source whose play waits for
// none keeps its slot, and goes on air late when its start is made late.
KSOVRA20_API Moment PassOverAt(const tagVideoBroTask &pst, int64_t now, const Lookups &lookups);

// The flag a preset passed over by `rule` is given when it has none: a cue flag for one whose
// source can be had and that was never cued, else the device flag (its source cannot be had,
// or it never started). None for one handed in its last moment, whose slot ran out while a
// cue begun only after its start was still under way: its device has not failed, it was
// handed too late to be cued.
KSOVRA20_API uint32_t NeverAiredFlag(const tagVideoBroTask &pst, IBroTaskMgrUnit::PassOver rule,
                                     const Lookups &lookups);

// How long (ms) a thread with cycle `cycleMs` waits at `now` for its next cycle, cut short to
// reach `at` (0: no moment due); 0 once `at` has come.
KSOVRA20_API uint32_t CycleWait(uint32_t cycleMs, int64_t at, int64_t now);

} // namespace passover
