/*
 * Drives the APS1602 switch through one answering protocol object. Send tags each request with its
 * command byte and runs it through Ask. Read keeps any program or preset source a reply reports,
 * and turns the last reply that fits the request into the request's verdict. The device object
 * turns its 1-based entries into 0-based sources, checks the switch with a preset query, and reads
 * the program source back from what Read kept.
 */
#include "drivers/switchers/binary/CVideoSwitch_APS1602.h"

#include "devext/device/CSerial_M422.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/binary/SwitchFrames.h"

namespace {

constexpr const char *kDescription = "视频切换(APS1602切换开关)";

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_APS1602, CVideoSwitchA, kDescription)

CSerialIO_APS1602::CSerialIO_APS1602()
    : CAnsweringSwitchIO({.port = 4,
                          .baud = 9600,
                          .parity = COM_PARITY_ODD,
                          .turnaroundGap = 50,
                          .portClass = CSerial_M422::GetClassID()})
{
}

int CSerialIO_APS1602::Send(const std::vector<uint8_t> &frame)
{
    constexpr size_t kCommandAt = 2;
    // The command byte is the frame's third byte. A frame of two bytes or fewer gets -1, and Read
    // then skips every reply that names a query, since a named query is never -1.
    const int command = frame.size() > kCommandAt ? frame[kCommandAt] : -1;
    // Read compares each reply's named query with the command set here through Ask's callback.
    return Ask(frame, [this, command] { m_nCommand = command; });
}

std::optional<CSerialIO::ReplyCheck>
CSerialIO_APS1602::Read(const std::vector<swframe::Aps1602Verdict> &verdicts)
{
    std::optional<ReplyCheck> check;
    for (const auto &verdict : verdicts) {
        // Sources are kept from every reply, even one that answers another command, so
        // GetProgramSource follows the latest report.
        if (verdict.program >= 0) m_nProgram = verdict.program;
        if (verdict.preset >= 0) m_nPreset = verdict.preset;
        // A reply naming another command gives no verdict. A reply naming no query (-1) always
        // counts.
        if (verdict.query >= 0 && verdict.query != m_nCommand) continue;
        // A later fitting reply overwrites an earlier one, so the last one decides. With none, the
        // result is empty.
        check = verdict.ok ? ReplyCheck::Accept : ReplyCheck::Refuse;
    }
    return check;
}

// The device's type id is the base's: the model has none of its own.
CVideoSwitch_APS1602::CVideoSwitch_APS1602()
    : CVideoSwitchSerial({.typeId = kUnknownType,
                          .description = kDescription,
                          .sources = 16,
                          .channels = 1,
                          .open = Open::Shared,
                          .preset = Preset::Sent})
{
}

bool CVideoSwitch_APS1602::CheckDevice()
{
    // Send's 1 or 0 becomes the result, so the open holds only on a good verdict for the preset
    // query.
    return m_Serial.Send(swframe::Aps1602PresetQuery());
}

int CVideoSwitch_APS1602::SendRoute(CSerialIO_APS1602 &port, int, int entry)
{
    // Entries are 1-based and frames take 0-based sources: entry 1 sends source 0. The channel is
    // unused.
    return port.Send(swframe::Aps1602Take(entry - 1));
}

int CVideoSwitch_APS1602::SendPreset(CSerialIO_APS1602 &port, int, int entry)
{
    return port.Send(swframe::Aps1602Preset(entry - 1));
}

int CVideoSwitch_APS1602::DevQueryPgmEntry(int channel, int &entry)
{
    const auto port = ReadyPort();
    if (!port) return 0;
    // When the program query is unanswered, entry is reset to -1 and the base's answer is
    // returned.
    if (!port->Send(swframe::Aps1602ProgramQuery())) {
        entry = -1;
        return CVideoSwitchA::DevQueryPgmEntry(channel, entry);
    }
    // The source Read kept from the program query's reply, made 1-based: source 3 reports entry 4.
    // A source still at -1 reports 0.
    entry = port->GetProgramSource() + 1;
    return 1;
}
