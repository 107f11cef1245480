/*
 * Drives the VM3000 matrix. A protocol object per line does the request and answer exchange and
 * keeps the pending route, and the device object maps presets, takes and queries onto it. Send
 * runs one command through the base's Ask, whose callback records the command on the line and
 * clears the reply state. Read then judges each block of decoded replies against that record. A
 * preset only stores an output and an input with SetCommand; DevTake sends them, may repeat them
 * to a second output, and only after success records the input in the base. The program query asks
 * the matrix; the other queries return 1.
 */
#include "drivers/switchers/tally/CVideoSwitch_VM3000.h"

#include "devext/device/CSerial_M422.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/model/DeviceCalls.h"
#include "platform/Process.h"
#include "platform/TimeSource.h"

#include <algorithm>

namespace {

constexpr const char *kDescription = "视频切换(VM3000切换矩阵)";
constexpr const char *kExDescription = "视频切换(扩展协议VM3000切换矩阵)";
constexpr char kSwitch = 'S';
constexpr char kRead = 'R';

// second defaults to 0 for formats with one number.
void DebugOutput(const char *format, int first, int second = 0)
{
    CString text;
    text.Format(format, first, second);
    plat::OutputDebugString(text);
}

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_VM3000, CVideoSwitchA, kDescription)
IMPLEMENT_KEST_DEVICE(CVideoSwitch_VM3000EX, CVideoSwitch_VM3000, kExDescription)

CSerialIO_VM3000::CSerialIO_VM3000()
    : CAnsweringSwitchIO(
          {.port = 4, .baud = 9600, .turnaroundGap = 50, .portClass = CSerial_M422::GetClassID()},
          {.firstTries = kTries, .answeredTries = kTries, .pauseMs = kVm3000PauseMs})
{
}

int CSerialIO_VM3000::Send(char letter, int output, int input, int *reported)
{
    RequestResult sent;
    // The callback sets m_nPending and m_nPendingOutput, which Read uses to tell this request's
    // replies from those of another read.
    const int result = Ask(
        swframe::Vm3000Command(letter, output, input),
        [this, letter, output] {
            m_nPending = letter;
            m_nPendingOutput = output;
            // No reply yet: an unanswered request must not report the verdict of an earlier
            // one.
            m_nReplyCode = -1;
            m_nReportedOutput = -1;
            m_nReportedInput = -1;
        },
        &sent);
    // reported is filled only on success, so QueryOutput keeps its -1 otherwise.
    if (result && reported) *reported = m_nReportedInput.load();
    // Nothing went on the line, so clearing the letter makes Read treat every 'R' as the answer to
    // another read.
    if (sent.end == RequestEnd::WriteFailed) m_nPending = -1;
    return result;
}

int CSerialIO_VM3000::SendSwitch(int output, int input)
{
    // For example, output 1 and input 2 send "ZS001002" and CR.
    return Send(kSwitch, output, input, nullptr);
}

int CSerialIO_VM3000::QueryOutput(int output, int &input)
{
    input = -1;
    int reported = -1;
    // Input -1 leaves out the input digits: output 5 sends "ZR005" and CR.
    if (!Send(kRead, output, -1, &reported)) return 0;
    input = reported;
    // An 'R' whose digits were cut carries input -1, so the matrix answered but 0 comes back.
    return input >= 0 ? 1 : 0;
}

void CSerialIO_VM3000::SetCommand(int output, int input)
{
    m_nOutput = output;
    m_nInput = input;
}

std::optional<CSerialIO::ReplyCheck>
CSerialIO_VM3000::Read(const std::vector<swframe::Vm3000Reply> &replies)
{
    // An 'R' is not ours when no read is pending or when it names a different output. An 'R' whose
    // digits were cut (output -1) while a read is pending counts as ours.
    const auto another = [this](const swframe::Vm3000Reply &reply) {
        return reply.letter == kRead &&
               (m_nPending != kRead || (reply.output >= 0 && reply.output != m_nPendingOutput));
    };
    // all_of is true on an empty block too, so a block with nothing for this request gives no
    // verdict.
    if (std::all_of(replies.begin(), replies.end(), another)) return std::nullopt;
    for (const auto &reply : replies) {
        if (another(reply)) continue;
        // 'Y' and 'N' carry no values, so any reported values are cleared.
        if (reply.letter == 'Y' || reply.letter == 'N') {
            m_nReplyCode = reply.letter;
            m_nReportedOutput = -1;
            m_nReportedInput = -1;
        } else if (reply.letter == kRead && m_nPending == kRead) {
            m_nReplyCode = reply.letter;
            m_nReportedOutput = reply.output;
            m_nReportedInput = reply.input;
        }
    }
    // Letters other than 'Y', 'N' and 'R' leave the code unchanged, so the verdict can come from
    // an earlier block of the same request.
    const int code = m_nReplyCode.load();
    // -1 means no 'Y', 'N' or 'R' has come for this request, which counts as a refusal.
    if (code == 'N' || code <= 0) return ReplyCheck::Refuse;
    if (m_nPending != kRead) return ReplyCheck::Accept;
    // A read's answer may follow the acknowledgement in a reply of its own.
    return code == kRead ? ReplyCheck::Accept : ReplyCheck::KeepWaiting;
}

void CSerialIO_VM3000::ForgetReplies()
{
    // Only the letter is cleared; the reported output and input stay until the next Send clears
    // them.
    m_nReplyCode = -1;
}

CVideoSwitch_VM3000::CVideoSwitch_VM3000()
    : CVideoSwitchSerial({.typeId = "LVSWITCH_MCS_VM3000",
                          .description = kDescription,
                          .sources = 64,
                          .channels = 64,
                          .portKey = "Com",
                          .open = Open::Shared,
                          .isOpenShares = true})
{
}

int32_t CVideoSwitch_VM3000::ReadKeys(CResAccess &setting)
{
    // Current values serve as defaults, so keys that are missing keep them.
    m_nProgramOutput = setting["PGM"].GetAsInteger(m_nProgramOutput);
    m_nPresetOutput = setting["PST"].GetAsInteger(m_nPresetOutput);
    m_nSecondOutput = setting["PGM_Second"].GetAsInteger(m_nSecondOutput);
    m_nSecondDelayMs = setting["IntervalTime_Second"].GetAsInteger(m_nSecondDelayMs);
    return 1;
}

int CVideoSwitch_VM3000::DevSetTransType(int)
{
    return 1;
}

int CVideoSwitch_VM3000::DevSetTransRate(int)
{
    return 1;
}

int CVideoSwitch_VM3000::SendRoute(CSerialIO_VM3000 &port, int channel, int entry)
{
    // Stored so that a later DevTake sends the same route again.
    port.SetCommand(channel, entry);
    return port.SendSwitch(channel, entry);
}

int CVideoSwitch_VM3000::DevPreset(int channel, int entry)
{
    const auto port = ReadyPort();
    if (!port) return 0;
    entry = ClampEntry(entry);
    // For example, with 64 channels, PGM 1 and PST 2, a preset of entry 7 on channel 1 stores
    // output 2 and input 7. The take then sends "ZS001007", since it replaces the output with PGM.
    const bool toPreset = m_nPresetOutput > 0 && m_nPresetOutput < GetChannels() &&
                          m_nPresetOutput != m_nProgramOutput;
    const int output = toPreset ? m_nPresetOutput : channel;
    DebugOutput("预置命令  输出:%d  输入:%d", output, entry);
    port->SetCommand(output, entry);
    return 1;
}

int CVideoSwitch_VM3000::DevTake(int channel)
{
    const auto port = ReadyPort();
    if (!port) return 0;
    // The stored output is used unless PGM is a valid output.
    int output = port->GetCommandOutput();
    if (m_nProgramOutput >= 1 && m_nProgramOutput <= GetChannels()) {
        output = m_nProgramOutput;
        DebugOutput("切换命令  输出:%d", output);
        channel = m_nProgramOutput;
    }
    const int input = port->GetCommandInput();
    // Before any preset or direct take there is no route to send ("ZS" with an output alone).
    if (!HasChannel(channel) || input < 1 || output < 1) return 0;
    const int result = port->SendSwitch(output, input);
    // The second output is sent whatever the first result was, and its own result is ignored. A
    // negative delay naps 0 ms, and no second send follows unless Nap returns true.
    if (m_nSecondOutput > 0 && m_nSecondOutput <= GetChannels() &&
        m_nSecondOutput != m_nProgramOutput) {
        if (CCallingUnit::Nap(static_cast<uint32_t>(std::max(0, m_nSecondDelayMs))))
            port->SendSwitch(m_nSecondOutput, input);
    }
    // A failed main switch returns 0 even when the second output was switched.
    if (!result) return 0;
    // The preset was kept in the protocol object only: the base takes the input that went
    // on air, not a preset entry it never held.
    CVideoSwitchA::DevPreset(channel, input);
    return CVideoSwitchA::DevTake(channel);
}

int CVideoSwitch_VM3000::DevQueryPgmEntry(int channel, int &entry)
{
    const auto port = ReadyPort();
    if (!port) return 0;
    int input = -1;
    const int answered = port->QueryOutput(channel, input);
    // When no answer comes, entry is -1 whatever input holds.
    entry = answered ? input : -1;
    return answered;
}

int CVideoSwitch_VM3000::DevQueryPstEntry(int, int &)
{
    return 1;
}

int CVideoSwitch_VM3000::DevQueryTransMode(int &, int &)
{
    return 1;
}

CVideoSwitch_VM3000EX::CVideoSwitch_VM3000EX()
{
    // Replaces the description the base constructor set.
    m_strDescription = kExDescription;
}
