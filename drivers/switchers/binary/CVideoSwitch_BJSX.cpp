/*
 * Drives two write-only protocols behind one base. BJSX writes a single frame per source. BJSX_V20
 * writes a take frame, naps 10 ms, then writes a route frame. Each protocol decodes its own
 * received data. BJSX keeps the last reply code; BJSX_V20 keeps the input per output and the last
 * error code. Replies are not tied to requests. The shared device class only keeps the preset
 * entry, and a take sends that entry as a route on the channel.
 */
#include "drivers/switchers/binary/CVideoSwitch_BJSX.h"

#include "devext/device/DeviceDescription.h"
#include "drivers/model/DeviceCalls.h"

namespace {

constexpr const char *kDescription = "视频切换(BJSX切换开关)";
constexpr const char *kDescriptionV20 = "视频切换(BJSXV20切换开关)";
constexpr CSerialSwitchIO::Line kLine = {.port = 1, .baud = 9600, .turnaroundGap = 50};
constexpr uint32_t kRouteDelayMs = 10;

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_BJSX, CVideoSwitchA, kDescription)
IMPLEMENT_KEST_DEVICE(CVideoSwitch_BJSX_V20, CVideoSwitchA, kDescriptionV20)

CSerialIO_BJSX::CSerialIO_BJSX() : CSerialIO_BjsxA(kLine) {}

int CSerialIO_BJSX::SendSource(int source)
{
    const auto frame = swframe::BjsxFrame(source);
    // The builder gives no frame for a source outside 0 to 7, so nothing is written and 0 is
    // returned.
    return frame ? WriteFrame(*frame) : 0;
}

int CSerialIO_BJSX::OnRecvData(int, pointer_t &data)
{
    const std::vector<int> codes = Decode(m_decoder, data);
    // Only the last code of a chunk is kept. A chunk with no whole reply returns 0 and leaves the
    // code as it was.
    if (codes.empty()) return 0;
    m_nReplyCode = codes.back();
    return 1;
}

CSerialIO_BJSX_V20::CSerialIO_BJSX_V20() : CSerialIO_BjsxA(kLine)
{
    // Every output starts at -1, no input reported.
    for (auto &input : m_routed) input = -1;
}

int CSerialIO_BJSX_V20::SendSource(int source)
{
    const swframe::Bytes take = swframe::BjsxV20Take(source);
    if (take.empty()) return 0;
    // A reply cut short before this command is no part of its replies.
    if (!WriteFrame(take, [this] { m_decoder.Reset(); })) return 0;
    // When the nap does not complete, 0 is returned and the route frame is never written, leaving
    // the take frame sent alone.
    if (!CCallingUnit::Nap(kRouteDelayMs)) return 0;
    return WriteFrame(swframe::BjsxV20Route(source));
}

int CSerialIO_BJSX_V20::GetRoutedInput(int output) const
{
    // Outputs outside 0 to 15 give -1 instead of indexing the array.
    return output >= 0 && output < kOutputs ? m_routed[static_cast<size_t>(output)].load() : -1;
}

int CSerialIO_BJSX_V20::OnRecvData(int, pointer_t &data)
{
    // Empty data is turned away before the decoder. Otherwise the result is 1 whatever was
    // decoded.
    if (!data.data || data.length < 1) return 0;
    using Kind = swframe::BjsxV20Reply::Kind;
    for (const swframe::BjsxV20Reply &reply : Decode(m_decoder, data)) {
        // A route report overwrites that output's input. An error report keeps only the newest
        // code.
        if (reply.kind == Kind::Route)
            m_routed[static_cast<size_t>(reply.output)] = reply.input;
        else if (reply.kind == Kind::Error)
            m_nErrorCode = reply.code;
    }
    return 1;
}

CVideoSwitchBjsxA::CVideoSwitchBjsxA(const char *typeId, const char *description,
                                     const char *logType)
    : CSwitchRoutes({.typeId = typeId,
                     .description = description,
                     .sources = 16,
                     .channels = 1,
                     .logType = logType})
{
}

int CVideoSwitchBjsxA::SendRoute(CSerialIO_BjsxA &port, int, int entry)
{
    // Entry 1 sends source 0. On BJSX, entries 9 and above fail unwritten.
    return port.SendSource(entry - 1);
}

int CVideoSwitchBjsxA::DevPreset(int, int entry)
{
    if (!Activate()) return 0;
    // Activation is required, but nothing is sent; the entry waits for DevTake.
    m_nPresetEntry = entry;
    return 1;
}

int CVideoSwitchBjsxA::DevTake(int channel)
{
    if (!HasChannel(channel) || !Activate()) return 0;
    const int entry = m_nPresetEntry;
    if (entry < 0) return 0;
    // The base's DevTake runs only when the route was written, otherwise 0. Either way the outcome
    // is logged.
    const int ok = Send(Serial(), Command::Route, channel, ClampEntry(entry))
                       ? CVideoSwitchA::DevTake(channel)
                       : 0;
    LogCommand("Take", ok);
    return ok;
}

int CVideoSwitchBjsxA::DevQueryPgmEntry(int, int &entry)
{
    // Not asked of the switch: the kept preset is reported, -1 before any, whether or not a take
    // has sent it.
    entry = m_nPresetEntry;
    return 1;
}

CVideoSwitch_BJSX::CVideoSwitch_BJSX()
    : CVideoSwitchSerial("LVSWITCH_MCS_BJSX", kDescription, "LOG_BJSX")
{
}

CVideoSwitch_BJSX_V20::CVideoSwitch_BJSX_V20()
    : CVideoSwitchSerial("LVSWITCH_MCS_BJSX_V20", kDescriptionV20, "LOG_BJSX_V20")
{
}
