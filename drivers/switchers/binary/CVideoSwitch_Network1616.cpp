/*
 * Drives the Network1616 router over a serial line. The switch class turns direct takes, presets
 * and takes into 1-based output and input pairs; the protocol object range-checks them, makes them
 * 0-based and writes the six-byte frame. Takes go out through the port the base hands in. Presets
 * go through Route, which asks SharePort for the line's protocol object on each call.
 */
#include "drivers/switchers/binary/CVideoSwitch_Network1616.h"

#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/binary/SwitchFrames.h"
#include "platform/Process.h"

namespace {

constexpr const char *kDescription = "视频切换(Network1616切换台)";

// Formats the two numbers into the pattern and writes the text to the debugger output; callers
// pass the input first and the output second.
void DebugRoute(const char *format, int input, int output)
{
    CString text;
    text.Format(format, input, output);
    plat::OutputDebugString(text);
}

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_Network1616, CVideoSwitchA, kDescription)

CSerialIO_Network1616::CSerialIO_Network1616()
    : CSerialSwitchIO({.port = 4, .baud = 19200, .turnaroundGap = 50})
{
}

int CSerialIO_Network1616::SendRoute(int output, int input)
{
    // Example: output 1 and input 16 give o = 0 and i = 15; output 0 gives o = -1, so no frame is
    // built.
    const int o = output - 1, i = input - 1;
    if (o < 0 || o > kMaxWire || i < 0 || i > kMaxWire) return 0;
    return WriteFrame(swframe::Network1616Frame(o, i));
}

CVideoSwitch_Network1616::CVideoSwitch_Network1616()
    : CVideoSwitchSerial({.typeId = "LVSWITCH_MCS_Network1616",
                          .description = kDescription,
                          .sources = 16,
                          .channels = 16,
                          .portKey = "Com",
                          .open = Open::Shared,
                          .isOpenShares = true,
                          .clampEntry = false})
{
}

int32_t CVideoSwitch_Network1616::ReadKeys(CResAccess &setting)
{
    // Each key falls back to the value held now, so a missing key keeps the default or the earlier
    // reading.
    m_nProgram = setting["PGM"].GetAsInteger(m_nProgram);
    m_nPreset = setting["PST"].GetAsInteger(m_nPreset);
    m_bWithPreset = setting["WithPreset"].GetAsBool(m_bWithPreset);
    return 1;
}

int CVideoSwitch_Network1616::SendRoute(CSerialIO_Network1616 &port, int channel, int entry)
{
    return port.SendRoute(channel, entry);
}

int CVideoSwitch_Network1616::Route(int output, int input)
{
    const auto port = SharePort();
    // 0 when SharePort finds no protocol object.
    return port ? port->SendRoute(output, input) : 0;
}

int CVideoSwitch_Network1616::DevPreset(int channel, int entry)
{
    if (!Activate()) return 0;
    const int channels = GetChannels();
    if (channel < 1 || channel > channels) return 0;
    DebugRoute("预置 输入:%d  输出:%d", entry, channel);
    // The base call comes before any send, so it runs even when WithPreset is off or the route
    // fails.
    CVideoSwitchA::DevPreset(channel, entry);
    if (!m_bWithPreset) return 1;
    const int preset = m_nPreset;
    // Example: PST 3, PGM 1 and 16 channels route a preset of entry 7 on channel 5 to output 3;
    // with PST at -1, equal to PGM, or not below the channel count, the entry goes to output 5.
    const bool ownOutput = preset > 0 && preset < channels && preset != m_nProgram;
    return Route(ownOutput ? preset : channel, entry);
}

int CVideoSwitch_Network1616::SendTake(CSerialIO_Network1616 &port, int output, int preset)
{
    DebugRoute("切换 输入:%d  输出:%d", preset, output);
    return port.SendRoute(output, preset);
}
