#include "drivers/sources/vdcp/VdcpPlay.h"

#include "Kest20/CClock.h"

#include <algorithm>

namespace vdcp {

namespace {

constexpr int64_t kUnitsPerMs = 10000;

} // namespace

int PlayAt(const int64_t *at, int32_t playBeforeMs, const plat::Waitable &closing, PlayClips clips,
           const std::function<int()> &play)
{
    if (at && !glSleepUntilSpecialTime(*at - playBeforeMs * kUnitsPerMs, closing)) return 0;
    {
        std::lock_guard<std::mutex> lk(clips.lock);
        clips.current = clips.cued;
        clips.cued.strName.Empty();
    }
    const int ok = play();
    if (ok && at) closing.Wait(static_cast<uint32_t>(std::max(playBeforeMs, 0)));
    return ok;
}

} // namespace vdcp
