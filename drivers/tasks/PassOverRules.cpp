#include "drivers/tasks/PassOverRules.h"

#include "Kest20/CClock.h"

#include <algorithm>

namespace passover {

namespace {

using fwtime::kUnitsPerMs;
constexpr int64_t kLongestCycle = kLongestCycleMs * kUnitsPerMs;

} // namespace

Moment PassOverAt(const tagVideoBroTask &pst, int64_t now, const Lookups &lookups)
{
    using PassOver = IBroTaskMgrUnit::PassOver;
    if (pst.IsTrigger() || pst.Status >= BROTASK_BEGINPLAY) return {};
    const int64_t slotEnd = pst.GetEndTime() + 1; // once the slot lies wholly before now
    // A cued task keeps its slot, and at least a cycle from its start: the start thread puts
    // it on air at its start, so a slot shorter than that (one of no length) would otherwise
    // end while its start is being made, and the task be taken for one that never started.
    // Only a play under way and unanswered gives it up sooner: a server that does not answer
    // it must not keep the next task from being cued.
    const bool playing = pst.Status >= BROTASK_ENDCUE;
    const Moment kept{playing ? std::max(slotEnd, pst.Start + kLongestCycle + 1) : slotEnd};
    // A play that waits for no answer is never left unanswered: a late start puts it on air
    // late.
    if (playing && !lookups.playWaits(pst.Dev)) return kept;
    // A task whose source cannot be had will never be cued: it has failed already. One that
    // has not failed may still be cued, or start, until its start: nothing to weigh before
    // the cycle that reaches it.
    const bool failed = !playing && (pst.Flags || !lookups.leadOf(pst.Dev));
    if (!failed && pst.Start - now > kLongestCycle) return kept;
    // Weighed against the next task that can play: those before it, whose sources cannot be
    // had, go over with this one, so that it is prepared in time however short they are.
    tagVideoBroTask next;
    std::optional<int64_t> leadMs;
    for (int32_t nth = 1; !leadMs; ++nth) {
        if (nth > kMostPassedAtOnce || !lookups.nextPst(nth, next) || next.IsTrigger()) return kept;
        leadMs = lookups.leadOf(next.Dev);
    }
    int64_t at = next.Start - *leadMs * kUnitsPerMs;
    if (playing)
        at = std::max(at, pst.Start + int64_t{kAnswerMs} * kUnitsPerMs);
    else if (!failed)
        at = std::max(at, pst.Start);
    if (at >= kept.at) return kept;
    // Until that moment the threads wake at it, so that a play begun meanwhile is given up
    // then; from it on, a cued task whose play is not under way keeps its slot.
    if (playing && now >= at && !lookups.playUnderWay()) return kept;
    return {at, playing ? PassOver::PlayUnanswered : PassOver::NotCued};
}

uint32_t NeverAiredFlag(const tagVideoBroTask &pst, IBroTaskMgrUnit::PassOver rule,
                        const Lookups &lookups)
{
    const bool neverCued = !pst.Flags && pst.Status < BROTASK_ENDCUE;
    if (neverCued && rule == IBroTaskMgrUnit::PassOver::SlotEnded) {
        const std::optional<int64_t> began = lookups.cueBegan();
        if (began && *began >= pst.Start) return 0;
    }
    return neverCued && lookups.leadOf(pst.Dev) ? BROTASK_FLAG_CUE : BROTASK_FLAG_DEVICE;
}

uint32_t CycleWait(uint32_t cycleMs, int64_t at, int64_t now)
{
    if (!at) return cycleMs;
    const int64_t ahead = at - now;
    if (ahead <= 0) return 0;
    const int64_t ms = (ahead + kUnitsPerMs - 1) / kUnitsPerMs;
    return static_cast<uint32_t>(std::min<int64_t>(ms, cycleMs));
}

} // namespace passover
