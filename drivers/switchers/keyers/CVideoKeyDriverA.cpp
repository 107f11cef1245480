/*
 * Keyer drivers share this take timing and reporting. OnDeactiveInstance sets a deactivation mark,
 * OnActiveInstance clears it, and WaitForStart and Pause check it before each device wait, so a
 * take stops between sends. FuncTypeOfKey maps key numbers back to function types for ReportKey's
 * bus message.
 */
#include "drivers/switchers/keyers/CVideoKeyDriverA.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "drivers/model/DeviceCalls.h"
#include "drivers/model/tasks/CTaskTake.h"
#include "drivers/model/tasks/tagVideoKeyTask.h"

namespace {

constexpr const char *kKeyBus = "#OVRA_KEY";
constexpr const char *kDevLog = "LOG_DEV";
using fwtime::kUnitsPerMs;

} // namespace

CVideoKeyDriverA::CVideoKeyDriverA(const char *typeId, const char *description)
    : CVideoKeyCtrlA(typeId)
{
    if (description) m_strDescription = description;
}

CVideoKeyDriverA::CVideoKeyDriverA(const CVideoKeyDriverA &other) : CVideoKeyCtrlA(other) {}

CVideoKeyDriverA &CVideoKeyDriverA::operator=(const CVideoKeyDriverA &other)
{
    CVideoKeyCtrlA::operator=(other);
    return *this;
}

int32_t CVideoKeyDriverA::OnActiveInstance()
{
    // The mark is cleared before the base runs, so a wait after reactivation is not cut short by
    // the old mark.
    m_bDeactivated = false;
    return CVideoKeyCtrlA::OnActiveInstance();
}

int32_t CVideoKeyDriverA::OnDeactiveInstance()
{
    // Marked before the waits in progress are ended: a wait begun meanwhile sees the mark.
    m_bDeactivated = true;
    return CVideoKeyCtrlA::OnDeactiveInstance();
}

int32_t CVideoKeyDriverA::PutOff(const tagVideoKeyTask &first, int32_t laterMs)
{
    return first.IsFromGUI() ? 0 : laterMs;
}

bool CVideoKeyDriverA::WaitForStart(const tagVideoKeyTask &first, int32_t laterMs)
{
    // The delay is widened to 64 bits before scaling, so a large laterMs cannot overflow int32.
    // For example, 200 ms on a non-GUI task waits until StartTime + 200 * kUnitsPerMs.
    const int64_t later = static_cast<int64_t>(PutOff(first, laterMs)) * kUnitsPerMs;
    CDeviceWait wait(this);
    return !m_bDeactivated && CTaskTake::WaitForStart(wait, first.StartTime + later);
}

bool CVideoKeyDriverA::Pause(int32_t ms)
{
    CDeviceWait wait(this);
    // A negative ms is clamped to 0 before the unsigned cast, so Pause(-5) waits nothing.
    return !m_bDeactivated && wait.For(ms > 0 ? static_cast<uint32_t>(ms) : 0);
}

int32_t CVideoKeyDriverA::FuncTypeOfKey(int32_t key) const
{
    // The keys are checked in this order, so when they share a number the first match wins: with
    // the defaults all 1, key 1 gives the Logo type.
    if (key == m_nLogo) return KEYTASK_FUNC_LOGO;
    if (key == m_nTitle) return KEYTASK_FUNC_TITLE;
    if (key == m_nTime) return KEYTASK_FUNC_TIME;
    return key;
}

void CVideoKeyDriverA::ReportKey(int32_t operation, int32_t functype)
{
    CString text;
    text.Format("STATUS = \"%d\",FUNCTYPE =\"%d\"", operation, functype);
    glReportLog(kKeyBus, text, "");
}

void CVideoKeyDriverA::LogOpenFailed(const char *devName)
{
    glReportDbg(kDevLog, "Dev=%s;Open Failed", devName);
}
