/*
 * Drives the ShiHui generator over its own board port. CSerialIO_ShiHui sends one key command per
 * SetKey through Ask, configured for a single answered try with a 2000 ms reply window. Read turns
 * the first byte of the reply into accept or refuse. The device opens its port through
 * swline::OpenLine. A take waits for the start with no put-off and then sends each task's key in
 * order, reporting each one that succeeded.
 */
#include "drivers/switchers/keyers/CVideoAux_ShiHui.h"

#include "Kest20/KestLog.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/keyers/KeyerFrames.h"
#include "drivers/switchers/SwitchLineOpen.h"
#include "drivers/model/tasks/CVideoKeyTaskArray.h"

namespace {

constexpr const char *kDescription = "师慧字幕机驱动";
constexpr const char *kDevLog = "LOG_DEV";
constexpr uint16_t kDefaultCom = 2;

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoAux_ShiHui, CVideoKeyCtrlA, kDescription)

CSerialIO_ShiHui::CSerialIO_ShiHui()
    : CAnsweringSwitchIO(keyline::BoardLine(9600), {.answeredTries = 1, .replyMs = kReplyMs})
{
}

int CSerialIO_ShiHui::SetKey(int key, bool on)
{
    // Ask's result follows the decision returned by Read, so 1 means the reply was accepted.
    return Ask(keyframe::ShiHuiKey(key, on));
}

std::optional<CSerialIO::ReplyCheck> CSerialIO_ShiHui::Read(const std::vector<Event> &blocks)
{
    if (ReadSoFar()) return std::nullopt;
    // Only the first byte of the first block is examined.
    return keyframe::ShiHuiAccepted(blocks.front().front()) ? ReplyCheck::Accept
                                                            : ReplyCheck::Refuse;
}

CVideoAux_ShiHuiDevice::CVideoAux_ShiHuiDevice() : CVideoKeyLineDriverA(kUnknownType, kDescription)
{
    // Port 2 is set here so that a "COM" setting read in OnInitInstance can override it.
    m_Serial.SetPortNumber(kDefaultCom);
}

int32_t CVideoAux_ShiHuiDevice::OnInitInstance()
{
    if (!CVideoKeyCtrlA::OnInitInstance()) return 0;
    m_Serial.ReadPortKey(GetSettingInfo(), "COM");
    return 1;
}

int CVideoAux_ShiHuiDevice::DevOpen()
{
    // The lambda checks whether this device's own port object is the one open, so another protocol
    // on the same port does not count as open.
    return swline::OpenLine(*this, m_Serial, [this] { return swline::OwnOpened(m_Serial); });
}

int CVideoAux_ShiHuiDevice::DevIsOpen()
{
    return m_Serial.DevIsOpen();
}

int32_t CVideoAux_ShiHuiDevice::DevTaskDirectTake(IVideoKeyTaskArray *tasks)
{
    if (!tasks || tasks->GetCount() <= 0 || !DevOpen()) return 0;
    // The put-off passed is 0, so the take waits only for the task's start time.
    if (!WaitForStart(*tasks->GetPtrAt(0), 0)) return 0;
    int32_t all = 1;
    for (int32_t i = 0; i < tasks->GetCount(); ++i) {
        // The pause after a send is the line's: it holds the take's next send, and after the
        // last only this line, so the key unit's worker goes on to another keyer at once.
        if (i > 0 && !Going()) return 0;
        const tagVideoKeyTask task = *tasks->GetPtrAt(i);
        const int32_t key = GetKeyID(&task);
        // Any nonzero operation puts the key on; 0 takes it off.
        const int ok = m_Serial.SetKey(key, task.nop != 0);
        glReportDbg(kDevLog, "trace@ShiHui; Dev=%s,Key=%d,Action=%s, Result=%s",
                    static_cast<const char *>(GetDevName()), key, task.nop ? "up" : "down",
                    ok ? "OK" : "failed");
        // A refused key does not stop the take: the later keys are still sent, and the result
        // becomes 0.
        if (ok)
            ReportKey(task.nop, FuncTypeOfKey(key));
        else
            all = 0;
    }
    return all;
}
