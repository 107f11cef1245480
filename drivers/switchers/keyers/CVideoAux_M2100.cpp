/*
 * Implements the M2100 keyer's device operations, all of which go through m_link. OnInitInstance
 * reads the port and line options. DevOpen records the result of opening that link as the device
 * status. DevTest and DevTaskDirectTake both call DevOpen before they touch the link. A take
 * gathers every task's key and operation, waits for the start, and then passes the whole list to
 * the control object in one call.
 */
#include "drivers/switchers/keyers/CVideoAux_M2100.h"

#include "KestLib20/CResAccess.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/SwitchLineOpen.h"
#include "drivers/model/tasks/CVideoKeyTaskArray.h"

#include <utility>
#include <vector>

namespace {

constexpr const char *kDescription = "M2100切换台键控";

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoAux_M2100, CVideoKeyCtrlA, kDescription)

CVideoAux_M2100Device::CVideoAux_M2100Device() : CVideoKeyDriverA(kUnknownType, kDescription) {}

int32_t CVideoAux_M2100Device::OnInitInstance()
{
    if (!CVideoKeyCtrlA::OnInitInstance()) return 0;
    m_nPort = swline::ReadPortNumber(GetSettingInfo(), "COM", m_nPort);
    CResAccess setting(GetSettingInfo());
    m_nPutOffTime = setting["PutOffTime"].GetAsInteger(m_nPutOffTime);
    m_bContinuous = setting["Continuous"].GetAsBool(m_bContinuous);
    m_bRetCheck = setting["RetCheck"].GetAsBool(m_bRetCheck);
    return 1;
}

int CVideoAux_M2100Device::DevOpen()
{
    // Setting the status to normal first means a result from an earlier open never outlives this
    // one.
    SetDevStatus(DEVSTATUS_NORMAL);
    // The link's open result becomes the status (3 or 5 on failure, per the header). DevOpen
    // itself returns 1 either way, so callers learn of a failure from DevIsOpen or from the
    // status.
    SetDevStatus(m_link.Open(m_nPort, m_bContinuous, m_bRetCheck));
    return 1;
}

int CVideoAux_M2100Device::DevClose()
{
    m_link.Release();
    return CVideoKeyCtrlA::DevClose();
}

int CVideoAux_M2100Device::DevIsOpen()
{
    return m_link.Connected();
}

int CVideoAux_M2100Device::DevTest(const char *)
{
    SetDevStatus(DEVSTATUS_NORMAL);
    DevOpen();
    if (!DevIsOpen()) return 0;
    // The link can be connected and still hold no control object; the check then counts as 0.
    const auto control = m_link.Get();
    const int checked = control ? control->Check() : 0;
    if (!checked) SetDevStatus(DEVSTATUS_RUN_FAILED);
    return checked;
}

int32_t CVideoAux_M2100Device::DevTaskDirectTake(IVideoKeyTaskArray *tasks)
{
    if (!tasks || tasks->GetCount() <= 0) return 0;
    DevOpen();
    std::vector<std::pair<int, int>> keys;
    for (int32_t i = 0; i < tasks->GetCount(); ++i) {
        const tagVideoKeyTask *task = tasks->GetPtrAt(i);
        // GetKeyID replaces the task's key with the configured Logo, Title or Time key for those
        // functions.
        keys.emplace_back(GetKeyID(task), task->nop);
    }
    if (!WaitForStart(*tasks->GetPtrAt(0), m_nPutOffTime)) return 0;
    const auto control = m_link.Get();
    // All keys go in a single operation, so the tasks succeed or fail together.
    const int result = control ? control->SetKeys(keys) : 0;
    if (!result) return 0;
    // Reports go out only after the whole operation succeeded; a failed take reports nothing.
    for (const auto &[key, operation] : keys) ReportKey(operation, FuncTypeOfKey(key));
    return result;
}

int32_t CVideoAux_M2100Device::DevTaskPutOff(const tagVideoKeyTask &first)
{
    return PutOff(first, m_nPutOffTime);
}
