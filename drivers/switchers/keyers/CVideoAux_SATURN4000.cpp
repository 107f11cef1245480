/*
 * Sends key actions through the SATURN4000 switcher's protocol object, which is found by port
 * number, and never opens a line of its own. The keyer device turns the tasks into parallel key
 * and operation lists. SentAtOnce decides whether the group is sent at once or waits for its
 * start. Each action then looks up the port again, sends the frame and asks the line to stay quiet
 * for IntervalTime. The title auxiliary uses the same lookup and frame for its one configured key,
 * always on the program bus.
 */
#include "drivers/switchers/keyers/CVideoAux_SATURN4000.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CResAccess.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/keyers/KeyerFrames.h"
#include "drivers/switchers/SwitchLineOpen.h"
#include "drivers/switchers/production/CVideoSwitch_M21.h"
#include "drivers/model/tasks/CTaskTake.h"
#include "drivers/model/tasks/CVideoKeyTaskArray.h"

#include <algorithm>
#include <vector>

namespace {

constexpr const char *kDescription = "SATURN4000切换台键控";
constexpr const char *kTitleDescription = "切换台SATURN4000键控驱动";
constexpr const char *kDevLog = "LOG_DEV";
constexpr const char *kTitleLog = "hhd";
constexpr const char *kActionText = "DEV=%s; DoAction(%d) Result:(%s) ";

using fwtime::Now;

int KeyAction(CSerialIO_M21 &port, int key, bool presetBus, int32_t operation)
{
    // Operation 0 passes true as the frame's last argument; any other operation passes false.
    return port.Send(keyframe::Saturn4000KeyAction(key, presetBus, operation == 0));
}

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoAux_SATURN4000, CVideoKeyCtrlA, kDescription)
IMPLEMENT_KEST_DEVICE(CVideoAux_TitleSATURN4000, CVideoAuxA, kTitleDescription)

std::shared_ptr<CSerialIO_M21> FindSaturn4000Port(uint16_t port)
{
    // The result is null when no port is active, and also when the active port's object is not a
    // CSerialIO_M21.
    return std::dynamic_pointer_cast<CSerialIO_M21>(CSerialIO::GetByActivePort(port));
}

CVideoAux_SATURN4000Device::CVideoAux_SATURN4000Device()
    : CVideoKeyDriverA(kUnknownType, kDescription)
{
}

int32_t CVideoAux_SATURN4000Device::OnInitInstance()
{
    if (!CVideoKeyCtrlA::OnInitInstance()) return 0;
    m_nPort = swline::ReadPortNumber(GetSettingInfo(), "COM", m_nPort);
    CResAccess setting(GetSettingInfo());
    m_nDelayTime = setting["DelayTime"].GetAsInteger(m_nDelayTime);
    m_bComplexMode = setting["ComplexMode"].GetAsBool(m_bComplexMode);
    m_nIntervalTime = setting["IntervalTime"].GetAsInteger(m_nIntervalTime);
    m_bOnlyPreset = setting["OnlyPreset"].GetAsBool(m_bOnlyPreset);
    return 1;
}

int32_t CVideoAux_SATURN4000Device::DevTaskDirectTake(IVideoKeyTaskArray *tasks)
{
    if (!tasks || tasks->GetCount() <= 0 || !DevOpen()) return 0;
    std::vector<int32_t> keys, operations;
    for (int32_t i = 0; i < tasks->GetCount(); ++i) {
        keys.push_back(GetKeyID(tasks->GetPtrAt(i)));
        operations.push_back(tasks->GetPtrAt(i)->nop);
    }
    const tagVideoKeyTask first = *tasks->GetPtrAt(0);
    // The mode is read once so that the send loop and the report loop use the same keys, even if
    // the setting changes during the take.
    const bool complex = m_bComplexMode;
    bool presetBus = false;
    if (SentAtOnce(first)) {
        // The preset bus is used only when the start still lies ahead. For example, a group due in
        // 5 s goes to the preset bus; a group already due goes to the program bus.
        presetBus = first.StartTime > Now();
        // An at-once group skips the wait for the start; if BeginSend refuses, the take ends.
        if (!CTaskTake::BeginSend()) return 0;
    } else if (!WaitForStart(first, m_nDelayTime)) {
        return 0;
    }

    // The switcher's line: held for each action, not across the pauses.
    if (!FindSaturn4000Port(m_nPort)) {
        LogOpenFailed(GetDevName());
        return 0;
    }
    bool all = true;
    for (size_t i = 0; i < keys.size(); ++i) {
        // The pause after an action is the line's: it holds the take's next action, and after
        // the last only the switcher's line, so the key unit's worker goes on to another keyer
        // at once.
        if (i > 0 && !Going()) return 0;
        // In normal mode every action uses the first task's key. For example, tasks with keys 3
        // and 5 send key 3 twice, each with its own task's operation.
        const int key = complex ? keys[i] : keys[0];
        int ok = 0;
        // The port is looked up for every action. If the switcher's object has gone between
        // actions, that action counts as failed and no pause is kept.
        if (const auto port = FindSaturn4000Port(m_nPort)) {
            ok = KeyAction(*port, key, presetBus, operations[i]);
            // A negative IntervalTime becomes 0 ms.
            port->QuietFor(static_cast<uint32_t>(std::max<int32_t>(m_nIntervalTime, 0)));
        }
        glReportDbg(kDevLog, kActionText, static_cast<const char *>(GetDevName()), operations[i],
                    ok ? "OK" : "Failed");
        // A failed action does not stop the loop: the later actions are still sent, but the take
        // returns 0.
        all = all && ok;
    }
    if (!all) return 0;
    for (size_t i = 0; i < keys.size(); ++i)
        ReportKey(operations[i], FuncTypeOfKey(complex ? keys[i] : keys[0]));
    return 1;
}

int32_t CVideoAux_SATURN4000Device::DevTaskPutOff(const tagVideoKeyTask &first)
{
    // A group sent at once has no put-off, whatever DelayTime says.
    return SentAtOnce(first) ? 0 : PutOff(first, m_nDelayTime);
}

bool CVideoAux_SATURN4000Device::SentAtOnce(const tagVideoKeyTask &first) const
{
    // All three conditions must hold: normal mode, OnlyPreset set, and a first task that does not
    // come from the user interface.
    return !m_bComplexMode && !first.IsFromGUI() && m_bOnlyPreset;
}

CVideoAux_TitleSATURN4000::CVideoAux_TitleSATURN4000()
{
    m_strDescription = kTitleDescription;
}

int32_t CVideoAux_TitleSATURN4000::OnInitInstance()
{
    if (!CVideoAuxA::OnInitInstance()) return 0;
    CResAccess setting(GetSettingInfo());
    m_nKey = setting["Key"].GetAsInteger(m_nKey);
    m_nPort = swline::ReadPortNumber(GetSettingInfo(), "COM", m_nPort);
    return 1;
}

int CVideoAux_TitleSATURN4000::DevOpen()
{
    return 1;
}

int CVideoAux_TitleSATURN4000::DevClose()
{
    return 1;
}

int CVideoAux_TitleSATURN4000::DevIsOpen()
{
    return 1;
}

int CVideoAux_TitleSATURN4000::DevDoAuxTask(CVideoAuxTask &task)
{
    // The switcher's object is looked up anew for each auxiliary task, so one that opens later is
    // picked up.
    const auto port = FindSaturn4000Port(m_nPort);
    if (!port) {
        CVideoKeyDriverA::LogOpenFailed(GetDevName());
        return 0;
    }
    const int32_t action = task.m_nAction;
    // Only actions 0 and 1 send a frame. For example, action 2 sends nothing and still gives 1.
    const int ok = action == 1 || action == 0 ? KeyAction(*port, m_nKey, false, action) : 1;
    CString text;
    text.Format(kActionText, static_cast<const char *>(GetDevName()), action, ok ? "OK" : "Failed");
    // The same formatted text goes to both the device debug log and the title log.
    glReportDbg(kDevLog, "%s", static_cast<const char *>(text));
    glReportLog(kTitleLog, text, "");
    return ok;
}
