/*
 * Carries out the serial switchers' line exchanges: every frame write and every request first
 * waits out the line's quiet, then runs alone on the line through AloneUnlessGivenUp, and neither
 * sends anything when the calling unit has stopped. SendRequest wraps the caller's hooks so that
 * the arm and the reply test run under the receive lock, and any judged reply raises the try count
 * from its first value to its answered value for later requests.
 */
#include "drivers/switchers/CSerialSwitchIO.h"

#include "Kest20/KestLog.h"
#include "KestLib20/StringConvert.h"
#include "drivers/model/DeviceCalls.h"
#include "platform/TimeSource.h"

CSerialSwitchIO::CSerialSwitchIO(const Line &line, const Exchange &exchange)
    : m_exchange(exchange), m_nTries(exchange.firstTries)
{
    SetLine(line);
}

CSerialSwitchIO::CSerialSwitchIO(const Line &line) : CSerialSwitchIO(line, Exchange{}) {}

int CSerialSwitchIO::DevWrite(const char *data, int length)
{
    const int written = CSerialIO::DevWrite(data, length);
    // Each frame is dumped after the write, whatever it returned.
    if (m_exchange.dumpType) glReportLog(m_exchange.dumpType, Bin2String(data, length), nullptr);
    return written;
}

void CSerialSwitchIO::LineStillTaken()
{
    glReportLog("LOG_DEV", "switcher line still taken: the call gives up", nullptr);
}

int CSerialSwitchIO::WriteFrame(const std::vector<uint8_t> &frame, const std::function<void()> &arm)
{
    if (frame.empty() || CCallingUnit::Stopped()) return 0;
    const plat::Waitable *stop = CCallingUnit::CurrentStop();
    if (!WaitOutQuiet(stop)) return 0;
    return AloneUnlessGivenUp([&] {
        return CSerialIO::WriteFrame(reinterpret_cast<const char *>(frame.data()),
                                     static_cast<int>(frame.size()), stop, arm);
    });
}

int CSerialSwitchIO::SendRequest(const std::vector<uint8_t> &frame, const TryHooks &hooks,
                                 RequestResult *result)
{
    // Stays WriteFailed for an empty frame, else Closed, so the early returns report these;
    // Request sets it when it runs.
    RequestResult ended{.end = frame.empty() ? RequestEnd::WriteFailed : RequestEnd::Closed};
    const auto report = [&](int answered) {
        if (result) *result = ended;
        return answered;
    };
    // A thread whose unit stops, or has given up its call, sends its device nothing more.
    if (frame.empty() || CCallingUnit::Stopped()) return report(0);
    const auto arm = [&] {
        if (hooks.arm) Received(hooks.arm);
    };
    const ReplyTest judged = [&] {
        // Runs only for a reply, so the tries rise only once the device has answered.
        m_nTries = m_exchange.answeredTries;
        return hooks.test ? Received(hooks.test) : ReplyCheck::Accept;
    };
    // A stop carried in the hooks takes the place of the unit's stop.
    const plat::Waitable *stop = hooks.stop ? hooks.stop : CCallingUnit::CurrentStop();
    if (!WaitOutQuiet(stop)) return report(0);
    return report(AloneUnlessGivenUp([&] {
        return Request(reinterpret_cast<const char *>(frame.data()), static_cast<int>(frame.size()),
                       m_nTries, m_exchange.replyMs, m_exchange.pauseMs,
                       TryHooks{arm, judged, hooks.ended, stop}, &ended);
    }));
}
