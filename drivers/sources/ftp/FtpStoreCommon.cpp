/*
 * Gives FTP clip stores common pieces: log lines tagged with an owner's instance name, and cache
 * records whose frame counts come from byte sizes. A clip list loader refuses to run twice at
 * once, and a set of leftover parts is removed at the next connection. FarCopy runs a copy on a
 * worker thread and reports progress against a time estimated from a learned speed. It keeps that
 * speed between calls, updated only by clips longer than five seconds.
 */
#include "drivers/sources/ftp/FtpStoreCommon.h"

#include "Kest20/CClock.h"
#include "Kest20/ComponentA.h"
#include "Kest20/KestLog.h"
#include "platform/Gbk.h"
#include "platform/Thread.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace ftpstore {

namespace {

using fwtime::kMsPerFrame;
// Multiplying bytes by this and dividing by the bit rate gives frames. For example, 1,000,000
// bytes at 8,000,000 bit/s give 25 frames.
constexpr int64_t kFramesPerByteRate = 8 * fwtime::kFramesPerSecond; // 8 bits a byte
constexpr uint32_t kLongCopyMs = 180000;
constexpr uint32_t kTimeOutSlackMs = 2000;
constexpr int64_t kLearnAboveMs = 5000;
constexpr uint32_t kCopyOk = 0;
constexpr uint32_t kCopyFailed = 2;

} // namespace

void Debug(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    glReportDbgX(kLogType, format, args);
    va_end(args);
}

void SetLogHooks(CFtpClient &client, CComponentA *owner)
{
    auto hook = [owner](const char *format) {
        // Each hook keeps the owner pointer and a string literal format; "%8s" pads the instance
        // name to eight characters.
        return [owner, format](const CString &line) {
            Debug(format, owner->GetInstanceName(), line.GetString());
        };
    };
    client.SetHooks(hook("(%8s) Recv    :%s"), hook("(%8s) Invalid :%s"),
                    hook("(%8s) Send    :%s"));
}

int LogOn(CFtpClient &client)
{
    // Login is tried only when the client is not connected already.
    return client.IsConnected() || client.Login() ? 1 : 0;
}

bool SameAccount(const tagURL &a, const tagURL &b)
{
    // Password and path are not compared.
    return a.host.CompareNoCase(b.host) == 0 && a.port == b.port && a.user == b.user;
}

void NoteIgnoredPath(const char *device, const tagURL &url)
{
    if (url.path.IsEmpty() || url.path == "/") return;
    CString text;
    text.Format("DEV=%s Server path \"%s\" ignored: clips are in the log-in directory", device,
                url.path.GetString());
    glReportLog("LOG_DEV", text, nullptr);
}

CVideoClipCache::tagCLIP ClipRecord(const char *name, int32_t frames)
{
    CVideoClipCache::tagCLIP clip;
    // GbkCutLength keeps whole characters within kNameLength bytes, so a double-byte character is
    // never split; the terminator goes right after the cut.
    const size_t length = plat::GbkCutLength(name, CVideoClipCache::kNameLength);
    std::memcpy(clip.szName, name, length);
    clip.szName[length] = 0;
    clip.nSize = frames;
    return clip;
}

int32_t BytesToFrames(int64_t bytes, int32_t bitRate)
{
    return bitRate > 0 ? static_cast<int32_t>(bytes * kFramesPerByteRate / bitRate) : 0;
}

void MarkLoaded(CVideoClipCache &cache)
{
    int64_t now = 0;
    glGetTimeEx(&now);
    cache.SetLastLoadTime(now);
}

int CachedIds(CVideoClipCache &cache, CStringArray &ids)
{
    ids.RemoveAll();
    CVideoClipCache::tagCLIP clip;
    for (int i = 0; cache.GetAt(i, clip); ++i) ids.Add(clip.szName);
    return ids.GetSize();
}

int CachedFrames(CVideoClipCache &cache, const char *clip)
{
    CVideoClipCache::tagCLIP record;
    return cache.GetAt(CString(clip), record) ? record.nSize : 0;
}

void AddClipBytes(CVideoClipCache &cache, const char *name, int64_t bytes, int32_t bitRate)
{
    CVideoClipCache::tagCLIP clip = ClipRecord(name, BytesToFrames(bytes, bitRate));
    cache.AddClip(clip);
}

void RenameCached(CVideoClipCache &cache, const char *from, const char *to)
{
    // The length is read before the removal, which would otherwise lose it.
    const int32_t frames = CachedFrames(cache, from);
    cache.RemoveClip(from);
    CVideoClipCache::tagCLIP clip = ClipRecord(to, frames);
    cache.AddClip(clip);
}

int ClipLoader::LoadIfDue(const char *name, CVideoClipCache &cache,
                          const std::function<bool()> &connect, int noConnection,
                          const std::function<int()> &load)
{
    // With try_to_lock, a second caller returns 0 at once instead of waiting for the running load.
    std::unique_lock<std::mutex> loading(m_lock, std::try_to_lock);
    if (!loading.owns_lock() || cache.IsLoading()) return 0;
    if (cache.IsValid()) return 1;
    if (!connect()) return noConnection;
    Debug("(%8s) Command : ################# Begin List ############################", name);
    cache.SetLoading(1);
    const int result = load();
    cache.SetLoading(0);
    Debug("(%8s) Command : ################# End List( %s ) #######################", name,
          result ? "OK" : "Failed");
    return result;
}

void PartRemovals::Add(const CString &part)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_parts.insert(part);
}

bool PartRemovals::RunOn(CFtpClient &client, const std::function<int(const char *)> &remove)
{
    std::set<CString> claimed;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        claimed.swap(m_parts);
    }
    bool left = false;
    for (const CString &part : claimed) {
        // A failed removal while the client stays connected counts as the part being gone and is
        // dropped. Only one lost with the connection goes back for next time.
        if (remove(part) || client.IsConnected()) continue;
        Add(part);
        left = true;
    }
    // Parts other threads add during the run stay queued but do not affect the result.
    return !left;
}

uint32_t FarCopy::ExpectedMs(int64_t durationMs, double speed)
{
    // Clamped as a real number first, so that a slow speed never wraps the 32-bit time.
    const double expected =
        speed > 0 ? static_cast<double>(durationMs) / speed : static_cast<double>(kMaxCopyMs);
    // For example, a 60 s clip at the initial speed 0.01 expects 6,000,000 ms, clamped to
    // 3,600,000; at speed 2 it expects 30,000.
    return static_cast<uint32_t>(
        std::clamp(expected, static_cast<double>(kMinCopyMs), static_cast<double>(kMaxCopyMs)));
}

uint32_t FarCopy::TimeOutMs(uint32_t expectedMs)
{
    // Short copies get five times the expected time plus slack, and long ones twice it. So 10,000
    // ms gives 60,000, and 200,000 gives 400,000.
    return expectedMs < kLongCopyMs ? (expectedMs + kTimeOutSlackMs) * 5 : expectedMs * 2;
}

int FarCopy::Run(const char *clip, const char *destStore, int64_t durationMs, const CString &tag,
                 CVideoStoreA::tagCopyCallBack callback, const std::function<int(uint32_t)> &copy)
{
    if (durationMs <= 0) return 0;
    const uint32_t expected = ExpectedMs(durationMs, m_speed.load());
    const uint32_t timeOut = TimeOutMs(expected);

    const uint32_t started = plat::GetTickCount();
    // The worker holds its own copies of the function and tag, and signals success through its
    // exit code.
    plat::Thread worker = plat::Thread::Start([copy, tag, timeOut] {
        Debug("(%s) Command :################# Begin Copy ############################",
              tag.GetString());
        const int ok = copy(timeOut);
        // Every store's end line has the one tag, whatever its begin line named.
        Debug("(  S_TO_S) Command :################# End Copy(%s) ############################",
              ok ? "OK" : "Failed");
        return ok ? kCopyOk : kCopyFailed;
    });
    if (!worker.Valid()) return 0;
    callback.Report(0, 100);
    // The report rises linearly over the expected time and stays at 100 when the copy takes
    // longer; the wait ends as soon as the worker does.
    uint32_t remaining = expected;
    for (;;) {
        // Since expected is at least kMinCopyMs, the divisor is never zero. For example, 2500 ms
        // expected reports 0, 40, 80, then 100 from then on.
        callback.Report(static_cast<int32_t>(int64_t{expected - remaining} * 100 / expected), 100);
        if (worker.Join(kProgressStepMs)) break;
        // min stops the unsigned remainder from wrapping below zero.
        remaining -= std::min(remaining, kProgressStepMs);
    }
    const uint32_t elapsed = plat::TickElapsed(started);
    // The exit code is read before Close releases the thread.
    const bool ok = worker.ExitCode() == kCopyOk;
    worker.Close();
    if (!ok) return 0;
    callback.Report(100, 100);
    // The new speed is clip time per copy time; elapsed is raised to at least 1 ms so it can be
    // divided by.
    if (durationMs > kLearnAboveMs)
        m_speed = static_cast<double>(durationMs) / std::max<uint32_t>(elapsed, 1);

    if (auto *dest = OpenStore<CVideoStoreA>(destStore)) {
        // The record's length is the duration converted to frames.
        CVideoClipCache::tagCLIP record =
            ClipRecord(clip, static_cast<int32_t>(durationMs / kMsPerFrame));
        dest->GetClipCache().AddClip(record);
    }
    return 1;
}

} // namespace ftpstore
