/*
 * Controls an M2100 switcher over an M422-class serial line at 38400 baud. Each set or query
 * becomes a packet built by the m2100 helpers and goes through Send. Send either writes it
 * outright or runs it as a request whose start lambda resets the receive state. Read then judges
 * the decoded events against that state and both merges reply items into the kept switcher state.
 * Record stores the last result and its time, which Check uses to answer from cache for 3000 ms.
 * CM2100Pool and CM2100Link share one control object per port among devices through a use count.
 */
#include "drivers/switchers/production/CM2100Control.h"

#include "Kest20/KestLog.h"
#include "devext/device/CSerial_M422.h"
#include "devext/device/tagDevStatus.h"
#include "drivers/model/DeviceCalls.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <exception>

namespace {

constexpr const char *kLog = "LOG_DEV_M2100";
constexpr const char *kFatalLog = "LOG_DEC_M2100";

uint8_t Byte(int value)
{
    // Keeps the low 8 bits: 0x1234 gives 0x34, and Byte(0x1234 >> 8) gives 0x12.
    return static_cast<uint8_t>(value & 0xFF);
}

} // namespace

CM2100Control::CM2100Control(uint16_t port)
    : CAnsweringSwitchIO({.port = port, .baud = 38400, .portClass = CSerial_M422::GetClassID()},
                         {.answeredTries = 1, .replyMs = kReplyMs, .pauseMs = 0})
{
}

void CM2100Control::Record(int result)
{
    m_nLastResult = result;
    m_dwLastTime = plat::GetTickCount();
}

int CM2100Control::Close()
{
    DevClose();
    // Because Check answers from the last result for 3000 ms, for that long it reports 0 without
    // reopening.
    Record(0);
    return 1;
}

int CM2100Control::Open()
{
    return DevOpen();
}

int CM2100Control::Check()
{
    // A result recorded 1000 ms ago is returned as is, without touching the line.
    if (plat::TickElapsed(m_dwLastTime) < kCheckIntervalMs) return m_nLastResult;
    Open();
    int status = 0;
    // The status value is thrown away; only whether the query was answered matters.
    const int answered = QueryStatus(status);
    Record(answered);
    return answered;
}

int CM2100Control::Send(const m2100::Bytes &packet, bool awaitReply, m2100::Items *items,
                        uint8_t asked)
{
    if (packet.empty()) return 0;
    // Overlapping callers are only logged, not held back here.
    if (m_nBusy > 0) glReportDbg(kLog, "warning;Wait for execute");
    ++m_nBusy;
    int result = 0;
    try {
        if (awaitReply) {
            const bool query = items != nullptr;
            // The start lambda sets whether a reply packet is awaited and which item it must
            // carry, and clears earlier replies. Read therefore judges this request alone, and the
            // end lambda records 1 only for an accepted request.
            result = Ask(
                packet,
                [this, query, asked] {
                    m_bAwaitPacket = query;
                    m_nAsked = asked;
                    m_reply = {};
                    m_bAcknowledged = false;
                    m_bReplied = false;
                },
                nullptr, [this](RequestEnd end) { Record(end == RequestEnd::Accepted ? 1 : 0); });
            if (result && items) *items = Received([this] { return m_reply; });
        } else {
            // Without awaiting a reply, the result is just that of the write, and the last result
            // is not updated.
            result = WriteFrame(packet);
        }
    } catch (const std::exception &) {
        glReportDbg(kFatalLog, "fatal;M2100执行命令是发生意外错误");
        result = 0;
    }
    --m_nBusy;
    return result;
}

int CM2100Control::Set(const m2100::Bytes &commands)
{
    return Send(m2100::Packet(m2100::Block(m2100::kSet, commands)), m_bWaitForReply, nullptr);
}

int CM2100Control::Query(const m2100::Bytes &commands, m2100::Items &items)
{
    return Send(m2100::Packet(m2100::Block(m2100::kQuery, commands)), true, &items,
                commands.empty() ? 0 : commands.front());
}

int CM2100Control::QueryStatus(int &status)
{
    m2100::Items items;
    if (!Query({0x0D}, items) || !items.status) return 0;
    status = *items.status;
    return 1;
}

int CM2100Control::QuerySource(int bus, int &source)
{
    m2100::Items items;
    // The bus number goes high byte first: bus 0x0102 sends 0x01 and then 0x02.
    if (!Query({0x06, Byte(bus >> 8), Byte(bus)}, items)) return 0;
    // An odd bus is read from the oddBus item and an even bus from the evenBus item: bus 3 reads
    // oddBus.
    const auto &value = bus % 2 ? items.oddBus : items.evenBus;
    if (!value) return 0;
    source = *value;
    return 1;
}

int CM2100Control::QueryKeyMask(int &mask)
{
    m2100::Items items;
    if (!Query({0x0C}, items) || !items.keyMask) return 0;
    mask = *items.keyMask;
    return 1;
}

int CM2100Control::Query0B(int &value)
{
    m2100::Items items;
    if (!Query({0x0B}, items) || !items.value0B) return 0;
    value = *items.value0B;
    return 1;
}

int CM2100Control::SelectSource(int bus, int source, int value)
{
    return Set({0x06, Byte(bus >> 8), Byte(bus), Byte(source), Byte(value)});
}

int CM2100Control::Command01(int value)
{
    return Set({0x01, Byte(value)});
}

int CM2100Control::Command02(int value)
{
    return Set({0x02, Byte(value)});
}

int CM2100Control::SetTransRate(int rate, int value)
{
    // The value goes low byte first: 300 sends 0x2C and then 0x01.
    if (!Set({0x04, Byte(rate), Byte(value), Byte(value >> 8)})) return 0;
    Received([&] {
        // Written under the receive lock, because Read also merges into m_state.
        m_state.transRate = Byte(rate);
        m_state.rateValue = static_cast<uint16_t>(value);
    });
    return 1;
}

int CM2100Control::SetTransType(int type)
{
    if (!Set({0x03, Byte(type)})) return 0;
    Received([&] { m_state.transType = Byte(type); });
    return 1;
}

int CM2100Control::Take()
{
    return Set({0x01, 0x01, 0x02, 0x03});
}

int CM2100Control::SetOneKey(int key, int operation)
{
    return SetKeys({{key, operation}});
}

int CM2100Control::SetKeys(const std::vector<std::pair<int, int>> &keys)
{
    // A mask the switcher did not report is not guessed at.
    int old = 0;
    if (!QueryKeyMask(old)) return 0;
    int mask = old;
    for (const auto &[key, operation] : keys) {
        // Keys outside 1 to 8 are skipped without notice.
        if (key < 1 || key > 8) continue;
        // Key 3 is bit 4: turning it on in mask 0x01 gives 0x05, and turning it off again gives
        // 0x01.
        const int bit = 1 << (key - 1);
        mask = operation ? (mask | bit) : (mask & ~bit);
    }
    glReportDbg(kLog, "reture: nOldKey = %d,nNewKey = %d", old, mask);
    if (mask == old) return 1;
    int result = 0;
    // In continuous mode the mask and the take go in one packet; otherwise they are two packets
    // 100 ms apart. A stop during that pause returns 0 after the mask has already been sent.
    if (m_bContinuous) {
        result = Set({0x01, 0x02, 0x0B, Byte(mask), 0x01, 0x02, 0x02, 0x03});
    } else {
        if (!Set({0x01, 0x02, 0x0B, Byte(mask)})) return 0;
        if (!CCallingUnit::Nap(kKeyPauseMs)) return 0;
        result = Set({0x01, 0x02, 0x02, 0x03});
    }
    // The key mask is stored only when the whole sequence succeeded.
    if (result) Received([&] { m_state.keyMask = Byte(mask); });
    return result;
}

m2100::Items CM2100Control::GetState() const
{
    return Received([this] { return m_state; });
}

std::optional<CSerialIO::ReplyCheck> CM2100Control::Read(const std::vector<m2100::Event> &events)
{
    bool any = false;
    for (const auto &event : events) {
        if (event.kind == m2100::Event::Reply) {
            m_state.Merge(event.items);
            // Every reply packet updates the state. Only during a query, and only when it carries
            // the asked item, does it go on to count toward the current request.
            if (!m_bAwaitPacket || !event.items.Has(m_nAsked)) continue;
        }
        // For a set, any event that gets this far counts. For a query, an acknowledgement does not
        // count, so a late acknowledgement of an earlier set cannot end the query's wait; a
        // refusal or bad packet still does.
        any = any || !m_bAwaitPacket || event.kind != m2100::Event::Acknowledge;
        switch (event.kind) {
        case m2100::Event::Acknowledge:
            m_bAcknowledged = true;
            break;
        case m2100::Event::Refusal:
            m_bAcknowledged = false;
            break;
        case m2100::Event::Reply:
            m_reply.Merge(event.items);
            m_bAcknowledged = true;
            m_bReplied = true;
            break;
        case m2100::Event::BadPacket:
            break;
        }
    }
    // No event bearing on the request: the wait goes on.
    if (!any) return std::nullopt;
    // A query is accepted only once its reply came, and a set once acknowledged; a refusal, or
    // only a bad packet, refuses.
    const bool done = m_bAwaitPacket ? m_bReplied : m_bAcknowledged;
    return done ? ReplyCheck::Accept : ReplyCheck::Refuse;
}

void CM2100Control::ForgetReplies()
{
    m_reply = {};
    m_bAcknowledged = false;
    m_bReplied = false;
}

CM2100Link::~CM2100Link()
{
    Release();
}

int32_t CM2100Link::Open(uint16_t port, bool continuous, bool retCheck)
{
    std::shared_ptr<CM2100Control> control;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // The settings are applied only when the object is taken from the pool. The object is
        // shared per port, so whichever link takes it last sets them for every link on that port.
        if (!m_pControl) {
            m_pControl = CM2100Pool::Get().Acquire(port);
            m_pControl->SetContinuous(continuous);
            m_pControl->SetWaitForReply(retCheck);
        }
        control = m_pControl;
    }
    // An object already connected is neither reopened nor checked.
    if (control->Connected()) return DEVSTATUS_NORMAL;
    control->Open();
    if (!control->IsOpen()) return DEVSTATUS_COM_OPEN_FAILED;
    // A line that opens but whose status query goes unanswered gives DEVSTATUS_RUN_FAILED.
    return control->Check() ? DEVSTATUS_NORMAL : DEVSTATUS_RUN_FAILED;
}

void CM2100Link::Release()
{
    std::shared_ptr<CM2100Control> control;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Moving the object out under the lock makes a second Release find nothing and do nothing;
        // the pool is called outside this lock.
        control = std::move(m_pControl);
    }
    if (control) CM2100Pool::Get().Release(control->GetPort());
}

std::shared_ptr<CM2100Control> CM2100Link::Get()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_pControl;
}

int CM2100Link::Connected()
{
    const std::shared_ptr<CM2100Control> control = Get();
    return control ? control->Connected() : 0;
}

CM2100Pool &CM2100Pool::Get()
{
    static CM2100Pool pool;
    return pool;
}

CM2100Pool::~CM2100Pool()
{
    std::lock_guard<std::mutex> lk(m_lock);
    // Every object still in the pool when it is destroyed gets closed.
    for (auto &entry : m_entries) entry.control->Close();
    m_entries.clear();
}

std::shared_ptr<CM2100Control> CM2100Pool::Acquire(uint16_t port)
{
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto &entry : m_entries) {
        if (entry.control->GetPort() != port) continue;
        ++entry.uses;
        return entry.control;
    }
    // A new port gets a new entry with one use.
    m_entries.push_back({std::make_shared<CRetiring<CM2100Control>>(port), 1});
    return m_entries.back().control;
}

void CM2100Pool::Release(uint16_t port)
{
    std::shared_ptr<CM2100Control> freed;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        const auto found = std::find_if(m_entries.begin(), m_entries.end(), [port](const Entry &e) {
            return e.control->GetPort() == port;
        });
        // An unknown port, or one still in use, leaves the pool as it is.
        if (found == m_entries.end() || --found->uses > 0) return;
        freed = std::move(found->control);
        m_entries.erase(found);
    }
    // No device holds it any more: closed outside the pool's lock, which ends a request still
    // under way; that request's own reference frees it at its end.
    freed->Close();
}

int CM2100Pool::UseCount(uint16_t port) const
{
    std::lock_guard<std::mutex> lk(m_lock);
    for (const auto &entry : m_entries)
        if (entry.control->GetPort() == port) return entry.uses;
    return 0;
}
