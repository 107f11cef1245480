/*
 * This is the analog Leitch matrix on port 1 at 38400 baud over RS-422. Takes are crosspoints on
 * level 0, while a preset sends a level command and then a source command. A take sends a
 * destination command. Destination, level and source commands, and every crosspoint, are logged on
 * "LOG_DEV" after writing. Replies are only acknowledged.
 */
#include "drivers/switchers/leitch/CVideoSwitch_LeitchAnalog.h"

#include "Kest20/KestLog.h"
#include "devext/device/CSerial_M422.h"
#include "devext/device/DeviceDescription.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char *kDescription = "视频切换(Leitch切换矩阵)";
constexpr const char *kTypeId = "LVSWITCH_MATRIX_LEITCH";

// The log text of the commands that are logged, null for the others.
const char *LogFormat(leitch::KeywordId id)
{
    // Any other keyword is sent but not logged.
    switch (id) {
    case leitch::kDestination:
        return "LeitchMatrix_Analog Destination %d";
    case leitch::kLevel:
        return "LeitchMatrix_Analog Level %d";
    case leitch::kSource:
        return "LeitchMatrix_Analog Source %d";
    default:
        return nullptr;
    }
}

int Write(CSerialSwitchIO &serial, const std::string &line)
{
    return serial.WriteFrame(leitch::Bytes(line.begin(), line.end()));
}

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_Leitch_Analog, CVideoSwitchA, kDescription)

CSerialIO_LeitchAnalog::CSerialIO_LeitchAnalog()
    : CSerialSwitchIO(
          {.port = 1, .baud = 38400, .turnaroundGap = 50, .portClass = CSerial_M422::GetClassID()})
{
}

int CSerialIO_LeitchAnalog::SendCommand(leitch::KeywordId id, int number)
{
    // The log line is written whether the write succeeded or not, and the write's result is
    // returned.
    const int result = Write(*this, leitch::AnalogCommand(id, number));
    if (const char *format = LogFormat(id)) {
        char text[64];
        // snprintf keeps the text within 64 bytes even for a large number.
        std::snprintf(text, sizeof text, format, number);
        glReportLog("LOG_DEV", text, nullptr);
    }
    return result;
}

int CSerialIO_LeitchAnalog::SendXPoint(int level, int source, int destination)
{
    const int result = Write(*this, leitch::AnalogXPoint(level, source, destination));
    char text[64];
    // The level is sent but is not part of the log text.
    std::snprintf(text, sizeof text, "LeitchMatrix_Analog XPoint S:%d  D:%d", source, destination);
    glReportLog("LOG_DEV", text, nullptr);
    return result;
}

int CSerialIO_LeitchAnalog::OnRecvData(int, pointer_t &data)
{
    // Any non-empty delivery answers 1. Its bytes are not read.
    return data.data && data.length > 0 ? 1 : 0;
}

CVideoSwitch_Leitch_Analog::CVideoSwitch_Leitch_Analog()
    : CVideoSwitchSerial(kTypeId, kDescription, 2)
{
}

int CVideoSwitch_Leitch_Analog::DevDirectTake(int channel, int entry)
{
    Activate();
    // The entry is used as the source and the channel as the destination, both as given, without
    // the 1-based shift.
    return m_Serial.SendXPoint(0, entry, channel);
}

int CVideoSwitch_Leitch_Analog::DevPreset(int, int entry)
{
    Activate();
    // Only the source command's result is returned. The level command's result is dropped.
    m_Serial.SendCommand(leitch::kLevel, 0);
    return m_Serial.SendCommand(leitch::kSource, entry);
}

int CVideoSwitch_Leitch_Analog::DevTake(int channel)
{
    Activate();
    // The channel picks the destination that receives the preset source.
    return m_Serial.SendCommand(leitch::kDestination, channel);
}
