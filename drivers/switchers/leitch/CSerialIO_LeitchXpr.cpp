/*
 * These are the XPR protocol objects. Each one sends a formatted take line through the answering
 * request loop with no reply awaited. It records the source per destination so that QuerySource
 * can answer from memory. The two subclasses differ only in the line text, their size (4
 * destinations and 16 sources, or 32 and 32), and, for the 32-output router, a byte-wise write.
 */
#include "drivers/switchers/leitch/CSerialIO_LeitchXpr.h"

#include "Kest20/KestLog.h"
#include "devext/device/CSerial_M422.h"
#include "drivers/switchers/leitch/LeitchFrames.h"

namespace {

CSerialSwitchIO::Line XprLine()
{
    // The router is on port 3 over the RS-422 board class, and the line holds the settle time
    // after each send.
    return {.port = 3,
            .baud = 9600,
            .turnaroundGap = 50,
            .portClass = CSerial_M422::GetClassID(),
            .pauseAfterSend = CSerialIO_LeitchXprA::kSettleMs};
}

} // namespace

CSerialIO_LeitchXprA::CSerialIO_LeitchXprA(int destinations, int highestSource)
    : CAnsweringSwitchIO(XprLine(), {.answeredTries = 1, .replyMs = 0, .pauseMs = 0}),
      m_nHighestSource(highestSource), m_LastSources(static_cast<size_t>(destinations))
{
}

int CSerialIO_LeitchXprA::SendTake(int source, int destination)
{
    // Only the upper bounds are checked. A destination below 1 is still sent, but no source is
    // stored for it.
    if (destination > GetDestinations() || source > m_nHighestSource) return 0;
    const std::string line = TakeLine(source, destination);
    glReportLog("LOG_DEV", ("Dev=XPR;CMD=(" + line + ")").c_str(), nullptr);
    if (!Send(line)) return 0;
    // The source is stored only after a successful write, so a failed take leaves the previous
    // source in place.
    if (destination >= 1) m_LastSources[static_cast<size_t>(destination - 1)] = source;
    return 1;
}

int CSerialIO_LeitchXprA::QuerySource(int destination)
{
    if (destination > GetDestinations()) return 0;
    // The query's write result is ignored: the answer always comes from m_LastSources.
    Send("R\r");
    return destination >= 1 ? m_LastSources[static_cast<size_t>(destination - 1)].load() : 0;
}

int CSerialIO_LeitchXprA::Send(const std::string &line)
{
    // The router's settling time is the line's pause after a send: it holds the next command
    // on this line, while the thread goes on at once. A take the unit's stop ended before it
    // went out was not made.
    RequestResult result;
    Ask(leitch::Bytes(line.begin(), line.end()), {}, &result);
    return result.written ? 1 : 0;
}

CSerialIO_LeitchXpr::CSerialIO_LeitchXpr() : CSerialIO_LeitchXprA(4, 16) {}

std::string CSerialIO_LeitchXpr::TakeLine(int source, int destination) const
{
    return leitch::XprTake(source, destination);
}

CSerialIO_LeitchXprAS::CSerialIO_LeitchXprAS() : CSerialIO_LeitchXprA(32, 32) {}

std::string CSerialIO_LeitchXprAS::TakeLine(int source, int destination) const
{
    return leitch::XprAsTake(source, destination);
}

int CSerialIO_LeitchXprAS::DevWrite(const char *data, int length)
{
    // For a 10-byte line, bytes 0–7 go one by one and then 8–9 together. A line under 2 bytes goes
    // in a single write.
    const int head = length < 2 ? 0 : length - 2;
    for (int i = 0; i < head; ++i)
        if (CSerialSwitchIO::DevWrite(data + i, 1) <= 0) return 0;
    return CSerialSwitchIO::DevWrite(data + head, length - head) > 0 ? 1 : 0;
}
