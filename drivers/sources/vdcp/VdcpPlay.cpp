/*
 * Implements CChannelClips, a mutex-guarded record of the cued and played clips, and PlayAt, which
 * times the PLAY. Each member holds the lock for its whole body, so every read returns a copy that
 * is consistent in itself. PlayAt calls TakeCued just before `play`, so the cue that NoteCue
 * records must come before it.
 */
#include "drivers/sources/vdcp/VdcpPlay.h"

#include "Kest20/CClock.h"

#include <algorithm>

namespace vdcp {

namespace {

using fwtime::kUnitsPerMs;

} // namespace

tagVdcpClip CChannelClips::Cued() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_cued;
}

void CChannelClips::SetCued(const tagVdcpClip &clip)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_cued = clip;
}

tagVdcpClip CChannelClips::Current() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_current;
}

void CChannelClips::Forget()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_cued.strName.Empty();
    m_current.strName.Empty();
}

bool CChannelClips::CuedAlready(bool channelCued, const CString &name, int32_t som, int32_t dur)
{
    std::lock_guard<std::mutex> lk(m_lock);
    // A channel that does not report cued clears the remembered cue, so matches fail until NoteCue
    // runs again.
    if (!channelCued) m_cued.strName.Empty();
    // An empty name never matches, even against an empty `name`.
    return !m_cued.strName.IsEmpty() && m_cued.strName == name && m_cued.nSOM == som &&
           m_cued.nDUR == dur;
}

void CChannelClips::NoteCue(bool ok, const CString &name, int32_t som, int32_t dur)
{
    std::lock_guard<std::mutex> lk(m_lock);
    // A failed cue clears the name and zeroes SOM and DUR.
    m_cued.strName = ok ? name : CString();
    m_cued.nSOM = ok ? som : 0;
    m_cued.nDUR = ok ? dur : 0;
}

void CChannelClips::TakeCued()
{
    std::lock_guard<std::mutex> lk(m_lock);
    // The whole cued record is copied, values included; only the cued name is cleared afterwards.
    m_current = m_cued;
    m_cued.strName.Empty();
}

void CChannelClips::Stopped()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_current.strName.Empty();
}

int PlayAt(const int64_t *at, int32_t playBeforeMs, const plat::Waitable &closing,
           CChannelClips &clips, const std::function<int()> &play)
{
    // Wakes `playBeforeMs` ahead of `at`, converted into time units.
    if (at && !glSleepUntilSpecialTime(*at - playBeforeMs * kUnitsPerMs, closing)) return 0;
    // Looked at again after the sleep: it may have ended with the moment.
    if (at && closing.Wait(0) == plat::WAIT_OBJECT_0) return 0;
    clips.TakeCued();
    const int ok = play();
    // For example, playBeforeMs 40 waits up to 40 ms after the PLAY; a negative value waits 0.
    if (ok && at) closing.Wait(static_cast<uint32_t>(std::max(playBeforeMs, 0)));
    return ok;
}

} // namespace vdcp
