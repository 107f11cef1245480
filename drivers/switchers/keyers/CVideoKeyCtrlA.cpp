/*
 * Provides the base keyer. It reads the key numbers and the Virtual and Exchange flags from
 * settings. It answers the two key-task interfaces through QueryInterface. While Exchange is on,
 * it follows the shared bus so that virtual-mode changes arrive through OnSetVirtual. Its default
 * take only waits for the start, keeps the beep's length and logs the task. Drivers override the
 * Dev methods and use GetKeyID to map logo, title and clock tasks to their configured keys.
 */
#include "drivers/switchers/keyers/CVideoKeyCtrlA.h"

#include "drivers/model/DeviceCalls.h"
#include "drivers/model/tasks/CTaskTake.h"
#include "drivers/model/tasks/CVideoKeyTaskArray.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CResAccess.h"
#include "platform/TimeSource.h"

IMPLEMENT_KEST_CLASS(CVideoKeyCtrlA, CVideoAuxA, "键控设备(基类)")
IMPLEMENT_KEST_CLASS(CVideoKeyCtrl_Example, CVideoKeyCtrlA)

namespace {

constexpr const char *kDebugLog = "#Log_debug";
constexpr uint32_t kBeepHz = 1000;
constexpr uint32_t kBeepMs = 300;

// The station's keyer workstations have no speaker to drive here: the beep keeps its length,
// which is what the caller sees of it. False when the wait was ended meanwhile.
bool Beep(CDeviceWait &wait, uint32_t, uint32_t ms)
{
    return wait.For(ms);
}

} // namespace

CVideoKeyCtrlA::CVideoKeyCtrlA(const char *typeId) : CVideoAuxA(typeId)
{
    // Every keyer starts out following the share bus; OnInitInstance stops this when Exchange is
    // off.
    FollowShareBus(true);
}

CVideoKeyCtrlA::CVideoKeyCtrlA(const CVideoKeyCtrlA &other)
    : CVideoAuxA(other), IVideoKeyTaskProcess(other), IVideoKeyTaskTiming(other),
      m_nKeyer(other.m_nKeyer), m_nLogo(other.m_nLogo), m_nTitle(other.m_nTitle),
      m_nTime(other.m_nTime), m_bVirtual(other.m_bVirtual.load()),
      m_bExchange(other.m_bExchange.load())
{
    // A copy gets its own reader, bound to itself, and only if the source had one, because the
    // reader's callbacks capture this.
    FollowShareBus(other.m_pShareReader != nullptr);
}

CVideoKeyCtrlA &CVideoKeyCtrlA::operator=(const CVideoKeyCtrlA &other)
{
    // Without this check, a self-assignment would run the base assignment and the reader logic on
    // itself.
    if (this == &other) return *this;
    CVideoAuxA::operator=(other);
    m_nKeyer = other.m_nKeyer;
    m_nLogo = other.m_nLogo;
    m_nTitle = other.m_nTitle;
    m_nTime = other.m_nTime;
    m_bVirtual = other.m_bVirtual.load();
    m_bExchange = other.m_bExchange.load();
    FollowShareBus(other.m_pShareReader != nullptr);
    return *this;
}

CVideoKeyCtrlA::~CVideoKeyCtrlA()
{
    // The reader must go before the members its callbacks read, since those callbacks capture
    // this.
    EndShareReader();
}

void CVideoKeyCtrlA::FollowShareBus(bool on)
{
    // A request for the state already in place does nothing, so an existing reader is never
    // replaced.
    if (on == (m_pShareReader != nullptr)) return;
    if (!on) return EndShareReader();
    // On the log thread, as the other devices' readers: a driver may take its time to reopen.
    m_pShareReader = std::make_unique<CShareBusReader>(
        [this](bool virtualOn) { OnSetVirtual(virtualOn ? 1 : 0); },
        [this] { return m_bExchange.load(); });
}

void CVideoKeyCtrlA::EndShareReader()
{
    m_pShareReader.reset();
}

HRESULT CVideoKeyCtrlA::QueryInterface(const GUID *iid, void **object)
{
    // Both pointers must be non-null; otherwise the request falls through to the base class.
    if (iid && object && IsEqualGUID(*iid, IID_IVideoKeyTaskProcess)) {
        *object = static_cast<IVideoKeyTaskProcess *>(this);
        return S_OK;
    }
    if (iid && object && IsEqualGUID(*iid, IID_IVideoKeyTaskTiming)) {
        *object = static_cast<IVideoKeyTaskTiming *>(this);
        return S_OK;
    }
    return CVideoAuxA::QueryInterface(iid, object);
}

int32_t CVideoKeyCtrlA::OnInitInstance()
{
    if (!CVideoAuxA::OnInitInstance()) return 0;
    CResAccess setting(GetSettingInfo());
    m_nKeyer = setting["Keyer"].GetAsInteger(m_nKeyer);
    m_nLogo = setting["Logo"].GetAsInteger(m_nLogo);
    m_nTitle = setting["Title"].GetAsInteger(m_nTitle);
    m_nTime = setting["Time"].GetAsInteger(m_nTime);
    m_bVirtual = setting["Virtual"].GetAsBool(false);
    m_bExchange = setting["Exchange"].GetAsBool(false);
    // With Exchange off, Virtual is forced to false whatever its setting, and the bus reader is
    // dropped.
    if (!m_bExchange) {
        FollowShareBus(false);
        m_bVirtual = false;
    }
    return 1;
}

int CVideoKeyCtrlA::DevClose()
{
    // Ends every CDeviceWait on this device, so a take blocked waiting for its start returns 0.
    CDeviceWait::EndIn(this);
    return 1;
}

int32_t CVideoKeyCtrlA::OnDeactiveInstance()
{
    CDeviceWait::EndIn(this);
    return CVideoAuxA::OnDeactiveInstance();
}

int CVideoKeyCtrlA::DevOpen()
{
    return 1;
}

int CVideoKeyCtrlA::DevIsOpen()
{
    return 1;
}

int CVideoKeyCtrlA::DevTest(const char *)
{
    return 1;
}

int CVideoKeyCtrlA::OnSetVirtual(int32_t mode)
{
    // Any nonzero mode counts as virtual.
    m_bVirtual = mode != 0;
    return 1;
}

int CVideoKeyCtrlA::OnRecvSetVirtual(const char *type, const char *text, const char *info)
{
    // Without a reader, for example when Exchange is off, the message is not handled and 0 is
    // returned.
    return m_pShareReader ? m_pShareReader->OnRecvLog(type, text, info) : 0;
}

int32_t CVideoKeyCtrlA::DevTaskDirectTake(IVideoKeyTaskArray *tasks)
{
    if (!tasks || tasks->GetCount() == 0) return 0;
    const tagVideoKeyTask first = *tasks->GetPtrAt(0);
    // A close, a deactivation or the stop of the calling unit ends the take where it waits.
    CDeviceWait wait(this);
    // The beep's wait can be ended too, so a close during the beep also stops the take.
    if (!CTaskTake::WaitForStart(wait, first.StartTime) || !Beep(wait, kBeepHz, kBeepMs)) return 0;
    CString text;
    text.Format("nkey= %d,nop=%d", first.nKey, first.nop);
    glReportLog(kDebugLog, text, "");
    // The default take returns 0 even after logging.
    return 0;
}

int32_t CVideoKeyCtrlA::DevTaskPutOff(const tagVideoKeyTask &)
{
    // The default has no put-off.
    return 0;
}

int32_t CVideoKeyCtrlA::DevTaskTake(IVideoKeyTaskArray *)
{
    return 1;
}

int32_t CVideoKeyCtrlA::DevTaskPreset(IVideoKeyTaskArray *)
{
    return 1;
}

int32_t CVideoKeyCtrlA::GetKeyID(const tagVideoKeyTask *task) const
{
    // The function type takes precedence over the task's key: for example, a title task with nKey
    // 7 gives m_nTitle. The task pointer must not be null.
    switch (task->functype) {
    case KEYTASK_FUNC_LOGO:
        return m_nLogo;
    case KEYTASK_FUNC_TITLE:
        return m_nTitle;
    case KEYTASK_FUNC_TIME:
        return m_nTime;
    default:
        return task->nKey;
    }
}
