/*
 * Carries out VDCP commands for a port object over the answering core. Each command is looked up
 * in the variant's table, framed, and sent under the exchange lock by Exchange, whose try hook
 * arms the awaited command bytes so that Read takes only the reply that names them. CountTries
 * turns each request's outcome into the unanswered count and the exchange record. Status and
 * position are cached under m_StateLock with their ticks, and the transport and jog commands that
 * are accepted move the play counter, so QueryPosition can answer from it between requests. Cue
 * waits poll QueryStatus, and port commands given channel 0 use the object's own channel.
 */
#include "drivers/sources/vdcp/CSerialIO_VDCP.h"

#include "devext/device/CSerial_M422.h"
#include "drivers/model/DeviceCalls.h"

#include "Kest20/KestLog.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

namespace {

constexpr uint8_t kPositionRequest = 0x01;
constexpr int kStatusDataBytes = 3;   // echo, status byte 1, status byte 2
constexpr int kPositionDataBytes = 5; // echo, then the time code
constexpr double kCounterShuttle = 10;

} // namespace

// The line settings are fixed here, and only the port number changes later through SetPortNumber.
// The unanswered count starts at 255, read as closed, until a request is answered.
CSerialIO_VDCP::CSerialIO_VDCP(vdcp::Variant variant, uint16_t turnaroundGapMs) : m_variant(variant)
{
    SetLine({.port = 2,
             .baud = 38400,
             .parity = COM_PARITY_ODD,
             .turnaroundGap = turnaroundGapMs,
             .portClass = CSerial_M422::GetClassID()});
}

CSerialIO_VDCP::~CSerialIO_VDCP()
{
    // No delivery may reach OnRecvData once the members below are gone.
    CSerialIO::DevClose();
}

int CSerialIO_VDCP::SetPortNumber(int32_t port)
{
    if (GetPortNumber() == port) return 1;
    // A value of -1 or 65536 returns 0 and leaves the held port open under its old number.
    if (port < 0 || port > std::numeric_limits<uint16_t>::max()) return 0;
    // The port held is the old number's.
    Close();
    return CSerialIO::SetPortNumber(port);
}

int CSerialIO_VDCP::Close()
{
    CSerialIO::DevClose();
    // 255 is also the cap that CountTries keeps, so a closed port and one with 255 unanswered
    // tries read alike in GetFailCount and IsAnswering.
    m_nFailCount = kClosedFailCount;
    return 1;
}

int CSerialIO_VDCP::Lock()
{
    // This lock is separate from the exchange lock that Exchange takes, so callers that do not
    // take Lock are not held out of Exchange.
    m_CallerLock.Lock();
    return 1;
}

int CSerialIO_VDCP::Unlock()
{
    m_CallerLock.Unlock();
    return 1;
}

// ---- the exchange ----

int CSerialIO_VDCP::Exchange(int32_t id, const vdcp::Data &data, int tries, vdcp::Reply *reply)
{
    // An unknown id, data that is not Ok, or a frame that cannot be encoded returns 0 before the
    // lock is taken, so nothing is sent.
    const vdcp::Command *row = vdcp::FindCommand(m_variant, id);
    if (!row || !data.Ok()) return 0;
    vdcp::Frame frame;
    if (!vdcp::EncodeFrame(*row, data.Bytes(), data.Length(), frame)) return 0;

    // Alone across the request and its count, so callers on several threads queue; a call
    // given up (or a unit's thread that is to stop) leaves the queue at once and sends
    // nothing.
    const plat::Waitable *stop = CCallingUnit::CurrentStop();
    return AloneUnless(stop, [&] {
        // Checked again inside because the stop may come while the call waits in the queue.
        if (CCallingUnit::Stopped()) return 0;
        // Passed as TryHooks' first hook, this records the frame's command bytes at offsets 2 and
        // 3, which Read compares with those of a sense reply.
        const auto arm = [this, &frame] {
            m_nAwaitedCmd1 = frame.bytes[2];
            m_nAwaitedCmd2 = frame.bytes[3];
        };
        RequestResult result;
        // The unit's stop ends the request's waits; a request cut short by it tells nothing
        // of the device.
        const int ok =
            Request(reinterpret_cast<const char *>(frame.bytes.data()), frame.nLength, tries,
                    m_nReplyMs, kPauseMs, TryHooks(arm, ReadingTest(), {}, stop), &result);
        if (!CCallingUnit::Stopped()) CountTries(result);
        const bool answered =
            result.end == RequestEnd::Accepted || result.end == RequestEnd::Refused;
        // Copied only when the device answered, so an unanswered try leaves the caller's reply
        // untouched; a NAK's reply is copied too, even though the result is then 0.
        if (reply && answered) *reply = Received([this] { return m_reply; });
        return ok;
    });
}

int CSerialIO_VDCP::Sense(int32_t id, const vdcp::Data &data, int dataBytes, vdcp::Reply &reply,
                          int tries)
{
    // Both parts must pass: an ACK without data, or a reply shorter than dataBytes, gives 0 even
    // though the device answered.
    return Exchange(id, data, tries, &reply) && reply.HasData(dataBytes) ? 1 : 0;
}

void CSerialIO_VDCP::CountTries(const RequestResult &result)
{
    // Every try written counts as unanswered, unless the last was answered.
    const int written = result.tries - (result.end == RequestEnd::WriteFailed ? 1 : 0);
    const bool answered = result.end == RequestEnd::Accepted || result.end == RequestEnd::Refused;
    if (answered)
        m_nFailCount = 0;
    else if (written > 0)
        m_nFailCount = std::min(m_nFailCount + written, kClosedFailCount);
    // A request whose first write failed neither counts as an exchange nor moves the exchange
    // tick.
    if (!answered && written <= 0) return;
    const uint32_t now = plat::GetTickCount();
    // Stored outside m_StateLock because it is atomic; NoExchangeWithin reads and resets the same
    // tick.
    m_dwExchangeTick = now;
    std::lock_guard<CDataLock> lk(m_StateLock);
    ++m_Exchanges.nCount;
    m_Exchanges.dwLastTick = now;
}

CSerialIO_VDCP::tagExchanges CSerialIO_VDCP::GetExchanges() const
{
    // Copied under the lock so that the count and the tick come from the same exchange.
    std::lock_guard<CDataLock> lk(m_StateLock);
    return m_Exchanges;
}

std::optional<CSerialIO::ReplyCheck>
CSerialIO_VDCP::Read(const std::vector<vdcp::ReplyEvent> &replies)
{
    // Stays empty unless a reply answers the awaited command; when one delivery holds several such
    // replies, the last one is kept.
    std::optional<ReplyCheck> reading;
    for (const vdcp::ReplyEvent &event : replies) {
        const vdcp::Reply &got = event.reply;
        // An invalid reply is logged and skips the command-byte check, so it is still kept as the
        // reply whenever a command is awaited.
        if (event.kind == vdcp::ReplyEvent::Kind::Invalid) {
            glReportLog("LOG_DEV", "DEV=VDCP;Recv invalid vdcp data from COM", nullptr);
        } else if (got.nKind == vdcp::kStx && got.nLength >= 4 &&
                   ((got.bytes[2] | 0x80) != (m_nAwaitedCmd1 | 0x80) ||
                    (got.bytes[3] | 0x80) != (m_nAwaitedCmd2 | 0x80))) {
            // The late answer of another command.
            continue;
        }
        // Nothing asked yet: no answer to anything.
        if (m_nAwaitedCmd1 == 0) continue;
        m_reply = got;
        reading = got.nKind == vdcp::kNak ? ReplyCheck::Refuse : ReplyCheck::Accept;
    }
    return reading;
}

void CSerialIO_VDCP::ForgetReplies()
{
    // Empties the kept reply, and Exchange copies m_reply out only after an answered request.
    m_reply = vdcp::Reply{};
}

// ---- gates ----

bool CSerialIO_VDCP::OpenAttemptDue()
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    // The first attempt always passes, then one per 5 s. A call 3 s after the last returns false
    // and keeps the tick, while a call at 6 s passes and restarts the spacing.
    if (m_bOpenTried && plat::TickElapsed(m_dwOpenTick) < kOpenSpacingMs) return false;
    m_bOpenTried = true;
    m_dwOpenTick = plat::GetTickCount();
    return true;
}

bool CSerialIO_VDCP::NoExchangeWithin(uint32_t ms)
{
    // The atomic tick is read without m_StateLock. A true result also resets the tick, so two
    // calls within `ms` give true, then false.
    if (plat::TickElapsed(m_dwExchangeTick) < ms) return false;
    m_dwExchangeTick = plat::GetTickCount();
    return true;
}

// ---- status and position ----

int CSerialIO_VDCP::CheckStatus(int32_t *status1, int32_t *status2, int32_t *extended)
{
    // A count above 0 means the last try went unanswered, so only one try is made. Age 0 makes the
    // cache test `age < 0` false for an unsigned age, so the device is always asked.
    return QueryStatus(status1, status2, extended, 0, nullptr, m_nFailCount > 0 ? 1 : kTries);
}

int CSerialIO_VDCP::QueryStatus(int32_t *status1, int32_t *status2, int32_t *extended,
                                uint32_t ageMs, int32_t *since, int tries)
{
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        // The outs get the cached values first, so a request that then fails leaves the caller
        // with the last known status.
        if (status1) *status1 = m_nStatus1;
        if (status2) *status2 = m_nStatus2;
        if (extended) *extended = m_nExtended;
        const uint32_t age = plat::TickElapsed(m_dwStatusTick);
        if (since) *since = static_cast<int32_t>(age);
        // The cache is only as young as its last answered request: a failed request leaves
        // it as old as it was, so the next caller asks again.
        if (m_bStatusValid && age < ageMs) return 1;
    }
    vdcp::Reply reply;
    // StatusRequest lets a subclass choose the status bytes asked for; at least the echo and both
    // status bytes must come back.
    if (!Sense(vdcp::kPortStatus, vdcp::Data().Byte(StatusRequest()), kStatusDataBytes, reply,
               tries))
        return 0;
    const uint8_t *in = reply.Data();
    const int n = reply.DataLength();
    const int32_t s1 = in[1];
    const int32_t s2 = in[2];
    int32_t ext = 0;
    // Bytes 4 to 6 form the extended status, byte 6 highest, and bytes past the data length read
    // as 0. Example: 0x01,0x02,0x03 give 0x030201, while data ending after byte 4 = 0x12 gives
    // 0x12.
    for (int i = 6; i >= 4; --i) ext = ext << 8 | (i < n ? in[i] : 0);
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        m_nStatus1 = s1;
        m_nStatus2 = s2;
        m_nExtended = ext;
        m_bStatusValid = true;
        m_dwStatusTick = plat::GetTickCount();
    }
    if (status1) *status1 = s1;
    if (status2) *status2 = s2;
    if (extended) *extended = ext;
    if (since) *since = 0;
    // A channel that is stopped, jogging, or not playing halts the counter, so cached positions
    // stop advancing.
    if ((s1 & (VDCP_ST_STOPPED | VDCP_ST_JOG)) || !(s1 & VDCP_ST_PLAYING)) m_Counter.SetSpeed(0);
    return 1;
}

int CSerialIO_VDCP::QueryPosition(int32_t *frames, uint32_t ageMs, int32_t *since)
{
    // A negative counter position is pulled back to 0 before any use.
    if (m_Counter.GetPosition() < 0) m_Counter.SetPosition(0);
    bool cached;
    uint32_t age;
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        age = plat::TickElapsed(m_dwPositionTick);
        // The tick is stamped before the request is sent, so after a failed position request the
        // next callers within ageMs get the counter rather than a new request.
        cached = m_bPositionAsked && age < ageMs;
        if (!cached) {
            m_bPositionAsked = true;
            m_dwPositionTick = plat::GetTickCount();
        }
    }
    if (cached) {
        // The counter runs on from the last answer; a status that has gone stale is asked
        // again so that a stopped channel stops the counter. The answer is the counter's
        // whether or not that status came.
        QueryStatus(nullptr, nullptr, nullptr, kStaleMs, nullptr);
        if (frames) *frames = GetCounterFrames();
        if (since) *since = static_cast<int32_t>(age);
        return 1;
    }
    vdcp::Reply reply;
    if (!Sense(vdcp::kPosition, vdcp::Data().Byte(kPositionRequest), kPositionDataBytes, reply))
        return 0;
    // The time code follows the echo byte. The counter keeps kUnitsPerFrame units per frame, so
    // the frame count is scaled by that.
    const int32_t position = vdcp::GetTimecode(reply.Data() + 1);
    m_Counter.SetPosition(position * vdcp::kUnitsPerFrame);
    if (frames) *frames = position;
    if (since) *since = 0;
    return 1;
}

int CSerialIO_VDCP::WaitStatus(int32_t mask, int32_t timeoutMs)
{
    if (timeoutMs <= 0) return 0;
    for (;;) {
        // A unit thread that is to give up stops polling at once.
        if (!CCallingUnit::Nap(kStatusPollMs)) return 0;
        int32_t status1 = 0, extended = 0;
        // Age 0 asks the device on every poll, with the default tries.
        const int ok = QueryStatus(&status1, nullptr, &extended, 0, nullptr);
        // The extended check comes before the mask check, so a set mask bit does not win over an
        // extended status that the subclass gives up on.
        if (ok && extended != 0 && GivesUpOnExtended(mask)) return 0;
        if (ok && (status1 & mask)) return 1;
        // With two tries per poll, about three unanswered polls reach six; a closed port's 255
        // ends the wait at once.
        if (m_nFailCount >= kWaitGiveUpFails || CCallingUnit::Stopped()) return 0;
        // A port closed under the wait (its owner's end, for a device that shares it) is not
        // polled on: nothing opens it again here.
        if (!ok && !DevIsOpen()) return 0;
        // Example: 1000 ms polls after about 400, 800 and 1200 ms (600, 200, then -200 left), so a
        // wait can outrun its time-out by up to one poll.
        timeoutMs -= static_cast<int32_t>(kStatusPollMs);
        if (timeoutMs <= 0) return 0;
    }
}

// ---- commands ----

int CSerialIO_VDCP::Transport(int32_t id, double speed)
{
    // The counter speed changes only after the device accepted the command.
    if (!Exchange(id, vdcp::Data())) return 0;
    m_Counter.SetSpeed(speed);
    return 1;
}

int CSerialIO_VDCP::Play()
{
    return Transport(vdcp::kPlay, 1.0);
}

int CSerialIO_VDCP::Record()
{
    return Transport(vdcp::kRecord, 1.0);
}

int CSerialIO_VDCP::Stop()
{
    return Transport(vdcp::kStop, 0);
}

int CSerialIO_VDCP::Still()
{
    return Transport(vdcp::kStill, 0);
}

int CSerialIO_VDCP::Continue()
{
    return Transport(vdcp::kContinue, 1.0);
}

int CSerialIO_VDCP::Step()
{
    if (!Transport(vdcp::kStep, 0)) return 0;
    m_Counter.AddPosition(vdcp::kUnitsPerFrame);
    return 1;
}

int CSerialIO_VDCP::Freeze()
{
    return Exchange(vdcp::kFreeze, vdcp::Data());
}

int CSerialIO_VDCP::Unfreeze()
{
    return Exchange(vdcp::kUnfreeze, vdcp::Data());
}

int CSerialIO_VDCP::Jog(int32_t frames)
{
    const vdcp::Jog jog = vdcp::EncodeJog(frames);
    vdcp::Data data;
    for (int i = 0; i < jog.nLength; ++i) data.Byte(jog.bytes[static_cast<size_t>(i)]);
    if (!Exchange(jog.nId, data)) return 0;
    // The frame count is widened to 64 bits before scaling. The counter moves by the jog and
    // stops, and a failed jog leaves it as it was.
    m_Counter.AddPosition(static_cast<int64_t>(frames) * vdcp::kUnitsPerFrame);
    m_Counter.SetSpeed(0);
    return 1;
}

int CSerialIO_VDCP::Goto(int32_t frame)
{
    int32_t position = 0;
    // The first call (age 0) stamps the position tick even if it fails, so the second finds it
    // fresh and answers from the counter.
    if (!QueryPosition(&position, 0, nullptr) && !QueryPosition(&position, kStaleMs, nullptr))
        return 0;
    if (position == frame) return 1;
    // Example: going from 100 to 250 jogs +150, which takes four bytes because it is 128 or more.
    return Jog(frame - position);
}

int CSerialIO_VDCP::SendVariablePlay(double speed, double counterSpeed)
{
    const auto bytes = vdcp::SpeedBytes(speed);
    if (!Exchange(vdcp::kVariablePlay, vdcp::Data().Byte(bytes[0]).Byte(bytes[1]).Byte(bytes[2])))
        return 0;
    m_Counter.SetSpeed(counterSpeed);
    return 1;
}

int CSerialIO_VDCP::VariablePlay(double speed)
{
    // A speed of zero or below runs the counter backward at -10.
    return SendVariablePlay(speed, speed > 0 ? kCounterShuttle : -kCounterShuttle);
}

int CSerialIO_VDCP::EEMode(int32_t mode)
{
    // Only the low byte of the mode is sent.
    return Exchange(vdcp::kEEMode, vdcp::Data().Byte(static_cast<uint8_t>(mode)));
}

int CSerialIO_VDCP::SetDiskPreroll(int32_t frames, int32_t seconds)
{
    // Frames and seconds are each truncated to one byte.
    return Exchange(
        vdcp::kSetDiskPreroll,
        vdcp::Data().Byte(static_cast<uint8_t>(frames)).Byte(static_cast<uint8_t>(seconds)));
}

int CSerialIO_VDCP::PlayCue(const char *clip, int32_t waitMs)
{
    if (!Exchange(vdcp::kPlayCue, vdcp::Data().ClipId(m_variant, clip))) return 0;
    return waitMs > 0 ? WaitStatus(VDCP_ST_CUED, waitMs) : 1;
}

int CSerialIO_VDCP::CueWithData(const char *clip, int32_t som, int32_t dur, int32_t waitMs)
{
    som = vdcp::DayFrames(som);
    dur = vdcp::DayFrames(dur);
    const vdcp::Data data = vdcp::Data().ClipId(m_variant, clip).Timecode(som).Timecode(dur);
    if (!Exchange(vdcp::kCueWithData, data)) return 0;
    // With a wait, a cue the device accepted can still return 0 when the cued bit does not come in
    // time.
    return waitMs > 0 ? WaitStatus(VDCP_ST_CUED, waitMs) : 1;
}

int CSerialIO_VDCP::SendRecordInit(const char *clip, int32_t duration)
{
    // The duration goes as given, not through DayFrames as in CueWithData.
    return Exchange(vdcp::kRecordInit, vdcp::Data().ClipId(m_variant, clip).Timecode(duration));
}

int CSerialIO_VDCP::RecordInit(const char *clip, int32_t duration, int32_t waitMs)
{
    if (!SendRecordInit(clip, duration)) return 0;
    return waitMs > 0 ? WaitStatus(VDCP_ST_CUED, waitMs) : 1;
}

int CSerialIO_VDCP::DeleteId(const char *clip)
{
    return Exchange(vdcp::kDeleteId, vdcp::Data().ClipId(m_variant, clip));
}

int CSerialIO_VDCP::GetIdSize(const char *clip, int32_t *frames)
{
    vdcp::Reply reply;
    // Here the whole data is the time code, with no echo byte before it as in the position reply.
    if (!Sense(vdcp::kIdSize, vdcp::Data().ClipId(m_variant, clip), vdcp::kTimecodeBytes, reply))
        return 0;
    if (frames) *frames = vdcp::GetTimecode(reply.Data());
    return 1;
}

int CSerialIO_VDCP::IdRequest(const char *clip, int32_t *answer)
{
    vdcp::Reply reply;
    const int ok = Sense(vdcp::kIdRequest, vdcp::Data().ClipId(m_variant, clip), 1, reply);
    // The out is 0 whenever Sense fails, including an answer too short to carry the byte.
    if (answer) *answer = ok ? reply.Data()[0] : 0;
    return ok;
}

uint8_t CSerialIO_VDCP::ChannelByte(int32_t channel) const
{
    // Channel 0 means the object's own channel; any other value is cut to one byte, so 257
    // addresses channel 1.
    return static_cast<uint8_t>(channel == 0 ? m_nChannel.load() : channel);
}

int CSerialIO_VDCP::ClosePort(int32_t channel)
{
    return Exchange(vdcp::kClosePort, vdcp::Data().Byte(ChannelByte(channel)), kPortTries);
}

int CSerialIO_VDCP::SelectPort(int32_t channel)
{
    return Exchange(vdcp::kSelectPort, vdcp::Data().Byte(ChannelByte(channel)), kPortTries);
}

int CSerialIO_VDCP::OpenPort(int32_t channel, int32_t mode, int32_t *answer)
{
    vdcp::Reply reply;
    const vdcp::Data data =
        vdcp::Data().Byte(ChannelByte(channel)).Byte(static_cast<uint8_t>(mode));
    const int ok = Exchange(vdcp::kOpenPort, data, kPortTries, &reply);
    // A device that only acknowledges grants the port without an answer byte.
    if (answer) *answer = ok && reply.HasData(1) ? reply.Data()[0] : 0;
    return ok;
}
