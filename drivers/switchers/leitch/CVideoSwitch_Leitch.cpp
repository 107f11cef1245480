/*
 * The Leitch matrix driver formats every command from the loaded template table and writes it with
 * no reply awaited. It only counts the whole replies it decodes. Takes route to the PGM
 * destination. A preset routes to PST, stores its source for the later DevTake, and then sends an
 * execute.
 */
#include "drivers/switchers/leitch/CVideoSwitch_Leitch.h"

#include "Kest20/KestLog.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/leitch/LeitchKeys.h"

namespace {

constexpr const char *kDescription = "视频切换(Leitch切换矩阵)";

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_Leitch, CVideoSwitchA, kDescription)

CSerialIO_LeitchMatrix::CSerialIO_LeitchMatrix()
    : CSerialSwitchIO({.port = 2, .baud = 9600, .turnaroundGap = 50})
{
    // The table is loaded in the constructor, so SendCommand can format keys from the very first
    // call.
    m_Templates.LoadTable(leitch::CCmdTemplateMap::LeitchTable());
}

int CSerialIO_LeitchMatrix::SendCommand(int32_t key, const std::vector<leitch::CmdArg> &args)
{
    std::string line;
    // An unknown key or bad arguments return 0 before anything is written or logged.
    if (!m_Templates.FormatCommand(key, line, args)) return 0;
    const int ok = WriteFrame(leitch::Bytes(line.begin(), line.end()));
    leitchkeys::LogLine(line, ok);
    return ok;
}

int CSerialIO_LeitchMatrix::SendStatus(char c)
{
    const leitch::StatusCommand query = leitch::StatusQuery(c);
    return SendCommand(query.key, query.args);
}

int CSerialIO_LeitchMatrix::OnRecvData(int, pointer_t &data)
{
    if (!data.data || data.length < 1) return 0;
    // Only complete replies are counted. Partial bytes stay in m_scan for the next delivery.
    const int whole = static_cast<int>(Decode(m_scan, data).size());
    m_nReplies += whole;
    return whole;
}

CVideoSwitch_Leitch::CVideoSwitch_Leitch() : CVideoSwitchSerial(kTypeId, kDescription, 2) {}

int32_t CVideoSwitch_Leitch::ReadKeys(CResAccess &setting)
{
    // Each setting defaults to the current value, so a missing PGM keeps 0 and a missing PST keeps
    // -1.
    m_nPgmDest = leitchkeys::Low16(setting["PGM"].GetAsInteger(m_nPgmDest));
    m_nPstDest = leitchkeys::Low16(setting["PST"].GetAsInteger(m_nPstDest));
    return 1;
}

int CVideoSwitch_Leitch::Route(int32_t key, int destination, int source)
{
    // The arguments go as levels, destination and source, in that order, to match the template.
    return m_Serial.SendCommand(key, {leitch::CmdArg::Text(kLevels),
                                      leitch::CmdArg::Of(destination), leitch::CmdArg::Of(source)});
}

int CVideoSwitch_Leitch::DevDirectTake(int, int entry)
{
    if (!Activate()) return 0;
    // Entries are 1-based and sources 0-based: entry 1 routes source 0.
    return Route(leitch::kCmdTake, m_nPgmDest, entry - 1);
}

int CVideoSwitch_Leitch::DevPreset(int, int entry)
{
    // The source is stored before the equality check, so a refused preset still changes what
    // DevTake routes.
    m_nPresetSource = entry - 1;
    if (m_nPstDest == m_nPgmDest) return 0;
    if (!Route(leitch::kCmdPreset, m_nPstDest, m_nPresetSource)) return 0;
    // Execute is sent only if the preset route went out.
    return m_Serial.SendCommand(leitch::kCmdExecute, {});
}

int CVideoSwitch_Leitch::DevTake(int)
{
    if (!Activate()) return 0;
    // Before any preset this routes source 0.
    return Route(leitch::kCmdTake, m_nPgmDest, m_nPresetSource);
}

int CVideoSwitch_Leitch::CrossPoint(int destination, int source)
{
    if (!Activate()) return 0;
    return Route(leitch::kCmdTake, destination, source - 1);
}
