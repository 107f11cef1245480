/*
 * Implements the time source base. OnInitInstance reads the settings, and OnActiveInstance submits
 * m_AdjustTask to the device patrol manager. Each run calls AdjustTime, which reads
 * GetStandardTime, subtracts the configured delta and sets the clock; on success it optionally
 * sets the computer's local clock and records the reading. Failures are logged at once and posted
 * on the device channel once the count in a row reaches AlertOnFailTimes; the first success after
 * failures posts a recovery. m_evStop and m_bReadEnded let a derived read end on a stop without
 * counting as a failure.
 */
#include "devext/device/CTimeSourceA.h"

#include "Kest20/CClock.h"
#include "Kest20/KestApplication.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CFileTime.h"
#include "KestLib20/CResAccess.h"
#include "devext/device/ComputerClock.h"
#include "platform/Process.h"
#include "platform/String.h"
#include "platform/TimeSource.h"

#include <cstdlib>

IMPLEMENT_KEST_CLASS(CTimeSourceA, CClassA)

namespace {

constexpr const char *kErrorType = "#LOG_ERROR";
using fwtime::kUnitsPerFrame;
using fwtime::kUnitsPerMs;

void PostDeviceText(const char *device, int id, const char *message)
{
    CString text;
    // Example: device "Clock" with id 1 gives <DEV="Clock" ID="1" MSG="..."> on the device
    // channel.
    text.Format("<DEV=\"%s\" ID=\"%d\" MSG=\"%s\">", device, id, message);
    glReportLog(CTimeSourceA::kDeviceChannel, text, nullptr);
}

CString TimeText(int64_t utcFileTime)
{
    char buffer[CFileTime::kDateTimeTextSize];
    return CFileTime(utcFileTime).GetAsString(buffer, 0, 0);
}

} // namespace

// Reads the clock once, so GetLastStdTime has a value before the first adjustment; without any
// clock it stays zeroed.
CTimeSourceA::CTimeSourceA(CClock *clock) : m_pClock(clock ? clock : glGetClock())
{
    if (m_pClock) m_pClock->GetTime(&m_LastStdTime);
}

CTimeSourceA::~CTimeSourceA()
{
    // Set before the cancel, so an adjustment in progress whose read waits on StopSignal ends
    // early instead of running out its wait.
    m_evStop.Set();
    m_AdjustTask.Cancel();
}

int32_t CTimeSourceA::OnInitInstance()
{
    CResAccess setting(GetSettingInfo());
    m_nInterval = setting["Interval"].GetAsInteger(m_nInterval);
    m_nAlertOnFailTimes = setting["AlertOnFailTimes"].GetAsInteger(m_nAlertOnFailTimes);
    // The setting is in milliseconds and the field in 100 ns units: 250 ms becomes 2,500,000
    // units.
    const int32_t deltaMs = setting["Delta of StdTime"].GetAsInteger(
        static_cast<int32_t>(m_nDeltaOfStdTime / kUnitsPerMs));
    m_nDeltaOfStdTime = static_cast<int64_t>(deltaMs) * kUnitsPerMs;
    m_bSyncLocal = setting["SyncLocal"].GetAsBool(m_bSyncLocal);
    return 1;
}

int32_t CTimeSourceA::OnActiveInstance()
{
    // Only a waiting task is taken; one still in its action is left alone.
    if (m_AdjustTask.GetStatus() == CTask::kWaiting) {
        // Reset, so a stop left over from an earlier deactivation does not end the first reads at
        // once.
        m_evStop.Reset();
        m_AdjustTask.SetAction(tagAction(this, &CTimeSourceA::AdjustTask));
        // A zero or negative interval would make the patrol thread adjust without pause.
        m_AdjustTask.SetInterval(static_cast<uint32_t>(m_nInterval > 0 ? m_nInterval : 1) * 1000u);
        if (m_AdjustTask.Submit(glGetDevPatrolTaskMgr())) return 1;
    }
    // An active source that never adjusts would let the clock drift unnoticed.
    CString text;
    text.Format("%s : adjust task not started", GetInstanceName());
    glReportLog(kErrorType, text, nullptr);
    return 0;
}

int32_t CTimeSourceA::OnDeactiveInstance()
{
    m_evStop.Set();
    m_AdjustTask.Cancel();
    return 1;
}

int CTimeSourceA::GetStandardTime(DYNAMIC_TIME &t)
{
    t.time = plat::GetSystemTimeAsFileTime();
    glQueryStdCounter(&t.counter);
    return 1;
}

int CTimeSourceA::ReadEndedByStop()
{
    m_bReadEnded = true;
    return 0;
}

int CTimeSourceA::AdjustTask(CTask *)
{
    // The clock is set hard (first = 1) until one adjustment has succeeded, and with first = 0
    // after that.
    if (AdjustTime(m_nSuccess == 0 ? 1 : 0)) ++m_nSuccess;
    return 1;
}

int CTimeSourceA::Fail(const char *logText, const char *deviceText)
{
    glReportLog(kErrorType, logText, nullptr);
    // With the default threshold of 10, the tenth failure in a row and every one after it post the
    // device text.
    if (++m_nFailures >= m_nAlertOnFailTimes) PostDeviceText("Clock", 1, deviceText);
    return 0;
}

int CTimeSourceA::AdjustTime(int first)
{
    if (!m_pClock) return 0;
    DYNAMIC_TIME standard{};
    // Cleared before the read, so only a stop during this read marks it as ended by the stop.
    m_bReadEnded = false;
    const int read = GetStandardTime(standard);
    // A read that the source's own stop ended (the program closing) is no failure.
    if (!read && m_bReadEnded) return 0;
    m_bLastReadFailed = read ? 0 : 1;
    if (!read) {
        CString text;
        text.Format("%s : GetStandardTime failure", GetInstanceName());
        return Fail(text, "时钟源获取失败");
    }
    // A delta of 250 ms moves the standard time 2,500,000 units earlier before it is applied.
    standard.time -= m_nDeltaOfStdTime;
    if (!m_pClock->SetTime(&standard, first)) {
        // The clock is still slewing towards an earlier reading: nothing failed, and the
        // next reading corrects what is left.
        if (plat::GetLastError() == CClock::kSlewRunning) return 0;
        return Fail("SetTime failed", "校时设置失败");
    }
    // exchange clears the run of failures and posts the recovery only when there was a run to
    // clear.
    if (m_nFailures.exchange(0) != 0) PostDeviceText("Clock", 0, "校时成功");
    if (m_bSyncLocal) SyncLocalClock();
    m_dwLastAdjustTick = plat::GetTickCount();
    std::lock_guard<std::mutex> lk(m_timeLock);
    m_LastStdTime = standard;
    return 1;
}

void CTimeSourceA::SyncLocalClock()
{
    plat::SYSTEMTIME localNow{};
    plat::GetLocalTime(&localNow);
    DYNAMIC_TIME now{};
    m_pClock->GetTime(&now);
    plat::SYSTEMTIME standard{};
    CFileTime(now.time).Get(standard);

    const int64_t local = CFileTime(localNow).GetTime();
    // The distance in frames, whichever clock is ahead.
    const int64_t frames = std::llabs(now.time - local) / kUnitsPerFrame;
    // Only a local clock less than one hour from the standard one is set; a larger gap is reported
    // instead of applied.
    if (frames < kLocalSyncLimit) {
        // Success is posted only for a clock that was set.
        if (glSetComputerLocalTime(standard)) PostDeviceText("Clock_Local", 0, "校正本地时钟成功");
        return;
    }
    CString message = "标准时钟为(" + TimeText(now.time) + ")和本地时钟(" + TimeText(local) +
                      ")相差较大，请检查时钟服务器是否正常";
    PostDeviceText("Clock_Local", 2, message);
}

DYNAMIC_TIME CTimeSourceA::GetLastStdTime() const
{
    std::lock_guard<std::mutex> lk(m_timeLock);
    return m_LastStdTime;
}
