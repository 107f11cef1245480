#include "devext/device/CSerialIO.h"

#include "KestLib20/CResAccess.h"
#include "devext/device/CSerialDevA.h"
#include "devext/device/CSerialIOHeld.h"
#include "platform/TimeSource.h"

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

IMPLEMENT_KEST_CLASS(CSerialIO, CClassA)

namespace {

// Every protocol object, for the lookups. Never destroyed: protocol objects of other modules
// may retire during the process's exit.
CSerialHeldList &Protocols()
{
    static auto *list = new CSerialHeldList;
    return *list;
}

// The value of a 16-bit setting field read as an integer: the field keeps its value when the
// key is missing or its number does not fit.
void ReadField(CResAccess &setting, const char *key, uint16_t &field)
{
    const int32_t value = setting[key].GetAsInteger(field);
    if (value >= 0 && value <= std::numeric_limits<uint16_t>::max())
        field = static_cast<uint16_t>(value);
}

// What is left at tick `now` of the quiet `packed` (CSerialIO::m_quiet).
uint32_t QuietLeftAt(uint64_t packed, uint32_t now)
{
    const uint32_t from = static_cast<uint32_t>(packed >> 32);
    const uint32_t length = static_cast<uint32_t>(packed);
    const uint32_t elapsed = now - from; // wraps with the tick count
    return elapsed < length ? length - elapsed : 0;
}

} // namespace

CSerialIO::CSerialIO()
{
    Protocols().Add(this);
}

CSerialIO::~CSerialIO()
{
    // Nothing for an object CRetiring retired: one whose construction threw never became one,
    // and is unlisted here.
    Retire();
    DevClose();
}

void CSerialIO::Retire()
{
    Protocols().Withdraw(this, [this] {
        {
            std::lock_guard<CDataLock> lk(m_PortLock);
            m_bRetired = true;
        }
        DevClose();
    });
}

template <class Operation> auto CSerialIO::Forward(Operation operation)
{
    using Result = decltype(operation(*m_pPort));
    std::lock_guard<CDataLock> lk(m_PortLock);
    if (!m_pPort) return Result{};
    try {
        return operation(*m_pPort);
    } catch (...) {
        return Result{};
    }
}

int CSerialIO::DevWrite(const char *data, int length)
{
    return Forward([&](CSerialDevA &port) { return port.DevWrite(data, length); });
}

int CSerialIO::DevRead(char *buffer, int &length)
{
    return Forward([&](CSerialDevA &port) { return port.DevRead(buffer, length); });
}

int CSerialIO::DevFlush(int mode)
{
    return Forward([&](CSerialDevA &port) { return port.DevFlush(mode); });
}

int CSerialIO::DevIsOpen()
{
    return Forward([](CSerialDevA &port) { return port.DevIsOpen(); });
}

int CSerialIO::DevBreak(int time)
{
    return Forward([&](CSerialDevA &port) { return port.DevBreak(time); });
}

int CSerialIO::DevBreakWH()
{
    return Forward([](CSerialDevA &port) { return port.DevBreakWH(); });
}

int CSerialIO::OnRecvData(int, pointer_t &)
{
    return 0;
}

int CSerialIO::Receive(int port, pointer_t &data, uint64_t place)
{
    const size_t length = data.data && data.length > 0 ? static_cast<size_t>(data.length) : 0;
    if (length == 0) return OnRecvData(port, data);
    const CReplyRule::BlockPlace where =
        WithBuffer([&](CBuffer &) { return m_Rule.Place(&place, length); });
    // What belongs to the exchange before the frame on the line goes on its own, first.
    if (where.early > 0) {
        pointer_t head{data.data, static_cast<int32_t>(where.early)};
        const int handled = OnRecvData(port, head);
        if (where.early == length) return handled;
    }
    WithBuffer([&](CBuffer &buffer) {
        if (where.begins) buffer.RemoveAll();
        m_Rule.Count();
    });
    pointer_t rest{static_cast<const uint8_t *>(data.data) + where.early,
                   static_cast<int32_t>(length - where.early)};
    return OnRecvData(port, rest);
}

CSerialIO::ReplyTest CSerialIO::ReadingTest()
{
    return [this] {
        return Received([this] { return m_Rule.ReadingOf(false).value_or(ReplyCheck::Retry); });
    };
}

uint64_t CSerialIO::ReceivedMark()
{
    return Forward([](CSerialDevA &port) { return port.ReceivedCount(); });
}

void CSerialIO::QuietFor(uint32_t ms)
{
    uint64_t quiet = m_quiet.load();
    for (;;) {
        const uint32_t now = plat::GetTickCount();
        if (QuietLeftAt(quiet, now) >= ms) return;
        if (m_quiet.compare_exchange_weak(quiet, static_cast<uint64_t>(now) << 32 | ms)) return;
    }
}

uint32_t CSerialIO::QuietLeftMs() const
{
    return QuietLeftAt(m_quiet.load(), plat::GetTickCount());
}

uint32_t CSerialIO::TurnaroundWait()
{
    return Forward([](CSerialDevA &port) { return port.TurnaroundWait(); });
}

CSerialIO::LineTaken CSerialIO::TakeLine(const plat::Waitable *stop, uint32_t boundMs)
{
    const auto stopped = [stop] { return stop && stop->Wait(0) == plat::WAIT_OBJECT_0; };
    // The system's lock waits for its owner however long it holds it, and a holder's
    // exchange is bounded only by its own tries: so the wait looks again every few
    // milliseconds, and gives up at the stop or at the bound on the time source.
    constexpr auto kLookAgain = std::chrono::milliseconds(5);
    const uint32_t started = plat::GetTickCount();
    while (!m_RequestLock.TryLock()) {
        if (stopped()) return LineTaken::Stopped;
        if (plat::TickElapsed(started) >= boundMs) return LineTaken::Bound;
        std::this_thread::sleep_for(kLookAgain);
    }
    if (!stopped()) return LineTaken::Yes;
    m_RequestLock.Unlock();
    return LineTaken::Stopped;
}

int CSerialIO::DevOpen()
{
    if (DevIsOpen()) return 1;
    // A port object that closed itself (a virtual port whose emulator went) is let go first.
    ReleasePort();
    std::lock_guard<CDataLock> lk(m_PortLock);
    if (m_bRetired) return 0;
    // Another thread opened it meanwhile.
    if (m_pPort) return 1;
    try {
        m_pPort = CSerialDevA::OpenSerialPort(m_Setting, m_pPortRtc);
    } catch (...) {
        m_pPort = nullptr;
    }
    if (!m_pPort) return 0;
    m_pPort->SetReceiver(
        [this](int port, pointer_t &data, uint64_t place) { return Receive(port, data, place); });
    return 1;
}

int CSerialIO::DevClose()
{
    ReleasePort();
    return 1;
}

void CSerialIO::ReleasePort()
{
    CSerialDevA *port;
    {
        std::lock_guard<CDataLock> lk(m_PortLock);
        port = std::exchange(m_pPort, nullptr);
    }
    if (!port) return;
    // Writes wait for the port lock and then find no port. The close itself runs outside the
    // lock: it waits for the port's delivering thread, which may be inside OnRecvData
    // writing, and so waiting for the port lock.
    port->SetReceiver(nullptr);
    try {
        port->DevClose();
    } catch (...) {
        // Released all the same.
    }
    port->Suicide();
    Received([this] { m_Rule.NewPort(); });
    m_hReplyEvent.Set();
}

void CSerialIO::SetConfig(const char *path)
{
    std::lock_guard<CDataLock> lk(m_PortLock);
    if (m_pPort) return;
    CResAccess setting(path ? path : GetSettingInfo());
    ReadField(setting, "COM", m_Setting.nPort);
    ReadField(setting, "COM_Baud", m_Setting.nBaud);
    const CString parity = setting["Parity"].GetAsString();
    if (parity.IsEmpty()) return;
    static constexpr char kLetters[] = "NOEMS";
    for (uint16_t code = 0; code < sizeof kLetters - 1; ++code)
        if (parity[0] == kLetters[code]) m_Setting.nParity = code;
}

void CSerialIO::SetLine(const Line &line)
{
    std::lock_guard<CDataLock> lk(m_PortLock);
    m_Setting.nPort = line.port;
    m_Setting.nBaud = line.baud;
    m_Setting.nDataBits = line.dataBits;
    m_Setting.nParity = line.parity;
    m_Setting.nStopBits = line.stopBits;
    m_Setting.nReserved = 0;
    m_Setting.nTurnaroundGap = line.turnaroundGap;
    m_pPortRtc = line.portClass;
    m_nPauseAfterSend = line.pauseAfterSend;
}

CSerialIO::Line CSerialIO::GetLine() const
{
    std::lock_guard<CDataLock> lk(m_PortLock);
    return {.port = m_Setting.nPort,
            .baud = m_Setting.nBaud,
            .dataBits = m_Setting.nDataBits,
            .parity = m_Setting.nParity,
            .stopBits = m_Setting.nStopBits,
            .turnaroundGap = m_Setting.nTurnaroundGap,
            .portClass = m_pPortRtc,
            .pauseAfterSend = m_nPauseAfterSend.load()};
}

int CSerialIO::SetPortNumber(int32_t port)
{
    if (port < 0 || port > std::numeric_limits<uint16_t>::max()) return 0;
    std::lock_guard<CDataLock> lk(m_PortLock);
    m_Setting.nPort = static_cast<uint16_t>(port);
    return 1;
}

int CSerialIO::ReadPortKey(const char *path, const char *key)
{
    CResAccess setting(path);
    return ReadPortKey(setting[key]);
}

int CSerialIO::ReadPortKey(IStringAccess &&key)
{
    const int32_t none = -1;
    const int32_t port = key.GetAsInteger(none);
    return port == none ? 0 : SetPortNumber(port);
}

COM_SETTING CSerialIO::GetSetting() const
{
    std::lock_guard<CDataLock> lk(m_PortLock);
    return m_Setting;
}

int CSerialIO::Request(const char *frame, int length, int tries, uint32_t replyMs, uint32_t pauseMs,
                       const TryHooks &hooks, RequestResult *result)
{
    std::lock_guard<CDataLock> request(m_RequestLock);
    const bool listening = !frame || length < 1;
    // What holds a try before it is armed: the first try's frame waits out the line's quiet
    // and the reply of a frame abandoned before, which would answer it as well as its own.
    static constexpr Hold kFirst[] = {Hold::Quiet, Hold::Abandoned};
    static constexpr Hold kNext[] = {Hold::Pause};
    static constexpr Hold kPlaced[] = {Hold::Turnaround};
    RequestResult ended;
    // The frame on the line: its number, and whether and when it went out.
    uint64_t exchange = 0;
    bool sent = false;
    uint32_t sentTick = 0;
    const int answered = [&] {
        // A reply asked to keep waiting (or the request only listens): the tries left only
        // wait.
        bool waitingOn = false;
        for (int attempt = 0; attempt < tries; ++attempt) {
            // A stop set before the request writes nothing.
            const std::span<const Hold> holds = attempt > 0 ? kNext
                                                : listening ? std::span<const Hold>()
                                                            : kFirst;
            if (!WaitOut(holds, hooks.stop, pauseMs)) {
                ended.end = RequestEnd::Closed;
                return 0;
            }
            ended.tries = attempt + 1;
            if (!waitingOn) {
                m_hReplyEvent.Reset();
                if (!listening) DevFlush(2);
                {
                    std::lock_guard<CDataLock> lk(m_RecvLock);
                    m_Buffer.RemoveAll();
                    if (hooks.arm) hooks.arm();
                }
                waitingOn = listening;
                // The line's turnaround gap comes before the point the frame is placed at:
                // what arrives during it came before the frame.
                if (!listening && !WaitOut(kPlaced, hooks.stop)) {
                    ended.end = RequestEnd::Closed;
                    return 0;
                }
                // Bytes already received answer an earlier frame, however late the port hands
                // them on (a receive thread that read them before the flush): the ACK of one
                // command is the ACK of any, so only their place tells.
                const uint64_t place = ReceivedMark();
                exchange = Received([&] { return m_Rule.Mark(place); });
                sent = false;
                if (!listening) {
                    // A line that does not take the frame will not take it 50 ms later either.
                    if (!DevWrite(frame, length)) {
                        ended.end = RequestEnd::WriteFailed;
                        return 0;
                    }
                    sent = ended.written = true;
                    sentTick = plat::GetTickCount();
                }
            }
            if (const std::optional<RequestEnd> end =
                    AwaitReply(exchange, replyMs, hooks, waitingOn)) {
                ended.end = *end;
                return end == RequestEnd::Accepted ? 1 : 0;
            }
        }
        return 0;
    }();
    // Left without the reply that would have ended it: that reply may still come.
    if (sent && ended.end != RequestEnd::Accepted && ended.end != RequestEnd::Refused)
        Received([&] { m_Rule.Abandon(exchange, sentTick, replyMs); });
    if (ended.written) AfterSend();
    if (hooks.ended) hooks.ended(ended.end);
    if (result) *result = ended;
    return answered;
}

std::optional<CSerialIO::RequestEnd> CSerialIO::AwaitReply(uint64_t exchange, uint32_t replyMs,
                                                           const TryHooks &hooks, bool &waitingOn)
{
    const uint32_t started = plat::GetTickCount();
    for (bool first = true;; first = false) {
        const uint32_t spent = plat::TickElapsed(started);
        if (!first && spent >= replyMs) return std::nullopt;
        const Woken woken =
            WaitFor(&m_hReplyEvent, hooks.stop, replyMs > spent ? replyMs - spent : 0);
        if (woken == Woken::Timeout) return std::nullopt;
        // Woken by the stop or by a close.
        if (woken == Woken::Stopped || !DevIsOpen()) return RequestEnd::Closed;
        // The signal of bytes that belong to an earlier frame: no reply to this one.
        if (!Received([&] { return m_Rule.AnsweredSince(exchange); })) continue;
        const ReplyCheck check = hooks.test ? hooks.test() : ReplyCheck::Accept;
        if (check == ReplyCheck::Accept) return RequestEnd::Accepted;
        if (check == ReplyCheck::Refuse) return RequestEnd::Refused;
        if (check == ReplyCheck::Retry) return std::nullopt;
        waitingOn = true;
    }
}

CSerialIO::Woken CSerialIO::WaitFor(const plat::Waitable *reply, const plat::Waitable *stop,
                                    uint32_t ms)
{
    if (!stop) {
        if (!reply) return plat::Sleep(ms), Woken::Timeout;
        return reply->Wait(ms) == plat::WAIT_OBJECT_0 ? Woken::Reply : Woken::Timeout;
    }
    if (!reply) return stop->Wait(ms) == plat::WAIT_OBJECT_0 ? Woken::Stopped : Woken::Timeout;
    const uint32_t woken = plat::WaitForAny({reply, stop}, ms);
    return woken == plat::WAIT_OBJECT_0       ? Woken::Reply
           : woken == plat::WAIT_OBJECT_0 + 1 ? Woken::Stopped
                                              : Woken::Timeout;
}

bool CSerialIO::WaitOut(std::span<const Hold> holds, const plat::Waitable *stop, uint32_t pauseMs)
{
    if (stop && stop->Wait(0) == plat::WAIT_OBJECT_0) return false;
    for (const Hold hold : holds) {
        // A pause and the turnaround gap are waited whole, once; the quiet may grow and an
        // abandoned frame's window end with its reply, so they are read again after each wait.
        uint32_t once = hold == Hold::Pause        ? pauseMs
                        : hold == Hold::Turnaround ? TurnaroundWait()
                                                   : 0;
        const auto left = [&]() -> uint32_t {
            switch (hold) {
            case Hold::Quiet:
                return QuietLeftMs();
            case Hold::Abandoned:
                return Received(
                    [this] { return m_Rule.AbandonedWindowLeft(plat::GetTickCount()); });
            default:
                return std::exchange(once, 0);
            }
        };
        const plat::Waitable *wakes = hold == Hold::Abandoned ? &m_hReplyEvent : nullptr;
        while (const uint32_t ms = left())
            if (WaitFor(wakes, stop, ms) == Woken::Stopped) return false;
    }
    return true;
}

bool CSerialIO::WaitOutQuiet(const plat::Waitable *stop)
{
    static constexpr Hold kQuiet[] = {Hold::Quiet};
    return WaitOut(kQuiet, stop);
}

void CSerialIO::AfterSend()
{
    if (const uint16_t ms = m_nPauseAfterSend.load()) QuietFor(ms);
}

int CSerialIO::WriteFrame(const char *frame, int length, const plat::Waitable *stop,
                          const std::function<void()> &arm)
{
    if (!frame || length < 1 || !WaitOutQuiet(stop)) return 0;
    return Alone([&] {
        if (!WaitOutQuiet(stop)) return 0;
        if (arm) Received(arm);
        if (DevWrite(frame, length) <= 0) return 0;
        AfterSend();
        return 1;
    });
}

std::shared_ptr<CSerialIO>
CSerialIO::OpenOrShare(const std::function<ShareVerdict(CSerialIO &holder)> &judge,
                       const std::function<bool()> &openDue)
{
    const auto own = [this] { return CSerialHeldList::As<CSerialIO>(Protocols().Hold(this)); };
    if (DevIsOpen()) return own();
    if (auto holder = GetByActivePort(GetSetting().nPort); holder && holder.get() != this) {
        switch (judge(*holder)) {
        case ShareVerdict::Share:
            return holder;
        case ShareVerdict::Refuse:
            return nullptr;
        case ShareVerdict::OpenOwn:
            break;
        }
    }
    if (openDue && !openDue()) return nullptr;
    return DevOpen() ? own() : nullptr;
}

std::shared_ptr<CSerialIO> CSerialIO::GetByActivePort(int port)
{
    return CSerialHeldList::As<CSerialIO>(Protocols().Find(
        [port](void *object) {
            // Not virtual: a protocol under destruction is looked at by its base alone.
            auto *candidate = static_cast<CSerialIO *>(object);
            return candidate->GetSetting().nPort == port && candidate->CSerialIO::DevIsOpen();
        },
        true));
}
