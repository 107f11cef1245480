/*
 * Builds VDCP frames and their parts with no port and no state: BCD time codes, the checksum,
 * speed and jog bytes, and the Data builder. EncodeFrame lays out STX, the count, CMD-1, CMD-2,
 * the data and the checksum. Data is filled with Byte, ClipId and Timecode, and its Bytes and
 * Length are what EncodeFrame takes. Once any piece overflows kMaxData, the builder stays failed.
 */
#include "drivers/sources/vdcp/VdcpFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vdcp {

namespace {

using fwtime::kFramesPerHour;
using fwtime::kFramesPerMinute;
using fwtime::kFramesPerSecond;

uint8_t ToBcd(int32_t value)
{
    // Only two decimal digits are kept: 123 becomes 0x23 and the hundreds are dropped.
    return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10);
}

int32_t FromBcd(uint8_t value)
{
    // The nibbles are not checked to be below 10.
    return (value >> 4) * 10 + (value & 0x0F);
}

} // namespace

uint8_t Checksum(const uint8_t *bytes, size_t length)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    // The negated sum makes the summed bytes plus the checksum 0 modulo 256; for example, a sum of
    // 0x30 gives 0xD0.
    return static_cast<uint8_t>(-sum);
}

bool EncodeFrame(const Command &command, const uint8_t *data, int length, Frame &frame)
{
    frame.nLength = 0;
    // On failure the frame stays empty, with nLength 0.
    if (length < 0 || length > kMaxData || (length > 0 && !data)) return false;
    const int framed = length + 2;
    frame.bytes[0] = kStx;
    // framed counts CMD-1, CMD-2 and the data, so 3 data bytes give a count of 5.
    frame.bytes[1] = command.nCount == 0 ? 0 : static_cast<uint8_t>(framed);
    frame.bytes[2] = command.cmd1;
    frame.bytes[3] = command.cmd2;
    if (length > 0) std::memcpy(frame.bytes.data() + 4, data, static_cast<size_t>(length));
    // The checksum covers CMD-1 through the last data byte and sits right after them.
    frame.bytes[2 + framed] = Checksum(&frame.bytes[2], static_cast<size_t>(framed));
    // STX, the count and the checksum are added, so 3 data bytes make an 8-byte frame.
    frame.nLength = framed + 3;
    return true;
}

void PutTimecode(int32_t frames, uint8_t *out)
{
    // The sign is dropped. Widening to 64 bits keeps the abs of INT32_MIN from overflowing.
    const int64_t magnitude = std::abs(static_cast<int64_t>(frames));
    out[0] = ToBcd(static_cast<int32_t>(magnitude % kFramesPerSecond));
    out[1] = ToBcd(static_cast<int32_t>(magnitude / kFramesPerSecond % 60));
    out[2] = ToBcd(static_cast<int32_t>(magnitude / kFramesPerMinute % 60));
    // Hours are taken modulo 100 because the BCD byte holds only two digits.
    out[3] = ToBcd(static_cast<int32_t>(magnitude / kFramesPerHour % 100));
}

int32_t GetTimecode(const uint8_t *in)
{
    return FromBcd(in[3]) * kFramesPerHour + FromBcd(in[2]) * kFramesPerMinute +
           FromBcd(in[1]) * kFramesPerSecond + FromBcd(in[0]);
}

int32_t DayFrames(int32_t frames)
{
    const int32_t rest = frames % kFramesPerDay;
    // A negative count wraps back from the day's end, so -1 gives kFramesPerDay - 1.
    return rest < 0 ? rest + kFramesPerDay : rest;
}

double ClampSpeed(double speed)
{
    // Tested first because std::clamp would pass a NaN straight through.
    if (std::isnan(speed)) return 0;
    return std::clamp(speed, -128.0, 127.0);
}

std::array<uint8_t, 3> SpeedBytes(double speed)
{
    // Going through int64 keeps negatives in two's complement. For example, 1.5 gives 0x01 0x80
    // 0x00, and -1.0 gives 0xFF 0x00 0x00.
    const auto scaled = static_cast<uint64_t>(static_cast<int64_t>(ClampSpeed(speed) * 16777216.0));
    return {static_cast<uint8_t>(scaled >> 24), static_cast<uint8_t>(scaled >> 16),
            static_cast<uint8_t>(scaled >> 8)};
}

Jog EncodeJog(int32_t frames)
{
    Jog jog;
    // Values from -127 to 127 use the short jog; 128 and -128 already take the long one.
    if (std::abs(static_cast<int64_t>(frames)) < 128) {
        jog.nId = kJogShort;
        jog.bytes[0] = static_cast<uint8_t>(static_cast<int8_t>(frames));
        jog.nLength = 1;
        return jog;
    }
    // A negative count goes out as its two's complement bytes.
    const auto value = static_cast<uint32_t>(frames);
    jog.nId = kJogLong;
    jog.bytes = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    jog.nLength = 4;
    return jog;
}

bool Data::Room(int count)
{
    // A failed builder stays failed, so later pieces never write.
    if (m_bOk && m_nLength + count <= kMaxData) return true;
    m_bOk = false;
    return false;
}

Data &Data::Byte(uint8_t value)
{
    if (Room(1)) m_bytes[m_nLength++] = value;
    return *this;
}

Data &Data::ClipId(Variant variant, const char *name)
{
    const size_t length = name ? std::strlen(name) : 0;
    if (variant == Variant::Basic) {
        // BASIC always takes exactly 8 bytes, whatever the name's length.
        if (!Room(kBasicClipIdBytes)) return *this;
        const size_t used = std::min<size_t>(length, kBasicClipIdBytes);
        uint8_t *out = m_bytes.data() + m_nLength;
        std::memcpy(out, name ? name : "", used);
        std::fill_n(out + used, kBasicClipIdBytes - used, 0);
        m_nLength += kBasicClipIdBytes;
        return *this;
    }
    // The single length byte can count at most 255.
    if (length > 255) {
        m_bOk = false;
        return *this;
    }
    // The length byte and the name must both fit in the remaining room.
    if (!Room(static_cast<int>(length) + 1)) return *this;
    m_bytes[m_nLength++] = static_cast<uint8_t>(length);
    std::memcpy(m_bytes.data() + m_nLength, name ? name : "", length);
    m_nLength += static_cast<int>(length);
    return *this;
}

Data &Data::Timecode(int32_t frames)
{
    if (Room(kTimecodeBytes)) {
        PutTimecode(frames, m_bytes.data() + m_nLength);
        m_nLength += kTimecodeBytes;
    }
    return *this;
}

} // namespace vdcp
