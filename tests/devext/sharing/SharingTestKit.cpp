/*
 * Builds the byte blocks the sharing tests send and compare, writes the "Shared" setting text,
 * brings the sharing service up and down, and implements the test protocol and the waiting
 * helpers. ActiveService must run InitInstance, with the settings in place, before ActiveInstance.
 * TestProtocol keeps each received block in two places: in received_ and ports_, guarded by m_ so
 * the test can read them while data arrives, and in the reply buffer, where a trailing ETX
 * completes a reply for Ask. WaitUntil polls in real time, while AdvanceUntil moves the manual
 * clock.
 */
#include "SharingTestKit.h"

#include "platform/TimeSource.h"
#include "tests/Kest20/FakeSettings.h"

#include <chrono>
#include <thread>

namespace sharetest {

namespace {

// Always real time: the loops below keep yielding to other threads even while the manual clock
// stands still.
void RealSleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Le32(uint32_t value)
{
    Bytes bytes(4);
    kestsim::PutLe(bytes, 0, value, 4);
    return bytes;
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes bytes(n);
    // The uint8_t cast wraps, so seed 0 and n 300 give 0..255, then 0..43; tests compare slices of
    // it to see where a block was cut.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

iRtc *NetKind()
{
    return CSerialDevA::GetClassID()->FindByNames("CSerial_Net");
}

std::string SharedList(std::initializer_list<std::pair<int, std::string>> entries)
{
    std::string list;
    for (const auto &[com, server] : entries) {
        if (!list.empty()) list += ",";
        list += "\"<Com='" + std::to_string(com) + "' Server='" + server + "'>\"";
    }
    return "{" + list + "}";
}

ActiveService::ActiveService(const std::string &shared)
{
    {
        // The inner block keeps the fake settings in scope for InitInstance only; an empty
        // `shared` sets nothing at all rather than an empty value.
        FakeSettings settings;
        if (!shared.empty())
            settings.Set(std::string("/etc/tvx/") + CSerialShareServ::kInstanceName, "Shared",
                         shared);
        service.InitInstance(nullptr, nullptr);
    }
    service.ActiveInstance();
}

ActiveService::~ActiveService()
{
    service.DeactiveInstance(0);
}

TestProtocol::TestProtocol(int port)
{
    SetPortNumber(port);
}

int TestProtocol::OnRecvData(int port, pointer_t &data)
{
    const auto *bytes = static_cast<const uint8_t *>(data.data);
    {
        std::lock_guard<std::mutex> lk(m_);
        received_.insert(received_.end(), bytes, bytes + data.length);
        ports_.push_back(port);
    }
    // The reply is signalled only when the last byte of the whole buffer, not just of this block,
    // is ETX, so a reply split over several blocks completes on its final block.
    WithBuffer([&](CBuffer &buffer) {
        buffer.Append(data.data, data.length);
        if (!buffer.IsEmpty() && buffer[buffer.GetSize() - 1] == kEtx) SignalReply();
    });
    return 1;
}

int TestProtocol::Ask(const Bytes &frame, uint32_t replyMs)
{
    return Request(reinterpret_cast<const char *>(frame.data()), static_cast<int>(frame.size()), 1,
                   replyMs, 0);
}

Bytes TestProtocol::Reply()
{
    return WithBuffer([](CBuffer &buffer) {
        return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    });
}

Bytes TestProtocol::Received() const
{
    std::lock_guard<std::mutex> lk(m_);
    return received_;
}

std::vector<int> TestProtocol::Ports() const
{
    std::lock_guard<std::mutex> lk(m_);
    return ports_;
}

bool TestProtocol::WaitForBytes(size_t count, uint32_t ms) const
{
    // Counts bytes over all blocks so far, not those of one block.
    return WaitUntil([&] { return Received().size() >= count; }, ms);
}

Bytes IpAt(const Bytes &datagram, size_t offset)
{
    // Too short gives empty bytes: a 10-byte datagram with offset 8 has no four bytes there.
    return datagram.size() < offset + 4
               ? Bytes()
               : Bytes(datagram.begin() + offset, datagram.begin() + offset + 4);
}

size_t Count(const LogProbe &log, const std::string &text)
{
    size_t count = 0;
    // Only whole, exact matches count.
    for (const std::string &logged : log.Texts()) count += logged == text;
    return count;
}

bool WaitUntil(const std::function<bool()> &done, uint32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // `done` is checked before the deadline, so it is tried at least once even when ms is 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        RealSleep(2);
    }
    return true;
}

bool AdvanceUntil(const std::function<bool()> &done, uint32_t limitMs, uint32_t stepMs)
{
    // `done` is checked before each step. With limit 2000 and step 100, that makes 20 advances and
    // 21 checks, the last after the loop.
    for (uint32_t advanced = 0; advanced < limitMs; advanced += stepMs) {
        if (done()) return true;
        plat::TestClock::Advance(stepMs);
        RealSleep(10);
    }
    return done();
}

} // namespace sharetest
