/*
 * Sends the robot's commands one at a time over the answering serial core and keeps the outcome of
 * the last one. Each command is framed by Send or Run15 and handed to SendFrame. SendFrame's arm
 * hook tells the block decoder which command id to expect and clears the last result and reply.
 * Read then classifies the reply events, and the end hook sets the expected id back to 0. Robot
 * messages come through Answer and go to the handler. The query methods take their values from
 * m_Reply after the send has returned 1.
 */
#include "drivers/sources/robot/CSerialTapeRobot.h"

#include "devext/device/CSerial_M422.h"
#include "drivers/sources/robot/TapeRobotFrame.h"

#include <mutex>

IMPLEMENT_KEST_CLASS(CSerialTapeRobot, CSerialIO)

using namespace taperobot;

namespace {

// The robot is sent a command once and given three waits of twice the table's time-out,
// 50 ms apart; they run here as one wait of that length.
constexpr int kWaits = 3;
constexpr uint32_t kWaitGapMs = 50;

uint32_t ReplyWait(uint32_t timeoutMs)
{
    // The three waits and the two gaps between them make one wait: a table time-out of 1000 ms
    // gives 3 × 2 × 1000 + 2 × 50 = 6100 ms.
    return kWaits * 2 * timeoutMs + (kWaits - 1) * kWaitGapMs;
}

uint8_t Digit(int32_t value)
{
    // Only the units digit is kept, so 12 becomes '2'; callers split wider numbers themselves, as
    // the column handling does.
    return static_cast<uint8_t>('0' + value % 10);
}

} // namespace

CSerialTapeRobot::CSerialTapeRobot()
{
    SetLine(
        {.port = 0, .baud = 19200, .turnaroundGap = 50, .portClass = CSerial_M422::GetClassID()});
}

CSerialTapeRobot::~CSerialTapeRobot()
{
    // Closes the line even when the owner never closed it.
    DevClose();
}

void CSerialTapeRobot::SetMessageHandler(MessageHandler handler)
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    m_Handler = std::move(handler);
}

std::optional<CSerialIO::ReplyCheck> CSerialTapeRobot::Read(const std::vector<BlockEvent> &events)
{
    std::optional<ReplyCheck> reading;
    // A command whose id the table marks as returning data succeeds only on a kData reply; any
    // other command succeeds only on kDone.
    const int32_t wanted = HasReplyData(m_decoder.Expected()) ? kData : kDone;
    std::lock_guard<CDataLock> lk(m_StateLock);
    // When a batch holds several replies, each one overwrites the result and the last one decides
    // the verdict. A batch with no reply returns no verdict.
    for (const BlockEvent &event : events) {
        if (event.kind != BlockEvent::Kind::Reply) continue;
        m_nResult = event.reply.result;
        // Only data replies replace m_Reply; other replies leave it as the arm hook cleared it.
        if (event.reply.result == kData) m_Reply = event.reply.data;
        reading = event.reply.waitOn             ? ReplyCheck::KeepWaiting
                  : event.reply.result == wanted ? ReplyCheck::Accept
                                                 : ReplyCheck::Refuse;
    }
    return reading;
}

void CSerialTapeRobot::Answer(const std::vector<BlockEvent> &events)
{
    // The handler is copied under the state lock and called without it, so a handler may take
    // other locks or replace itself without deadlocking here.
    MessageHandler handler;
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        handler = m_Handler;
    }
    if (!handler) return;
    for (const BlockEvent &event : events)
        if (event.kind == BlockEvent::Kind::Message) handler(event.message);
}

int32_t CSerialTapeRobot::SendFrame(int32_t id, const uint8_t *frame, int length,
                                    uint32_t timeoutMs)
{
    // A zero length, such as a command BuildCommand could not frame, sends nothing and gives 0.
    if (length <= 0) return 0;
    // Runs before the frame goes out: resetting the result and the reply keeps the previous
    // command's answer from being read as this one's.
    const auto arm = [this, id] {
        m_decoder.Expect(id);
        std::lock_guard<CDataLock> lk(m_StateLock);
        m_nResult = kNone;
        m_Reply.clear();
    };
    // Nothing is awaited once the request is over.
    const auto ended = [this](RequestEnd) { Received([this] { m_decoder.Expect(0); }); };
    return Request(reinterpret_cast<const char *>(frame), length, 1, ReplyWait(timeoutMs), 0,
                   TryHooks(arm, ReadingTest(), ended))
               ? 1
               : 0;
}

int32_t CSerialTapeRobot::Send(int32_t id, const uint8_t *params, int n)
{
    const CommandDef *def = FindCommand(id);
    if (!def) return 0;
    uint8_t frame[kMaxFrame];
    // An id missing from the command table gives 0 without framing anything; otherwise the table
    // supplies the time-out.
    return SendFrame(id, frame, BuildCommand(id, params, n, frame), def->timeoutMs);
}

int32_t CSerialTapeRobot::Run(int32_t id)
{
    return Send(id, nullptr, 0);
}

int32_t CSerialTapeRobot::RunUnlessBusy(int32_t id, bool &busy)
{
    // Nothing else comes between the look and the send.
    const int32_t done = AloneUnlessBusy([&] { return Run(id); }, busy);
    // When busy, the result is 0 whatever AloneUnlessBusy returned.
    return busy ? 0 : done;
}

int32_t CSerialTapeRobot::Run4(uint8_t, uint8_t)
{
    return Send(4, nullptr, 0);
}

int32_t CSerialTapeRobot::BayGripper(int32_t bay, char gripper, char action)
{
    // For example, bay 3, gripper 'U', action 'P' become the bytes '3', 'U', 'P'.
    const uint8_t params[] = {Digit(bay), static_cast<uint8_t>(gripper),
                              static_cast<uint8_t>(action)};
    return Send(5, params, 3);
}

int32_t CSerialTapeRobot::ShelfGripper(char row, int32_t column, char gripper, char action)
{
    // The column is sent as two digits: 7 becomes '0','7' and 23 becomes '2','3'.
    const uint8_t params[] = {static_cast<uint8_t>(row), Digit(column / 10), Digit(column),
                              static_cast<uint8_t>(gripper), static_cast<uint8_t>(action)};
    return Send(6, params, 5);
}

int32_t CSerialTapeRobot::Run1(int32_t id, uint8_t a)
{
    return Send(id, &a, 1);
}

int32_t CSerialTapeRobot::Run2(int32_t id, uint8_t a, uint8_t b)
{
    const uint8_t params[] = {a, b};
    return Send(id, params, 2);
}

int32_t CSerialTapeRobot::Run15(int32_t a, int32_t b, bool position, int32_t c, int32_t d,
                                uint8_t e, int32_t dOffset)
{
    std::vector<uint8_t> params{Digit(a), Digit(b)};
    if (position) params.push_back(0x3A);
    params.insert(params.end(), {Digit(c), Digit(d), e});
    // A `dOffset` equal to the parameter count appends the byte. For example, a=1, b=2, position
    // set, c=3, d=4 and dOffset 0 give 44 '1' '2' 3A '3' '4' e.
    if (dOffset >= 0 && dOffset <= static_cast<int32_t>(params.size()))
        params.insert(params.begin() + dOffset, 0x44);
    std::vector<uint8_t> body{0x40, 0x2A};
    body.insert(body.end(), params.begin(), params.end());
    uint8_t frame[kMaxFrame];
    const int length = BuildFrame(body.data(), static_cast<int>(body.size()), frame);
    return SendFrame(15, frame, length, FindCommand(15)->timeoutMs);
}

void CSerialTapeRobot::DataValues(uint32_t *values, int count) const
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    // The reply is framed: its length byte comes first.
    for (int v = 0; v < count; ++v) {
        values[v] = 0;
        for (int i = 0; i < 4; ++i) {
            // Value v is built from reply bytes 1+4v to 4+4v, low byte first. For example, a reply
            // of 08 01 02 00 00 gives values[0] = 0x0201.
            const size_t at = 1 + static_cast<size_t>(v * 4 + i);
            if (at < m_Reply.size()) values[v] |= static_cast<uint32_t>(m_Reply[at]) << (8 * i);
        }
    }
}

int32_t CSerialTapeRobot::QueryStatus(int32_t type, uint32_t &first, uint32_t &second)
{
    // Types 0, 1 and 2 select commands 25, 26 and 27; any other type gives 0 without sending.
    if (type < 0 || type > 2 || !Run(25 + type)) return 0;
    uint32_t values[2];
    DataValues(values, 2);
    first = values[0];
    second = values[1];
    return 1;
}

int32_t CSerialTapeRobot::ReadLabel(char row, int32_t column, CString &label)
{
    const uint8_t params[] = {static_cast<uint8_t>(row), Digit(column / 10), Digit(column)};
    if (!Send(28, params, 3)) return 0;
    std::lock_guard<CDataLock> lk(m_StateLock);
    std::string text;
    // Takes at most bytes 1 to 8; a shorter reply gives a shorter label.
    for (size_t i = 1; i < m_Reply.size() && i <= 8; ++i)
        text.push_back(static_cast<char>(m_Reply[i]));
    label = text.c_str();
    return 1;
}

int32_t CSerialTapeRobot::Query1(int32_t id, uint8_t a, uint8_t &value)
{
    if (id != 29 && id != 30) return 0;
    if (!Send(id, &a, 1)) return 0;
    std::lock_guard<CDataLock> lk(m_StateLock);
    // A reply with no data byte gives 0 and still succeeds.
    value = m_Reply.size() > 1 ? m_Reply[1] : 0;
    return 1;
}

int32_t CSerialTapeRobot::Query31(uint32_t &first, uint32_t &second)
{
    if (!Run(31)) return 0;
    uint32_t values[2];
    DataValues(values, 2);
    first = values[0];
    second = values[1];
    return 1;
}

int32_t CSerialTapeRobot::ReadPresenceMap(uint32_t &map)
{
    if (!Run(32)) return 0;
    DataValues(&map, 1);
    return 1;
}

std::vector<uint8_t> CSerialTapeRobot::GetReplyData() const
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    return m_Reply;
}

int32_t CSerialTapeRobot::GetLastResult() const
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    return m_nResult;
}
