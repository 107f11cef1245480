/*
 * Builds and watches serial traffic for tests. CFrameProtocol takes each block the line delivers
 * in OnRecvData and keeps it in a reply buffer trimmed to the STX, signalling a reply once an ETX
 * follows. It also records the raw bytes, block sizes and ports under its own mutex for later
 * inspection. CAnsweringFrames settles a request from the first character of the last payload
 * read, and HeldDelivery stalls the first delivered block until it is released. The remaining
 * helpers inspect or fill a pty, measure CPU time and poll through WaitUntil every 2 ms.
 */
#include "tests/serial/SerialTestKit.h"

#include "devext/device/CSerial_M422.h"
#include "devext/device/CSerial_RS232.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <iterator>

namespace serialtest {

long MsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// An empty payload gives the two-byte frame STX ETX.
Bytes Frame(const std::string &payload)
{
    Bytes frame{kStx};
    std::copy(payload.begin(), payload.end(), std::back_inserter(frame));
    frame.push_back(kEtx);
    return frame;
}

// Byte i is seed + i modulo 256: seed 250 with n 8 gives 250 to 255, then 0 and 1.
Bytes Sequence(size_t n, uint8_t seed)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

CFrameProtocol::CFrameProtocol(int port, iRtc *kind)
{
    SetPortKind(kind);
    SetPortNumber(port);
}

// Reads the current line settings and replaces only the port class, keeping port, baud and the
// other fields.
void CFrameProtocol::SetPortKind(iRtc *kind)
{
    Line line = GetLine();
    line.portClass = kind;
    CSerialIO::SetLine(line);
}

// Keeps the port class already set instead of taking one from the setting.
void CFrameProtocol::SetLine(const COM_SETTING &setting)
{
    CSerialIO::SetLine({setting.nPort, setting.nBaud, setting.nDataBits, setting.nParity,
                        setting.nStopBits, setting.nTurnaroundGap, GetLine().portClass});
}

int CFrameProtocol::OnRecvData(int port, pointer_t &data)
{
    const auto *bytes = static_cast<const uint8_t *>(data.data);
    // The block is copied first, so the recording and onBlock both see the bytes exactly as
    // delivered.
    const Bytes block(bytes, bytes + data.length);
    WithBuffer([&](CBuffer &buffer) {
        buffer.Append(data.data, data.length);
        // Leading bytes up to the STX are trimmed; a reply is signalled only when an ETX lies
        // beyond the buffer's first byte.
        buffer.DeleteUntil(&kStx, 1);
        if (buffer.GetSize() > 0 && buffer.Find(kEtx) > 0) SignalReply();
    });
    {
        std::lock_guard<std::mutex> lk(m_);
        received_.insert(received_.end(), block.begin(), block.end());
        blocks_.push_back(data.length);
        ports_.push_back(port);
    }
    // The hook runs after both locks are released, so a hook that blocks here leaves Reply and
    // Received usable from other threads.
    if (onBlock) onBlock(block);
    return 1;
}

int CFrameProtocol::Ask(const Bytes &frame, int tries, uint32_t replyMs, const ReplyTest &test)
{
    return Request(reinterpret_cast<const char *>(frame.data()), static_cast<int>(frame.size()),
                   tries, replyMs, 50, test);
}

Bytes CFrameProtocol::Reply()
{
    return WithBuffer([](CBuffer &buffer) { return Bytes(buffer.begin(), buffer.end()); });
}

int32_t CFrameProtocol::ReplyAppends()
{
    return WithBuffer([](CBuffer &buffer) { return buffer.GetAppendCount(); });
}

Bytes CFrameProtocol::Received() const
{
    std::lock_guard<std::mutex> lk(m_);
    return received_;
}

std::vector<int> CFrameProtocol::Blocks() const
{
    std::lock_guard<std::mutex> lk(m_);
    return blocks_;
}

std::vector<int> CFrameProtocol::Ports() const
{
    std::lock_guard<std::mutex> lk(m_);
    return ports_;
}

bool CFrameProtocol::WaitForBytes(size_t count, uint32_t ms) const
{
    return WaitUntil([&] { return Received().size() >= count; }, ms);
}

std::vector<std::string> CFrameDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<std::string> frames;
    // The open payload persists across calls, so a frame split over two Feeds still comes out. A
    // new STX discards any unfinished payload, and bytes outside a frame are ignored: 02 'A' 02
    // 'B' 03 gives the single frame "B".
    for (size_t i = 0; data && i < length; ++i) {
        if (data[i] == kStx) {
            open_.emplace();
        } else if (open_ && data[i] == kEtx) {
            frames.push_back(*open_);
            open_.reset();
        } else if (open_) {
            open_->push_back(static_cast<char>(data[i]));
        }
    }
    return frames;
}

CAnsweringFrames::CAnsweringFrames(int port, iRtc *kind, uint16_t halfTimeMs)
{
    SetLine({static_cast<uint16_t>(port), 9600, 8, 0, 0, halfTimeMs, kind});
}

int CAnsweringFrames::Ask(const Bytes &frame, int tries, uint32_t replyMs,
                          const plat::Waitable *stop, RequestResult *result)
{
    return Request(reinterpret_cast<const char *>(frame.data()), static_cast<int>(frame.size()),
                   tries, replyMs, 50, TryHooks({}, ReadingTest(), {}, stop), result);
}

std::optional<CSerialIO::ReplyCheck>
CAnsweringFrames::Read(const std::vector<std::string> &payloads)
{
    {
        std::lock_guard<std::mutex> lk(m_);
        read_.insert(read_.end(), payloads.begin(), payloads.end());
    }
    // The list must not be empty, as back() is taken; only the last payload decides, and an empty
    // one or an unknown first character returns nullopt.
    switch (payloads.back().empty() ? '\0' : payloads.back()[0]) {
    case 'R':
        return ReplyCheck::Accept;
    case 'N':
        return ReplyCheck::Refuse;
    case 'W':
        return ReplyCheck::KeepWaiting;
    default:
        return std::nullopt;
    }
}

std::vector<std::string> CAnsweringFrames::Read() const
{
    std::lock_guard<std::mutex> lk(m_);
    return read_;
}

bool CAnsweringFrames::WaitRead(size_t count, uint32_t ms) const
{
    return WaitUntil([&] { return Read().size() >= count; }, ms);
}

HeldDelivery::HeldDelivery(CFrameProtocol &protocol)
{
    protocol.onBlock = [this](const Bytes &) {
        // Only the first block is held: exchange returns true for every later block, which passes
        // straight through.
        if (m_held.exchange(true)) return;
        m_entered.set_value();
        // The receiving thread stays here until m_release is set, so nothing after it is delivered
        // meanwhile.
        m_release.get_future().wait();
    };
}

bool HeldDelivery::WaitEntered()
{
    return m_entered.get_future().wait_for(std::chrono::milliseconds(kSoonMs)) ==
           std::future_status::ready;
}

PtyLine::PtyLine(plat::SerialPortKind kind, int port)
    : farEnd(kind, port),
      protocol(port, kind == plat::SerialPortKind::COM ? CSerial_RS232::GetClassID()
                                                       : CSerial_M422::GetClassID())
{
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : m_name(name)
{
    std::string former;
    // The former value is kept only if the variable existed; otherwise the destructor passes
    // nullptr.
    if (plat::GetEnv(name, &former)) m_former = former;
    plat::SetEnv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    plat::SetEnv(m_name.c_str(), m_former ? m_former->c_str() : nullptr);
}

int InputWaiting(const kestsim::PtyPair &pty)
{
    // If the ioctl fails, n is left at -1.
    int n = -1;
    ioctl(pty.SlaveFd(), FIONREAD, &n);
    return n;
}

bool WaitForInput(const kestsim::PtyPair &pty, int count)
{
    return WaitUntil([&] { return InputWaiting(pty) >= count; });
}

void FillOutput(const kestsim::PtyPair &pty)
{
    const int fd = pty.SlaveFd();
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode lets the write loops stop as soon as the terminal buffer is full instead
    // of hanging.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Large blocks first, then single bytes into whatever room is left; again after a pause
    // until no room is left, as the terminal moves bytes on to the far end's queue late.
    const Bytes block(4096, 0x55);
    for (bool wrote = true; wrote;) {
        wrote = false;
        for (size_t size : {block.size(), size_t{1}})
            while (write(fd, block.data(), size) > 0) wrote = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The original flags are restored, so later writes block again.
    fcntl(fd, F_SETFL, flags);
}

double CpuMsOver(int ms)
{
    timespec before, after;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    // The nanosecond difference may be negative; adding it to the seconds part in milliseconds
    // still gives the right total.
    return (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
}

bool WaitUntil(const std::function<bool()> &done, uint32_t ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // done is checked before the deadline, so a condition already true returns true even with ms
    // 0, and one met during the last sleep is still seen.
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace serialtest
