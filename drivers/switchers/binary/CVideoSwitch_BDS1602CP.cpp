/*
 * Drives the BDS1602 switch through an answering protocol object. Send marks the request as a
 * command or a query, records the source of a command, runs Ask and then returns to idle. Read
 * passes each reply to the frame parser with that mode, the unit, the program bus and the last
 * command's source. It keeps the unit, bus and source of any reply the parser accepts, and answers
 * every request with Accept. The device turns 1-based entries into 0-based sources, reads the
 * preset bus from settings and reports the program entry from the last source kept.
 */
#include "drivers/switchers/binary/CVideoSwitch_BDS1602CP.h"

#include "Kest20/KestLog.h"
#include "devext/device/CSerial_M422.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/binary/SwitchFrames.h"

namespace {

constexpr const char *kDescription = "视频切换(BDS1602切换开关)";
constexpr const char *kDescriptionEx = "视频切换(扩展协议SATUREN4000切换台)";
constexpr const char *kLogType = "LOG_BDS1602";
constexpr const char *kDumpType = "LOG_DBG_BDS1602";

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_BDS1602CP, CVideoSwitchA, kDescription)
IMPLEMENT_KEST_DEVICE(CVideoSwitch_BDS1602CPEX, CVideoSwitch_BDS1602CP, kDescriptionEx)

CSerialIO_BDS1602CP::CSerialIO_BDS1602CP()
    : CAnsweringSwitchIO(
          {.port = 4, .baud = 19200, .turnaroundGap = 50, .portClass = CSerial_M422::GetClassID()},
          {.dumpType = kDumpType})
{
}

int CSerialIO_BDS1602CP::Send(Mode mode, int bus, int source)
{
    // Set before the frame goes out so Read parses replies as a query's or not. After Ask, kIdle
    // makes later replies parse as non-query ones.
    m_nMode = mode;
    // Only a command moves the source Read checks replies against. A query leaves the last
    // command's source in place.
    if (mode == kCommand) m_nCommandSource = source;
    // A query frame names only the unit; the bus and source passed with it are unused.
    const int answered = Ask(mode == kQuery ? swframe::Bds1602Query(m_nUnit)
                                            : swframe::Bds1602Command(m_nUnit, bus, source));
    m_nMode = kIdle;
    return answered;
}

int CSerialIO_BDS1602CP::SendTake(int source)
{
    return Send(kCommand, m_nProgramBus, source);
}

int CSerialIO_BDS1602CP::SendPreset(int source)
{
    return Send(kCommand, m_nPresetBus, source);
}

int CSerialIO_BDS1602CP::QueryStatus(int &source)
{
    const int answered = Send(kQuery, 0, 0);
    // Copied whatever the outcome, so a failed query reports the last kept source, or -1 before
    // any.
    source = m_nLastSource;
    if (!answered) glReportLog(kDumpType, "Query DevStatus failed", nullptr);
    // Always 1; an unanswered query is only logged to the dump type.
    return 1;
}

std::optional<CSerialIO::ReplyCheck> CSerialIO_BDS1602CP::Read(const std::vector<Event> &replies)
{
    for (const auto &reply : replies) {
        // The parser is told whether a query is pending, plus the unit, program bus and last
        // command source. An empty result means the reply does not fit and is skipped.
        const auto state = swframe::Bds1602Reply(reply.data(), reply.size(), m_nMode == kQuery,
                                                 m_nUnit, m_nProgramBus, m_nCommandSource);
        if (!state) continue;
        m_nLastUnit = state->unit;
        m_nLastBus = state->bus;
        m_nLastSource = state->source;
    }
    // Every batch is accepted, even when no reply fitted, so any whole reply ends the request.
    return ReplyCheck::Accept;
}

CVideoSwitch_BDS1602CP::CVideoSwitch_BDS1602CP()
    : CVideoSwitchSerial({.typeId = kTypeId,
                          .description = kDescription,
                          .sources = 16,
                          .channels = 1,
                          .open = Open::Own,
                          .preset = Preset::Sent,
                          .logType = kLogType})
{
}

int32_t CVideoSwitch_BDS1602CP::ReadKeys(CResAccess &setting)
{
    // The current preset bus (1 until set) is the fallback value for "PstEntry".
    m_Serial.SetPresetBus(setting["PstEntry"].GetAsInteger(m_Serial.GetPresetBus()));
    return 1;
}

bool CVideoSwitch_BDS1602CP::CheckDevice()
{
    int source = 0;
    // The query's outcome is ignored, so the open never fails here.
    m_Serial.QueryStatus(source);
    return true;
}

int CVideoSwitch_BDS1602CP::SendRoute(CSerialIO_BDS1602CP &port, int, int entry)
{
    // Entry 1 takes source 0; the channel is unused.
    return port.SendTake(entry - 1);
}

int CVideoSwitch_BDS1602CP::SendPreset(CSerialIO_BDS1602CP &port, int, int entry)
{
    return port.SendPreset(entry - 1);
}

int CVideoSwitch_BDS1602CP::DevQueryPgmEntry(int, int &entry)
{
    int source = -1;
    m_Serial.QueryStatus(source);
    // A kept source of -1 (no answer yet) gives entry 0; source 5 gives entry 6.
    entry = source + 1;
    return 1;
}

CVideoSwitch_BDS1602CPEX::CVideoSwitch_BDS1602CPEX()
{
    // Shares the base's construction and only replaces the description.
    m_strDescription = kDescriptionEx;
}
