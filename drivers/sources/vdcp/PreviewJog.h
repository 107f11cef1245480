// The jog of a VDCP source's preview, the same on every source that previews a clip: it keeps
// the channel between the preview's first and last frames when it knows where the channel
// stands.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vdcp {

// Jogs by `frames` from the position `readPosition(int32_t &)` reads, no further than [start,
// end]; a jog that would not move sends nothing and succeeds. Without a position the jog goes
// by the frames asked, and the server stops at the clip's ends itself. `sendJog(int32_t)`
// sends a jog by that many frames; the result is its result.
template <class ReadPosition, class SendJog>
int JogWithin(int32_t frames, int32_t start, int32_t end, ReadPosition readPosition,
              SendJog sendJog)
{
    int32_t position = 0;
    if (!readPosition(position)) return sendJog(frames);
    const int32_t target = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(position) + frames, start, end));
    if (target == position) return 1;
    return sendJog(target - position);
}

} // namespace vdcp
