/*
 * Drives the BJAS switch with write-only route frames that name a 1-based output and a 1-based
 * input. Outputs come from settings and are made 1-based. A preset is kept, and it is also routed
 * when a separate preset output is set. A take routes the kept preset to the program output.
 */
#include "drivers/switchers/binary/CVideoSwitch_BJAS.h"

#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/binary/SwitchFrames.h"

namespace {

constexpr const char *kDescription = "视频切换(BJAS切换开关)";
constexpr int kNone = -1;

int OneBased(int output)
{
    // -1 stays -1 so "no output" survives; 0 becomes 1.
    return output == kNone ? kNone : output + 1;
}

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_BJAS, CVideoSwitchA, kDescription)

CSerialIO_BJAS::CSerialIO_BJAS() : CSerialSwitchIO({.port = 2, .baud = 19200, .turnaroundGap = 50})
{
}

int CSerialIO_BJAS::SendRoute(int output, int input)
{
    return WriteFrame(swframe::BjasFrame(output, input, input));
}

CVideoSwitch_BJAS::CVideoSwitch_BJAS()
    : CVideoSwitchSerial({.typeId = "LVSWITCH_MCS_BJAS",
                          .description = kDescription,
                          .sources = 16,
                          .channels = 2})
{
}

int32_t CVideoSwitch_BJAS::ReadKeys(CResAccess &setting)
{
    m_nPresetOutput = OneBased(setting["PST"].GetAsInteger(kNone));
    // "PGM" falls back to 0, so the program output is 1 when unset. "PST" falls back to none.
    m_nProgramOutput = OneBased(setting["PGM"].GetAsInteger(0));
    return 1;
}

int CVideoSwitch_BJAS::SendRoute(CSerialIO_BJAS &port, int channel, int entry)
{
    // The channel number is passed as the output itself.
    return port.SendRoute(channel, entry);
}

int CVideoSwitch_BJAS::DevPreset(int, int entry)
{
    if (!Activate()) return 0;
    const int output = m_nPresetOutput;
    // The output must be above 1 and differ from the program output. "PST" unset (-1), or set to 0
    // (output 1), only keeps the entry. The send's result is not checked, and 1 is returned either
    // way.
    if (output > 1 && output != m_nProgramOutput) m_Serial.SendRoute(output, entry);
    m_nPresetEntry = entry;
    return 1;
}

int CVideoSwitch_BJAS::SendTake(CSerialIO_BJAS &port, int, int)
{
    const int entry = m_nPresetEntry;
    // -1 means no preset has been kept, so there is nothing to take.
    if (entry < 0) return 0;
    return port.SendRoute(m_nProgramOutput, ClampEntry(entry));
}
