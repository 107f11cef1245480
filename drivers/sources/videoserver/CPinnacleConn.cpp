/*
 * Wraps one connection handle to a video server through the entry points of hpvs::Library(). A
 * missing entry point counts as result -1. Every library result goes through Done, which stamps
 * the activity time and drops the handle on any nonzero result, so the next Open creates a fresh
 * one. A recursive mutex guards the handle and m_Status; because Open takes it itself, the public
 * calls open first and lock afterwards. Listings page through listMedia and nextMedia in chunks,
 * and a copy is polled until it is done, fails, stalls or is stopped.
 */
#include "drivers/sources/videoserver/CPinnacleConn.h"

#include "Kest20/KestLog.h"
#include "KestLib20/CResAccess.h"
#include "drivers/model/TickInterval.h"
#include "drivers/sources/videoserver/HpvsLibrary.h"
#include "platform/TimeSource.h"
#include "platform/TimeUnits.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr const char *kLogType = "LOG_TASK";
// Kind values passed as they are to listMedia and cmdStatus.
constexpr int32_t kMediaKind = 3;
constexpr int32_t kStatusKind = 1;
// An idle time this large is taken as 0 and not as a long silence.
constexpr uint32_t kIdleWrap = 0x10000000;

void LogTask(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogTask(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    glReportLog(kLogType, text, nullptr);
}

// The names of one chunk of a listing.
void Append(CStringArray &names, const char (*chunk)[HPVS_CLIP_NAME], int32_t count)
{
    // Never reads past kListChunk entries, whatever count is reported; strnlen handles names that
    // fill HPVS_CLIP_NAME with no terminator.
    for (int32_t i = 0; i < count && i < CPinnacleConn::kListChunk; ++i)
        names.Add(CString(chunk[i], static_cast<int>(strnlen(chunk[i], HPVS_CLIP_NAME))));
}

} // namespace

CPinnacleConn::CPinnacleConn()
{
    // Paired with ConnectionDestroyed in the destructor.
    hpvs::ConnectionCreated();
    CResAccess setting("/etc/tvx/Ovra_Device");
    m_bNeedTest = setting["PinConnNeedTest"].GetAsBool(false);
    m_nTimeOut = setting["PinConnTimeOut"].GetAsInteger(0);
    m_dwLastActivity = plat::GetTickCount();
}

CPinnacleConn::~CPinnacleConn()
{
    // Set before Close so that a PollCopy waiting on it returns.
    m_evStop.Set();
    Close();
    hpvs::ConnectionDestroyed();
}

bool CPinnacleConn::Done(int32_t result)
{
    m_dwLastActivity = plat::GetTickCount();
    // Any nonzero result closes the handle, and the connection is opened again on the next call.
    if (result != 0) CloseLocked();
    return result == 0;
}

int CPinnacleConn::Open(bool reopen)
{
    // Called on every open, before the lock is taken.
    hpvs::Start();
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    // With reopen, the handle is dropped first so that a new one is created.
    if (reopen) CloseLocked();
    if (m_nHandle) return 1;
    // Without a handle, creation attempts are spaced by kOpenIntervalMs; an attempt that comes too
    // soon returns 0.
    if (!IsTickIntervalElapsed(m_dwLastOpen, kOpenIntervalMs)) return 0;
    if (const auto create = hpvs::Library().createConn) {
        // A nonzero result from the library means no handle, whatever it wrote.
        if (create(m_strConnection, 0, &m_nHandle, &m_Status) != 0) m_nHandle = 0;
        m_dwLastActivity = plat::GetTickCount();
    }
    if (m_nHandle)
        LogTask("$$$ *%s* CPinnacleConn::Open  打开连接成功", m_strConnection.GetString());
    else
        LogTask("$$$ *%s* CPinnacleConn::Open  打开连接失败", m_strConnection.GetString());
    return m_nHandle ? 1 : 0;
}

int CPinnacleConn::CloseLocked()
{
    if (m_nHandle) {
        if (const auto destroy = hpvs::Library().destroyConn) destroy(m_nHandle, &m_Status);
        m_dwLastActivity = plat::GetTickCount();
    }
    // The handle is cleared even when there is no destroy entry.
    m_nHandle = 0;
    return 1;
}

int CPinnacleConn::Close()
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return CloseLocked();
}

int CPinnacleConn::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_nHandle ? 1 : 0;
}

int CPinnacleConn::Test()
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    // Passes when testing is off or no connection is held.
    if (!m_bNeedTest || !m_nHandle) return 1;
    // The unsigned subtraction still gives the right gap across a tick wrap.
    uint32_t idle = plat::GetTickCount() - m_dwLastActivity;
    if (idle >= kIdleWrap) idle = 0;
    // Below kQuietMs of idle there is no probe; beyond kIdleCloseMs the handle is closed and 0
    // returned; in between, a node listing probes the link.
    if (idle < kQuietMs) return 1;
    if (idle > kIdleCloseMs) {
        CloseLocked();
        return 0;
    }
    const auto list = hpvs::Library().listNodes;
    hpvs_node_t nodes[kListChunk];
    int32_t count = 0, more = 0, next = 0;
    const int32_t result = list ? list(kListChunk, nodes, &count, &more, &next, &m_Status) : -1;
    return Done(result) ? 1 : 0;
}

int CPinnacleConn::ListMedia(CStringArray &names)
{
    names.RemoveAll();
    // Opens outside the lock, then checks the handle again under it, since it can close in
    // between.
    if (!Open(false)) return 0;
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    const hpvs::Entries &lib = hpvs::Library();
    if (!lib.listMedia || !m_nHandle) return 0;
    char chunk[kListChunk][HPVS_CLIP_NAME] = {};
    int32_t count = 0, more = 0, next = 0;
    if (!Done(lib.listMedia(m_strNode, kMediaKind, kListChunk, chunk, m_nHandle, &count, &more,
                            &next, &m_Status)))
        return 0;
    Append(names, chunk, count);
    // `more` and `count` are cleared before each page, so a call that sets nothing ends the loop.
    // A failed page keeps the names gathered so far.
    while (more) {
        more = 0;
        count = 0;
        const int32_t result =
            lib.nextMedia ? lib.nextMedia(next, kListChunk, chunk, &count, &more, &m_Status) : -1;
        if (!Done(result)) break;
        Append(names, chunk, count);
    }
    // Returns the count of names, so an empty listing and a failure both give 0.
    return names.GetSize();
}

int CPinnacleConn::GetMediaSize(const char *clip)
{
    if (!Open(false)) {
        CString text;
        text.Format("GetMediaSize(ClipID:%s),DevOpen Failed!", clip ? clip : "");
        glReportLog("LOG_DEBUG", text, nullptr);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    const auto query = hpvs::Library().queryMedia;
    hpvs_media_t media{};
    // A clip that cannot be queried gives a size of 0.
    const int32_t result = query ? query(m_strNode, clip, m_nHandle, &media, &m_Status) : -1;
    if (!Done(result)) return 0;
    const hpvs_timecode_t &d = media.duration;
    return d.hours * plat::kFramesPerHour + d.minutes * plat::kFramesPerMinute +
           d.seconds * plat::kFramesPerSecond + d.frames;
}

int CPinnacleConn::DeleteMedia(const char *clip)
{
    if (!Open(false)) return 0;
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    const auto remove = hpvs::Library().deleteMedia;
    return Done(remove ? remove(m_strNode, clip, m_nHandle, &m_Status) : -1) ? 1 : 0;
}

int CPinnacleConn::RenameFile(const char *from, const char *to)
{
    if (!Open(false)) return 0;
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    const auto rename = hpvs::Library().renameFile;
    return Done(rename ? rename(m_nHandle, from, to, &m_Status) : -1) ? 1 : 0;
}

int CPinnacleConn::CopyMediaFrom(const char *clip, const char *sourceNode, const char *destClip,
                                 CVideoStoreA::tagCopyCallBack callback)
{
    if (!Open(false)) return 0;
    int32_t command = 0;
    {
        std::lock_guard<std::recursive_mutex> lk(m_lock);
        if (!m_nHandle) {
            LogTask("$$$ %s CPinnacleConn::CopyMediaFrom  m_Handle = 0", clip);
            return 0;
        }
        const auto copy = hpvs::Library().copyMedia;
        const int32_t result =
            copy ? copy(sourceNode, clip, m_strNode, destClip, 0, m_nHandle, &command, &m_Status)
                 : -1;
        if (!Done(result)) return 0;
    }
    // The library names the copy as the source clip when it is given no name.
    return PollCopy(command, clip, destClip && *destClip ? destClip : clip, callback);
}

int CPinnacleConn::PollCopy(int32_t command, const char *clip, const char *destClip,
                            CVideoStoreA::tagCopyCallBack callback)
{
    const hpvs::Entries &lib = hpvs::Library();
    double lastPercent = 0;
    int32_t lastWhole = -1;
    int stalls = 0;
    for (;;) {
        hpvs_cmd_t record{};
        int32_t result = -1;
        {
            std::lock_guard<std::recursive_mutex> lk(m_lock);
            if (lib.cmdStatus) result = lib.cmdStatus(command, kStatusKind, &record, &m_Status);
            // A failed status query also closes the connection through Done.
            Done(result);
        }
        // A finished copy counts only when the destination clip then has a size.
        if (result == 0 && record.state == HPVS_CMD_DONE) {
            LogTask("$$$ ##Copy Done %s# Ret:%d CPinnacleConn::CopyMediaFrom.", clip, result);
            return GetMediaSize(destClip) > 0 ? 1 : 0;
        }
        if (result != 0) {
            // A status failure after 90 % or more still succeeds when the destination clip has a
            // size.
            if (lastPercent >= 90) {
                LogTask("$$$  %s CPinnacleConn::CopyMediaFrom  nPercentDone > 90", clip);
                return GetMediaSize(destClip) > 0 ? 1 : 0;
            }
            LogTask("$$$  %s CPinnacleConn::CopyMediaFrom  nPercentDone < 90", clip);
            return 0;
        }
        lastPercent = record.percentDone;
        callback.Report(static_cast<int32_t>(record.percentDone), 100);
        const int32_t whole = static_cast<int32_t>(record.percentDone);
        // `stalls` counts consecutive polls at the same whole percent; kMaxStalls of them end the
        // poll and the copy is terminated.
        stalls = whole == lastWhole ? stalls + 1 : 0;
        lastWhole = whole;
        if (stalls >= kMaxStalls) break;
        // A stop returns 0 at once, without terminating the copy.
        if (m_evStop.Wait(kPollMs) == plat::WAIT_OBJECT_0) return 0;
    }
    int32_t code = 0;
    {
        std::lock_guard<std::recursive_mutex> lk(m_lock);
        if (lib.terminateCmd) lib.terminateCmd(command, &m_Status);
        // The status code left after the terminate is only logged; the result is 0 either way.
        code = m_Status.code;
    }
    m_evStop.Wait(kPollMs);
    LogTask("$$$ ## Terminate Copy Process %s# Ret:%d CPinnacleConn::CopyMediaFrom.", clip, code);
    return 0;
}
