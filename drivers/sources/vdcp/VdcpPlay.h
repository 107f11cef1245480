// The play of a VDCP decoder channel, one for every VDCP source: the clip the source believes
// cued becomes the one it plays, and the PLAY goes out at the moment asked.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "platform/String.h"
#include "platform/Sync.h"

#include <cstdint>
#include <functional>
#include <mutex>

// A clip as a VDCP source remembers it: name, SOM and DUR in frames (DUR -1: the whole clip)
// and four further values copied with it.
struct tagVdcpClip {
    CString strName;
    int32_t nSOM = 0;
    int32_t nDUR = -1;
    int32_t nValue[4] = {};
};

namespace vdcp {

// What a VDCP source believes of its channel: the clip it last cued and believes still cued,
// and the clip it plays. The one record of them on the VDCP road (the port objects keep none).
class KSOVRA20_API CChannelClips {
public:
    tagVdcpClip Cued() const;
    void SetCued(const tagVdcpClip &clip);
    tagVdcpClip Current() const;
    // Both names cleared (the source opened or closed, or the channel stopped).
    void Forget();

    // The look before a cue: a channel that does not report cued has nothing cued; whether
    // `name`, `som` and `dur` are cued already, so that the cue need not be sent.
    bool CuedAlready(bool channelCued, const CString &name, int32_t som, int32_t dur);
    // After a cue: the clip with its SOM and DUR when it was cued, else no clip.
    void NoteCue(bool ok, const CString &name, int32_t som, int32_t dur);
    // At the play: the cued clip becomes the one played and the cued name is cleared.
    void TakeCued();
    // At a stop: no clip is played.
    void Stopped();

private:
    mutable std::mutex m_lock;
    tagVdcpClip m_cued;
    tagVdcpClip m_current;
};

// With a start `at`, sleeps until `playBeforeMs` before it (0, with nothing sent, when
// `closing` ends the sleep or is set when it ends: the source closed); the cued clip becomes the
// current one; `play` sends the PLAY; with a start, a played channel is given the pre-roll after it
// (cut short by `closing`). `play`'s result.
KSOVRA20_API int PlayAt(const int64_t *at, int32_t playBeforeMs, const plat::Waitable &closing,
                        CChannelClips &clips, const std::function<int()> &play);

} // namespace vdcp
