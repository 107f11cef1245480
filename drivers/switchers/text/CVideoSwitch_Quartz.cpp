/*
 * Drives the Quartz router over a line whose replies are decoded and matched. SendTake writes a
 * take frame. Read, given the decoded replies, accepts or refuses it by comparing them with
 * m_asked, which is set for each request. An unanswered take is checked with one interrogation per
 * level before it is tried again, up to kTries times. The device reads program output, bypass
 * output and levels from the settings, sends each take to the program output when one is set, and
 * repeats it on the bypass output.
 */
#include "drivers/switchers/text/CVideoSwitch_Quartz.h"

#include "devext/device/DeviceDescription.h"
#include "drivers/model/DeviceCalls.h"

#include <algorithm>

namespace {

constexpr const char *kDescription = "视频切换(Quartz切换矩阵)";
// Tries per take in SendTake, each after the first preceded by a pause.
constexpr int kTries = 3;

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_Quartz, CVideoSwitchA, kDescription)
IMPLEMENT_KEST_DEVICE(CVideoSwitch_QuartzX, CVideoSwitch_Quartz, kDescription)

// Each frame is written once: SendTake makes the tries, since a take the router leaves
// unanswered is asked about before it is sent again.
CSerialIO_Quartz::CSerialIO_Quartz()
    : CAnsweringSwitchIO({.port = 4, .baud = 38400, .turnaroundGap = 50},
                         {.firstTries = 1, .answeredTries = 1})
{
}

int CSerialIO_Quartz::SendTake(const std::string &levels, int output, int input)
{
    const swframe::Bytes take = swframe::QuartzTake(levels, output, input);
    // Clamped the same way QuartzTake clamps, so m_asked holds the numbers that went on the wire
    // and Read compares replies against those.
    output = std::clamp(output, 0, swframe::kQuartzNumberMax);
    input = std::clamp(input, 0, swframe::kQuartzNumberMax);
    // Handed to Ask to set m_asked for Read; a take asks no question and keeps its input.
    const auto arm = [&] { m_asked = {false, levels, output, input}; };
    // The whole take alone on the line: no other request comes between it and its questions.
    return AloneUnlessGivenUp([&] {
        for (int attempt = 0; attempt < kTries; ++attempt) {
            // A Nap that fails ends the take with 0 and sends nothing more.
            if (attempt > 0 && !CCallingUnit::Nap(kPauseMs)) return 0;
            RequestResult result;
            if (Ask(take, arm, &result)) return 1;
            // Refused, not written, or ended by a close or a stop: no further try.
            if (result.end != RequestEnd::Unanswered) return 0;
            // The router leaves a route that already stands unanswered.
            if (Stands(levels, output, input)) return 1;
        }
        // Three unanswered tries with the route not standing give 0.
        return 0;
    });
}

bool CSerialIO_Quartz::Stands(const std::string &levels, int output, int input)
{
    // all_of is true on an empty range, so no levels must not count as the route standing.
    if (levels.empty()) return false;
    return std::all_of(levels.begin(), levels.end(), [&](char level) {
        const auto arm = [&] {
            // One level with no input expected; m_nAnswered is reset so an answer left from an
            // earlier question is not read as this one's.
            m_asked = {true, std::string(1, level), output, -1};
            m_nAnswered = -1;
        };
        // The answered input must equal the input asked: level 'V', output 5, answered
        // ".AV005,012", stands only for input 12.
        return Ask(swframe::QuartzInterrogate(level, output), arm) &&
               Received([this] { return m_nAnswered; }) == input;
    });
}

std::optional<CSerialIO::ReplyCheck> CSerialIO_Quartz::Read(const std::vector<Event> &replies)
{
    using Kind = swframe::QuartzReply::Kind;
    const bool question = m_asked.question;
    // Replies are looked at in order, and the first that settles the request decides it; a take's
    // update may name a subset of the asked levels, so ".UVA005,012" accepts a take of 12 to 5 on
    // "VABC".
    for (const Event &reply : replies) {
        // Any ".E" refuses, even if a matching line comes later in the same batch.
        if (reply.kind == Kind::Error) return ReplyCheck::Refuse;
        if (reply.output != m_asked.output) continue;
        if (question && reply.kind == Kind::Answer && reply.levels == m_asked.levels) {
            m_nAnswered = reply.input;
            return ReplyCheck::Accept;
        }
        // Made on some of the levels asked: the others already stood.
        if (!question && reply.kind == Kind::Update && reply.input == m_asked.input &&
            reply.levels.find_first_not_of(m_asked.levels) == std::string::npos)
            return ReplyCheck::Accept;
    }
    // Nothing here settles the request, so the wait for a reply goes on.
    return std::nullopt;
}

// 64 inputs on 64 outputs, the port named by the "Com" key.
CVideoSwitch_Quartz::CVideoSwitch_Quartz()
    : CVideoSwitchSerial({.typeId = "LVSWITCH_MCS_Quartz",
                          .description = kDescription,
                          .sources = 64,
                          .channels = 64,
                          .portKey = "Com",
                          .open = Open::Own,
                          .preset = Preset::Kept})
{
}

int32_t CVideoSwitch_Quartz::ReadKeys(CResAccess &setting)
{
    // Absent keys keep the defaults: no program output (-1), no bypass, levels "VABCDEFG".
    m_nProgramOutput = setting["PGM"].GetAsInteger(m_nProgramOutput);
    m_nBypassOutput = setting["ByPass"].GetAsInteger(m_nBypassOutput);
    m_strLevels = static_cast<const char *>(setting["Level"].GetAsString(m_strLevels.c_str()));
    return 1;
}

int CVideoSwitch_Quartz::DevClose()
{
    // Returns 1 without closing the port.
    return 1;
}

void CVideoSwitch_Quartz::AfterTake(int, int input)
{
    // SendTake's result is dropped, so a failed bypass route does not change the take's result.
    if (m_nBypassOutput >= 0 && m_nBypassOutput != m_nProgramOutput)
        m_Serial.SendTake(m_strLevels, m_nBypassOutput, input);
}

int CVideoSwitch_Quartz::DevDirectTake(int channel, int entry)
{
    if (!Activate()) return 0;
    entry = ClampEntry(entry);
    // With "PGM" set to 3, channel 7 goes to output 3; with it unset, to output 7.
    const int output = Output(channel);
    // HasChannel is asked about the output actually used, not the channel given.
    if (!HasChannel(output)) return 0;
    int result = m_Serial.SendTake(m_strLevels, output, entry);
    if (result) result = CVideoSwitchA::DevDirectTake(output, entry);
    // The bypass follows even when the take failed.
    AfterTake(output, entry);
    return result;
}

int CVideoSwitch_Quartz::SendRoute(CSerialIO_Quartz &port, int output, int input)
{
    // The program's levels go with every route sent through this path too.
    return port.SendTake(m_strLevels, output, input);
}

CVideoSwitch_QuartzX::CVideoSwitch_QuartzX() = default;
