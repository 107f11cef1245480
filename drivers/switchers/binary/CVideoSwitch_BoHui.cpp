/*
 * Drives the BoHui switch by writing its whole eight-byte routing state in every frame. SendRoute
 * copies the kept state under its lock, sets each listed output to the input, and writes the
 * frame. It keeps the new state only when the write succeeds. The device reads its list of 1-based
 * outputs from "MultiPGM" and routes one entry to all of them on a direct take or a take, logging
 * each step.
 */
#include "drivers/switchers/binary/CVideoSwitch_BoHui.h"

#include "Kest20/KestLog.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/binary/SwitchFrames.h"

namespace {

constexpr const char *kDescription = "视频切换(BoHui切换开关)";
constexpr const char *kLogType = "LOG_BOHUI";

CString OutputList(const std::vector<int> &outputs)
{
    CString list, item;
    for (int output : outputs) {
        item.Format(" %d", output);
        list += item;
    }
    return list;
}

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_BoHui, CVideoSwitchA, kDescription)

CSerialIO_BoHui::CSerialIO_BoHui() : CSerialSwitchIO({.port = 1, .baud = 9600, .turnaroundGap = 50})
{
}

int CSerialIO_BoHui::SendRoute(int input, const std::vector<int> &outputs)
{
    // Inputs outside 0 to kMaxInput are refused before the lock is taken.
    if (input < 0 || input > kMaxInput) return 0;
    // The lock spans the write, so two routes cannot interleave their read, change and store of
    // the state.
    std::lock_guard<std::mutex> lk(m_stateLock);
    std::array<uint8_t, 8> next = m_state;
    for (int output : outputs) {
        // One bad output refuses the whole route unwritten, and the kept state stays as it was
        // since only the copy changed.
        if (output < 1 || output > kOutputs) return 0;
        // Each output fills two bytes: its own, and the one kOutputs further on.
        next[static_cast<size_t>(output - 1)] = static_cast<uint8_t>(input);
        next[static_cast<size_t>(output - 1 + kOutputs)] = static_cast<uint8_t>(input);
    }
    if (!WriteFrame(swframe::BoHuiFrame(next))) return 0;
    // Stored only after the write, so a failed write leaves the previous state for the next route
    // to build on.
    m_state = next;
    return 1;
}

std::array<uint8_t, 8> CSerialIO_BoHui::GetState() const
{
    std::lock_guard<std::mutex> lk(m_stateLock);
    // A copy taken under the lock, so a route in progress is never seen half-made.
    return m_state;
}

CVideoSwitch_BoHui::CVideoSwitch_BoHui()
    : CVideoSwitchSerial({.typeId = "LVSWITCH_SWITCH_BOHUI",
                          .description = kDescription,
                          .sources = 8,
                          .channels = 4})
{
}

int32_t CVideoSwitch_BoHui::ReadKeys(CResAccess &setting)
{
    CArray<int32_t, int32_t> outputs;
    setting["MultiPGM"].GetAsIntArray(outputs);
    // An empty list makes Route refuse every take.
    m_outputs.assign(outputs.GetData(), outputs.GetData() + outputs.GetSize());
    glReportDbg(kLogType, "博汇切换OnInitInstance() 输出 %s", OutputList(m_outputs).GetString());
    return 1;
}

int CVideoSwitch_BoHui::Route(const char *operation, bool active, int entry)
{
    if (!active) {
        glReportDbg(kLogType, "博汇切换%s ActiveInstance() return FALSE", operation);
        return 0;
    }
    // Clamped before the log line, so the logged entry is the one sent.
    entry = ClampEntry(entry);
    if (m_outputs.empty()) {
        glReportDbg(kLogType, "博汇切换%s m_arrChannel.GetSize() <= 0", operation);
        return 0;
    }
    glReportDbg(kLogType, "博汇切换%s() 入 = %d 出 = %s", operation, entry,
                OutputList(m_outputs).GetString());
    // Entry 1 sends input 0. The channel is unused, and every listed output gets the same input.
    return m_Serial.SendRoute(entry - 1, m_outputs);
}

int CVideoSwitch_BoHui::DevDirectTake(int, int entry)
{
    return Route("DevDirectTake", Activate(), entry);
}

int CVideoSwitch_BoHui::DevTake(int channel)
{
    // Activation runs first, and its result goes to Route so a failure is logged under the
    // operation's name.
    const bool active = Activate();
    return Route("Take", active, PresetEntry(channel));
}
