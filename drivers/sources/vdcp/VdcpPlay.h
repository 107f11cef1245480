// The play of a VDCP decoder channel, one for every VDCP source: the clip the source believes
// cued becomes the one it plays, and the PLAY goes out at the moment asked.
#pragma once

#include "drivers/sources/vdcp/CSerialIO_VDCP.h"
#include "platform/Sync.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace vdcp {

// What a source keeps of its channel for the play.
struct PlayClips {
    std::mutex &lock; // guards the two records
    tagVdcpClip &cued;
    tagVdcpClip &current;
};

// With a start `at`, sleeps until `playBeforeMs` before it (0 when `closing` ends the sleep:
// the source closed); the cued clip becomes the current one; `play` sends the PLAY; with a
// start, a played channel is given the pre-roll after it (cut short by `closing`). `play`'s
// result.
KSOVRA20_API int PlayAt(const int64_t *at, int32_t playBeforeMs, const plat::Waitable &closing,
                        PlayClips clips, const std::function<int()> &play);

} // namespace vdcp
