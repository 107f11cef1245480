/*
 * Implements CSerialVTR, the Sony 9-pin protocol object. Each operation builds one command frame
 * and sends it through Exchange. Read then checks the incoming replies against the expectation
 * Exchange set in m_expect. Each answered or unanswered exchange updates the fail count and the
 * last-exchange tick under m_StateLock. Transport commands, and status readings, set the speed of
 * both position counters. Status, time mode and position readings are cached with a tick, and
 * reused only while younger than their interval.
 */
#include "drivers/sources/vtr/VtrProtocol.h"

#include "Kest20/KestLog.h"
#include "drivers/model/DeviceCalls.h"
#include "platform/TimeSource.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <strings.h>

IMPLEMENT_KEST_CLASS(CSerialVTR, CSerialIO)

namespace {

constexpr double kStopped = 0.0;
constexpr double kPlaySpeed = 1.0;
constexpr double kWindSpeed = 40.0;  // what FAST FWD and REWIND are taken to run at
constexpr double kStatusWind = 42.0; // what the status reports of winding are taken as
constexpr double kShuttleLimit = 30.0;
constexpr int kStatusBytes = 0x09; // STATUS SENSE: bytes 0 to 8
constexpr uint8_t kTimeSenseTimecode = 0x01;
constexpr uint8_t kTimeSenseTimer = 0x04;
// GetTimecode sends up to this many CURRENT TIME SENSE requests when replies are refused or do not
// decode.
constexpr int kReadTries = 10;
// Step makes up to this many attempts to read a position that holds still.
constexpr int kStepPasses = 10;

// Milliseconds since `tick`.
uint32_t Elapsed(uint32_t tick)
{
    // Unsigned subtraction keeps the result right across a tick wraparound: a tick of 0xFFFFFFF0
    // read at 0x10 gives 32 ms.
    return plat::GetTickCount() - tick;
}

bool InRange(int32_t ms, int32_t low, int32_t high)
{
    // Both bounds are excluded: for TEST, 2000 and 60000 are rejected and 2001 is accepted.
    return ms > low && ms < high;
}

} // namespace

CSerialVTR::CSerialVTR()
{
    // Any port kind that opens.
    SetLine({.port = 2, .baud = 38400, .parity = COM_PARITY_ODD, .turnaroundGap = 80});
    // Both no-tape bits are set, so HasTape is false and SetSpeed holds the counters at 0 until a
    // real status reading replaces this record.
    m_Status.Set(0, 0);
    m_Status.Set(0, 5);
    m_Status.Set(1, 5);
}

CSerialVTR::~CSerialVTR()
{
    // The closed event is set before DevClose, so a Pause running in EmergencyPlay wakes up and
    // gives up.
    m_evClosed.Set();
    DevClose();
}

HRESULT CSerialVTR::QueryInterface(const GUID *, void **out)
{
    if (out) *out = nullptr;
    // Hands out no interface for any GUID and returns 1.
    return 1;
}

uint32_t CSerialVTR::AddRef()
{
    return 1;
}

uint32_t CSerialVTR::Release()
{
    // No count is kept: the first Release destroys the object.
    delete this;
    return 1;
}

int32_t CSerialVTR::Close()
{
    // Setting the event ends any Pause in progress before the port goes.
    m_evClosed.Set();
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        m_Timecode.counter.SetSpeed(kStopped);
        m_Timer.counter.SetSpeed(kStopped);
        // IsConnected reads 0 from here until an exchange is answered again.
        m_nFailCount = kNeverConnected;
        // Test now waits a whole test interval before it reopens the port.
        m_dwLastExchange = plat::GetTickCount();
    }
    DevClose();
    return DevIsOpen();
}

int32_t CSerialVTR::Open()
{
    // Re-armed, so Pause sleeps its full time again.
    m_evClosed.Reset();
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        m_Timecode.counter.SetSpeed(kStopped);
        m_Timer.counter.SetSpeed(kStopped);
    }
    return DevOpen();
}

int32_t CSerialVTR::IsOpen()
{
    return DevIsOpen();
}

int32_t CSerialVTR::SetPort(int16_t port)
{
    // The slot carries the 16 bits of the port number.
    return SetPortNumber(static_cast<uint16_t>(port));
}

int32_t CSerialVTR::GetPort()
{
    return GetPortNumber();
}

int32_t CSerialVTR::GetOptions()
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    return m_nOptions;
}

int32_t CSerialVTR::SetOptions(int32_t bits)
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    return m_nOptions |= bits;
}

int32_t CSerialVTR::ClearOptions(int32_t bits)
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    return m_nOptions &= ~bits;
}

int32_t CSerialVTR::IsConnected()
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    return m_nFailCount == 0 ? 1 : 0;
}

int32_t CSerialVTR::GetFailCount()
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    return m_nFailCount;
}

int32_t CSerialVTR::Test()
{
    bool due;
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        // With the default 3000 ms interval and the last exchange 2500 ms ago, nothing is sent and
        // Test only reports IsConnected.
        due = Elapsed(m_dwLastExchange) >= m_nTestInterval;
    }
    if (due) {
        Open();
        tagVTRStatus status;
        // Passing useCache 0 forces a real exchange, and that exchange refreshes the fail count
        // and last-exchange tick that Test reports.
        GetStatus(&status, 0);
    }
    return IsConnected();
}

int32_t CSerialVTR::IsReady(const char *)
{
    tagVTRStatus status;
    GetStatus(&status, 0);
    std::lock_guard<CDataLock> lk(m_StateLock);
    // Not ready after three unanswered exchanges in a row, or with bit 0.0 set; a failed GetStatus
    // sets bit 0.0 itself.
    return m_nFailCount <= 2 && !status.Test(0, 0) ? 1 : 0;
}

int32_t CSerialVTR::SetInterval(const char *name, int32_t ms)
{
    if (!name) return 0;
    std::lock_guard<CDataLock> lk(m_StateLock);
    if (strcasecmp(name, "TEST") == 0) {
        // Returns 0 whether or not the value was taken.
        if (InRange(ms, 2000, 60000)) m_nTestInterval = static_cast<uint32_t>(ms);
        return 0;
    }
    uint32_t *interval = nullptr;
    if (strcasecmp(name, "STATUS") == 0)
        interval = &m_nStatusInterval;
    else if (strcasecmp(name, "TIMEMODE") == 0)
        interval = &m_nTimeModeInterval;
    else if (strcasecmp(name, "TIMECODE") == 0)
        interval = &m_nTimecodeInterval;
    // The other intervals accept 501 to 59999; an unknown name changes nothing.
    if (interval && InRange(ms, 500, 60000)) *interval = static_cast<uint32_t>(ms);
    return 0;
}

// One try: the line's input is flushed, the frame written and the reply awaited up to the
// reply time-out. Any reply to the command shows the VTR is there; only a sound one of the
// expected kind completes the command. An unanswered exchange counts a failure, a failed write
// does not.
CSerialVTR::Answer CSerialVTR::Exchange(int32_t id, const uint8_t *data, int n, tagVTRReply *reply,
                                        const vtr::Expect &expect)
{
    uint8_t frame[vtr::kMaxFrame];
    const int length = vtr::BuildFrame(id, data, n, frame);
    // An id missing from the table, or more than 15 data bytes, sends nothing and leaves the fail
    // count alone.
    if (length == 0) return Answer::None;

    uint32_t timeout;
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        timeout = m_nReplyTimeout;
    }
    // Read judges every reply against m_expect; this hook, given to the request, sets it to this
    // command's expectation.
    const auto arm = [this, &expect] { m_expect = expect; };
    // A call given up while it waits for the line leaves the queue at once and sends nothing.
    const plat::Waitable *stop = CCallingUnit::CurrentStop();
    return AloneUnless(
        stop,
        [&] {
            // A task unit's thread that is to stop sends nothing, and its stop ends the reply
            // wait; an exchange cut short by it tells nothing of the VTR.
            if (CCallingUnit::Stopped()) return Answer::None;
            RequestResult result;
            Request(reinterpret_cast<const char *>(frame), length, 1, timeout, 0,
                    TryHooks(arm, ReadingTest(), {}, stop), &result);
            if (CCallingUnit::Stopped()) return Answer::None;
            const bool writeFailed = result.end == RequestEnd::WriteFailed;
            // A line that hung up closed its port: the VTR is not connected until it is
            // opened again.
            const bool closed = writeFailed && !DevIsOpen();
            const bool answered =
                result.end == RequestEnd::Accepted || result.end == RequestEnd::Refused;
            // m_Reply is fetched through Received because it belongs to the receive side.
            if (answered && reply) *reply = Received([this] { return m_Reply; });

            std::lock_guard<CDataLock> lk(m_StateLock);
            // A hang-up puts the count back to "never connected" even though the failed write is
            // not counted as a failure.
            if (closed) m_nFailCount = kNeverConnected;
            if (writeFailed) return Answer::None;
            m_dwLastExchange = plat::GetTickCount();
            if (!answered) {
                ++m_nFailCount;
                return Answer::None;
            }
            // Any answer, a NAK included, resets the count: Accepted gives Right and Refused gives
            // Wrong.
            m_nFailCount = 0;
            return result.end == RequestEnd::Accepted ? Answer::Right : Answer::Wrong;
        },
        Answer::None);
}

int CSerialVTR::Command(int32_t id, const uint8_t *data, int n)
{
    // A NAK or any other refused answer gives 0.
    return Exchange(id, data, n) == Answer::Right ? 1 : 0;
}

std::optional<CSerialIO::ReplyCheck> CSerialVTR::Read(const std::vector<vtr::ReplyEvent> &replies)
{
    std::optional<ReplyCheck> reading;
    // A late STATUS data reply arriving while TIME data is awaited is skipped; a sound TIME reply
    // after it accepts. When every event is skipped, nullopt keeps the exchange waiting.
    for (const vtr::ReplyEvent &event : replies) {
        const bool sound = event.kind == vtr::ReplyEvent::Kind::Done;
        // The late answer of another sense.
        if (sound && !vtr::NamesNone(event.reply) && !vtr::Names(event.reply, m_expect)) continue;
        m_Reply = event.reply;
        reading =
            sound && vtr::Answers(event.reply, m_expect) ? ReplyCheck::Accept : ReplyCheck::Refuse;
    }
    return reading;
}

void CSerialVTR::SetSpeed(double speed)
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    // Only a non-zero speed is forced to 0. After ForgetStatus the all-zero record counts as
    // having a tape.
    if ((speed >= 1e-14 || speed <= -1e-14) && !m_Status.HasTape()) speed = kStopped;
    for (TimedCounter *c : {&m_Timecode, &m_Timer}) {
        c->counter.SetSpeed(speed);
        // The next GetTimecode asks the VTR instead of using the estimate.
        c->read = false;
    }
}

int CSerialVTR::Transport(int32_t id, double speed, const uint8_t *data, int n)
{
    // Counters change only after the VTR acknowledges.
    if (!Command(id, data, n)) return 0;
    SetSpeed(speed);
    return 1;
}

bool CSerialVTR::Pause(uint32_t ms)
{
    // True only when the full time passed without the closed event being set.
    return m_evClosed.Wait(ms) != plat::WAIT_OBJECT_0;
}

void CSerialVTR::EmergencyPlay()
{
    uint8_t frame[vtr::kMaxFrame];
    const int length = vtr::BuildFrame(vtr::kPlay, nullptr, 0, frame);
    // The line is closed and reopened before PLAY is written. Neither write awaits a reply, and
    // the counters keep their speed.
    DevClose();
    // A unit's thread that is to stop leaves the line closed.
    if (!Pause(200) || CCallingUnit::Stopped()) return;
    DevOpen();
    if (!Pause(200) || CCallingUnit::Stopped()) return;
    DevWrite(reinterpret_cast<const char *>(frame), length);
    if (!Pause(1000) || CCallingUnit::Stopped()) return;
    DevFlush(2);
    DevWrite(reinterpret_cast<const char *>(frame), length);
    glReportDbg("LOG_BETACAM", "Emg play");
}

int32_t CSerialVTR::Play()
{
    switch (Exchange(vtr::kPlay, nullptr, 0)) {
    case Answer::Right:
        // The counters run at play speed only once the VTR has acknowledged PLAY.
        SetSpeed(kPlaySpeed);
        return 1;
    case Answer::Wrong:
        // The VTR heard PLAY and refused it (no tape, local mode): a reopened line and more
        // PLAYs would only be refused too.
        return 0;
    case Answer::None:
        // A unit's thread that is to stop sends nothing more.
        if (!CCallingUnit::Stopped()) EmergencyPlay();
        return 0;
    }
    return 0;
}

int32_t CSerialVTR::Stop()
{
    return Transport(vtr::kStop, kStopped);
}

int32_t CSerialVTR::Eject()
{
    if (!Transport(vtr::kEject, kStopped)) return 0;
    // The tape is on its way out: a cached "tape in" would outlive it.
    ForgetStatus();
    return 1;
}

void CSerialVTR::ForgetStatus()
{
    std::lock_guard<CDataLock> lk(m_StateLock);
    m_bStatusRead = false;
    // Nothing is known of the tape until the next reading: an old "no tape" no longer holds
    // the counters still.
    m_Status = tagVTRStatus{};
}

int32_t CSerialVTR::Record()
{
    return Transport(vtr::kRecord, kPlaySpeed);
}

int32_t CSerialVTR::FastForward()
{
    return Transport(vtr::kFastForward, kWindSpeed);
}

int32_t CSerialVTR::Rewind()
{
    return Transport(vtr::kRewind, -kWindSpeed);
}

int32_t CSerialVTR::Step(int32_t frames)
{
    if (!Stop()) return 0;
    // Two readings must match, then a third must match them. Readings of 100 then 101 start a new
    // pass; 100, 100 and 100 cue 100 + frames.
    for (int pass = 0; pass < kStepPasses; ++pass) {
        int32_t first = 0, second = 0, third = 0;
        GetTimecode(0, &first, 0);
        GetTimecode(0, &second, 0);
        if (first != second) continue;
        GetTimecode(0, &third, 0);
        if (third == second) return CueUpWithData(third + frames);
    }
    return 0;
}

int32_t CSerialVTR::Shuttle(double speed)
{
    // Beyond ±30 the wind commands are sent, so the counters take ±40 rather than the speed asked.
    // A speed of 0 sends SHUTTLE REVERSE with data 0.
    if (speed > kShuttleLimit) return FastForward();
    if (speed < -kShuttleLimit) return Rewind();
    const uint8_t data = vtr::ShuttleSpeedByte(speed);
    if (!Command(speed > 0 ? vtr::kShuttleForward : vtr::kShuttleReverse, &data, 1)) return 0;
    std::lock_guard<CDataLock> lk(m_StateLock);
    // Unlike SetSpeed, this sets the counters without the no-tape check and keeps their read
    // flags.
    m_Timecode.counter.SetSpeed(speed);
    m_Timer.counter.SetSpeed(speed);
    return 1;
}

int32_t CSerialVTR::StandbyOff()
{
    return Command(vtr::kStandbyOff);
}

int32_t CSerialVTR::StandbyOn()
{
    return Command(vtr::kStandbyOn);
}

int32_t CSerialVTR::CueUpWithData(int32_t frames)
{
    uint8_t data[4];
    // The cue point is wrapped into one day, so a negative Step target cues near the end of the
    // day.
    vtr::EncodeCuePoint(frames, data);
    return Command(vtr::kCueUpWithData, data, 4);
}

int32_t CSerialVTR::CueAndWait(int32_t, int32_t, int32_t)
{
    return 1;
}

int32_t CSerialVTR::SetTimeMode(int32_t mode)
{
    // Any mode other than the timer selects time code.
    const uint8_t data = mode == kTimeModeTimer ? 1 : 0;
    if (!Command(vtr::kTimerModeSelect, &data, 1)) return 0;
    std::lock_guard<CDataLock> lk(m_StateLock);
    m_nTimeMode = mode;
    m_dwTimeModeTick = plat::GetTickCount();
    // GetTimeMode trusts this setting until the time-mode interval passes.
    m_bTimeModeRead = true;
    return 1;
}

int32_t CSerialVTR::GetTimeMode()
{
    bool ask;
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        // Without the option bit, no query is sent: the default timer mode, or the last mode set,
        // is returned.
        ask = (m_nOptions & kOptionTimerModeSense) &&
              (!m_bTimeModeRead || Elapsed(m_dwTimeModeTick) >= m_nTimeModeInterval);
    }
    tagVTRReply reply;
    const bool answered = ask && Exchange(vtr::kTimerModeSense, nullptr, 0, &reply,
                                          vtr::kTimeModeData) == Answer::Right;
    std::lock_guard<CDataLock> lk(m_StateLock);
    if (answered) {
        // A data byte of 0 means time code, and any other value means the timer.
        m_nTimeMode = reply.data[0] == 0 ? kTimeModeTimecode : kTimeModeTimer;
        m_dwTimeModeTick = plat::GetTickCount();
        m_bTimeModeRead = true;
    }
    // On failure the last known mode is returned.
    return m_nTimeMode;
}

int32_t CSerialVTR::ResetTimer()
{
    if (!Command(vtr::kTimer1Reset)) return 0;
    std::lock_guard<CDataLock> lk(m_StateLock);
    m_Timer.counter.SetPosition(0);
    return 1;
}

int32_t CSerialVTR::GetDeviceType(int32_t *type, char *name, int32_t len)
{
    // Outputs are cleared first, so a failure leaves 0 and an empty name.
    if (type) *type = 0;
    if (name && len > 0) name[0] = 0;
    tagVTRReply reply;
    if (Exchange(vtr::kDeviceTypeRequest, nullptr, 0, &reply, vtr::kDeviceType) != Answer::Right)
        return 0;
    // Data 0x2A, 0x05 gives 0x20 × 256 + 5 = 0x2005; the low nibble of the first byte is dropped.
    const int32_t model = (reply.data[0] & 0xF0) * 256 + reply.data[1];
    if (type) *type = model;
    if (name && len > 0) {
        std::strncpy(name, vtr::DeviceTypeName(model), static_cast<size_t>(len));
        // strncpy leaves the name unterminated when it fills `len`, so the last byte is forced to
        // 0, truncating to len - 1 characters.
        name[len - 1] = 0;
    }
    return 1;
}

int32_t CSerialVTR::GetStatus(tagVTRStatus *out, int32_t useCache)
{
    tagVTRStatus status;
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        // The cache serves only when asked, already read, and younger than the status interval.
        if (useCache && m_bStatusRead && Elapsed(m_dwStatusTick) < m_nStatusInterval) {
            if (out) *out = m_Status;
            return 1;
        }
    }
    const uint8_t data = kStatusBytes;
    tagVTRReply reply;
    if (Exchange(vtr::kStatusSense, &data, 1, &reply, vtr::kStatusData) != Answer::Right) {
        // On failure the caller sees both no-tape bits, while m_Status and the counters stay as
        // they were.
        status.Set(0, 0);
        status.Set(0, 5);
        if (out) *out = status;
        return 0;
    }
    status.Load(reply.data);
    std::optional<double> speed;
    // Later checks override earlier ones: bits 1.0 and 1.2 together give 42. With none of these
    // bits set, the speed is left unchanged.
    if (status.Test(4, 0) || status.Test(1, 5) || status.Test(2, 1) || status.Test(0, 5))
        speed = kStopped;
    if (status.Test(1, 0)) speed = kPlaySpeed;
    if (status.Test(1, 2)) speed = kStatusWind;
    if (status.Test(1, 3)) speed = -kStatusWind;
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        // Stored before SetSpeed, so its no-tape check sees this reading.
        m_Status = status;
        m_dwStatusTick = plat::GetTickCount();
        m_bStatusRead = true;
    }
    if (speed) SetSpeed(*speed);
    if (out) *out = status;
    return 1;
}

int32_t CSerialVTR::GetTimecode(int32_t kind, int32_t *frames, int32_t useCache)
{
    // Kind 0 asks GetTimeMode, which may itself exchange with the VTR.
    if (kind == 0) kind = GetTimeMode();
    TimedCounter &c = kind == kTimeModeTimecode ? m_Timecode : m_Timer;
    const uint8_t which = kind == kTimeModeTimecode ? kTimeSenseTimecode : kTimeSenseTimer;
    {
        std::lock_guard<CDataLock> lk(m_StateLock);
        // The cache returns the counter's estimate, which moves with the last speed.
        if (useCache && c.read && Elapsed(c.tick) < m_nTimecodeInterval) {
            if (frames) *frames = c.counter.GetTimecode();
            return 1;
        }
    }
    for (int tries = 0; tries < kReadTries; ++tries) {
        tagVTRReply reply;
        const Answer answer = Exchange(vtr::kCurrentTimeSense, &which, 1, &reply, vtr::kTimeData);
        // An unanswered exchange ends at once with the estimate and 0, without retrying.
        if (answer == Answer::None) {
            std::lock_guard<CDataLock> lk(m_StateLock);
            if (frames) *frames = c.counter.GetTimecode();
            return 0;
        }
        int32_t reading = 0;
        // A NAK or out-of-range fields lead to another try. After ten, 0 is returned and `frames`
        // is left unset.
        if (answer == Answer::Wrong || !vtr::DecodeTimecode(reply.data, reading)) continue;
        std::lock_guard<CDataLock> lk(m_StateLock);
        if (frames) *frames = reading;
        // The counter holds counter units: the frame count times kUnitsPerFrame.
        c.counter.SetPosition(static_cast<int64_t>(reading) * CPlayCounter::kUnitsPerFrame);
        c.tick = plat::GetTickCount();
        c.read = true;
        return 1;
    }
    return 0;
}
