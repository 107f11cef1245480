/*
 * Converts between the 64-bit NTP timestamp and a calendar time through Julian day numbers, and
 * runs one SNTP exchange. Query resolves the server, connects a UDP socket and sends a request
 * stamped with Now. It then waits on the tick source, stamps the arrival before reading the reply
 * and hands the bytes to DecodeReply, which fills in T1 to T4 with delay and offset.
 * SetComputerClock turns a timestamp back into a calendar time for the computer clock.
 */
#include "drivers/clocks/SntpClient.h"

#include "devext/device/CSocketFd.h"
#include "devext/device/ComputerClock.h"
#include "platform/Process.h"
#include "platform/TimeSource.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Julian day number of 1900-01-01, the NTP epoch, so that date becomes day 0.
constexpr int64_t kJulianDay1900 = 2415021;
constexpr double kFractionUnit = 4294967296.0; // 2^32
constexpr uint32_t kPollSliceMs = 20;

// Integer Gregorian-to-Julian-day formula: a moves January and February to the end of a year
// counted from March. For 1900-01-01, a = 1, y = 6699, m = 10, giving 2415021.
int64_t JulianDay(int year, int month, int day)
{
    const int64_t a = (14 - month) / 12;
    const int64_t y = year + 4800 - a;
    const int64_t m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void FromJulianDay(int64_t jdn, plat::SYSTEMTIME &st)
{
    const int64_t a = jdn + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * d / 4;
    const int64_t m = (5 * e + 2) / 153;
    st.wDay = static_cast<uint16_t>(e - (153 * m + 2) / 5 + 1);
    st.wMonth = static_cast<uint16_t>(m + 3 - 12 * (m / 10));
    st.wYear = static_cast<uint16_t>(100 * b + d - 4800 + m / 10);
}

uint32_t GetU32(const uint8_t *at)
{
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

void PutU32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A dotted IPv4 address is taken without a lookup; otherwise the first IPv4 result of getaddrinfo
// is used. A null or empty name fails.
bool Resolve(const char *server, in_addr &address)
{
    if (!server || !*server) return false;
    if (inet_pton(AF_INET, server, &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(server, nullptr, &hints, &found) != 0 || !found) return false;
    address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Waits for the socket to become readable, on the process's time source.
bool WaitReadable(int fd, uint32_t timeoutMs)
{
    // Waits in slices of at most kPollSliceMs and measures the elapsed time on plat::GetTickCount
    // between them, so the deadline follows that tick source and not poll's own clock; a poll
    // error just loops. A 50 ms time-out waits 20, 20 and 10 ms.
    const uint32_t start = plat::GetTickCount();
    for (;;) {
        const uint32_t elapsed = plat::TickElapsed(start);
        if (elapsed >= timeoutMs) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready =
            poll(&p, 1, static_cast<int>(std::min(timeoutMs - elapsed, kPollSliceMs)));
        if (ready > 0) return true;
    }
}

} // namespace

NtpTimestamp NtpTimestamp::FromSystemTime(const plat::SYSTEMTIME &utc)
{
    const int64_t days = JulianDay(utc.wYear, utc.wMonth, utc.wDay) - kJulianDay1900;
    NtpTimestamp stamp;
    stamp.seconds =
        static_cast<uint32_t>(((days * 24 + utc.wHour) * 60 + utc.wMinute) * 60 + utc.wSecond);
    // Milliseconds are clamped to 999 and turned into 2^-32 units with rounding: 500 ms gives
    // 2^31.
    const uint64_t ms = std::min<uint16_t>(utc.wMilliseconds, 999);
    stamp.fraction = static_cast<uint32_t>(((ms << 32) + 500) / 1000);
    return stamp;
}

plat::SYSTEMTIME NtpTimestamp::ToSystemTime() const
{
    plat::SYSTEMTIME st{};
    const int64_t days = seconds / 86400;
    FromJulianDay(days + kJulianDay1900, st);
    // (jdn + 1) % 7 counts Sunday as 0: for 1900-01-01, 2415022 % 7 = 1, a Monday.
    st.wDayOfWeek = static_cast<uint16_t>((days + kJulianDay1900 + 1) % 7);
    st.wHour = static_cast<uint16_t>(seconds / 3600 % 24);
    st.wMinute = static_cast<uint16_t>(seconds / 60 % 60);
    st.wSecond = static_cast<uint16_t>(seconds % 60);
    // Rounding to the nearest would make 1000 of the last half millisecond.
    const uint64_t ms = (static_cast<uint64_t>(fraction) * 1000 + (1ull << 31)) >> 32;
    st.wMilliseconds = static_cast<uint16_t>(std::min<uint64_t>(ms, 999));
    return st;
}

NtpTimestamp NtpTimestamp::Now()
{
    plat::SYSTEMTIME utc{};
    plat::GetSystemTime(&utc);
    return FromSystemTime(utc);
}

double NtpTimestamp::operator-(const NtpTimestamp &other) const
{
    // Subtracts as signed 64-bit, so an earlier `this` gives a negative result: {5, 0} less {4,
    // 2^31} is 1 - 0.5 = 0.5.
    const double whole = static_cast<double>(static_cast<int64_t>(seconds) - other.seconds);
    return whole + (static_cast<double>(fraction) - other.fraction) / kFractionUnit;
}

NtpTimestamp NtpTimestamp::operator+(double secondsToAdd) const
{
    // floor keeps the part added to the fraction in [0, 1) even for a negative amount, and a carry
    // past 2^32 moves into seconds. {10, 0} + (-0.25) gives whole -1 and units 3·2^30, so the
    // result is {9, 3·2^30}.
    const double whole = std::floor(secondsToAdd);
    int64_t units = fraction + std::llround((secondsToAdd - whole) * kFractionUnit);
    int64_t total = seconds + static_cast<int64_t>(whole);
    total += units >> 32;
    units &= 0xFFFFFFFF;
    NtpTimestamp sum;
    sum.seconds = static_cast<uint32_t>(total);
    sum.fraction = static_cast<uint32_t>(units);
    return sum;
}

void NtpTimestamp::Write(uint8_t *at) const
{
    PutU32(at, seconds);
    PutU32(at + 4, fraction);
}

NtpTimestamp NtpTimestamp::Read(const uint8_t *at)
{
    NtpTimestamp stamp;
    stamp.seconds = GetU32(at);
    stamp.fraction = GetU32(at + 4);
    return stamp;
}

namespace sntp {

std::array<uint8_t, kRequestSize> EncodeRequest(const NtpTimestamp &transmit)
{
    std::array<uint8_t, kRequestSize> request{};
    request[0] = 0x1B; // leap indicator 0, version 3, mode 3 (client)
    // The server copies this transmit stamp into the originate field at byte 24, which DecodeReply
    // reads back as T1.
    transmit.Write(request.data() + 40);
    return request;
}

bool DecodeReply(const uint8_t *reply, size_t length, const NtpTimestamp &arrival,
                 SntpResult &result)
{
    if (!reply || length < kRequestSize) return false;
    result.leapIndicator = reply[0] >> 6;
    result.stratum = reply[1];
    result.originate = NtpTimestamp::Read(reply + 24);
    result.receive = NtpTimestamp::Read(reply + 32);
    result.transmit = NtpTimestamp::Read(reply + 40);
    result.arrival = arrival;
    // Delay is (T2-T1)+(T4-T3) and offset is ((T2-T1)+(T3-T4))/2. With T1 0, T2 1.1, T3 1.2 and T4
    // 0.3, the delay is 0.2 s and the offset 1.0 s.
    const double there = result.receive - result.originate;
    result.delay = there + (result.arrival - result.transmit);
    result.offset = (there + (result.transmit - result.arrival)) / 2;
    return true;
}

} // namespace sntp

int CSntpClient::Query(const char *server, uint16_t port, SntpResult &result) const
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (!Resolve(server, to.sin_addr)) return 0;
    const std::shared_ptr<CSocketFd> socket = CSocketFd::Open(SOCK_DGRAM);
    if (!socket) return 0;
    const int fd = socket->Fd();
    // Connecting the datagram socket fixes the peer, so send needs no address and recv takes only
    // that server's datagrams.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) return 0;

    const auto request = sntp::EncodeRequest(NtpTimestamp::Now());
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
        return 0;
    if (!WaitReadable(fd, m_dwTimeout)) {
        plat::SetLastError(kTimeoutError);
        return 0;
    }
    // Stamped before recv, so T4 is the moment readiness was seen and the receive call itself does
    // not add to the delay.
    const NtpTimestamp arrival = NtpTimestamp::Now();
    uint8_t reply[sntp::kReplySize] = {};
    // A failed receive (an unreachable port reported back) is no reply: its zeros would be
    // taken for a time.
    const ssize_t received = recv(fd, reply, sizeof reply, 0);
    if (received < 0) return 0;
    return sntp::DecodeReply(reply, static_cast<size_t>(received), arrival, result) ? 1 : 0;
}

int CSntpClient::SetComputerClock(const NtpTimestamp &time)
{
    return glSetComputerSystemTime(time.ToSystemTime());
}
