/*
 * Builds and reads the switcher's packets. Block and Packet wrap bytes in big-endian length
 * headers, and Packet appends a check byte. CDecoder::Feed hands Scan a callback that either takes
 * a single acknowledge or refusal byte, drops a stray byte, or consumes one whole packet. For a
 * whole packet it verifies the sum and merges the items of each reply block through ParseItems.
 * ParseItems walks tag and value pairs using the ValueLength table.
 */
#include "drivers/switchers/production/M2100Packet.h"

#include <algorithm>

namespace m2100 {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kAck = 0x04;
constexpr uint8_t kNak = 0x05;

uint8_t High(size_t value)
{
    // Bits 8 to 15, so 300 (0x12C) gives 0x01 and Low gives 0x2C.
    return static_cast<uint8_t>(value >> 8 & 0xFF);
}

uint8_t Low(size_t value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// The value bytes after each known tag; -1 for an unknown one.
int ValueLength(uint8_t tag)
{
    // Tags of length 0 are known but carry no value. ParseItems still steps over them, and only an
    // unknown tag stops the walk.
    switch (tag) {
    case 0x01:
    case 0x03:
    case 0x0B:
    case 0x0C:
    case 0x0D:
        return 1;
    case 0x04:
        return 3;
    case 0x05:
        return 6;
    case 0x06:
        return 4;
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0F:
    case 0x10:
    case 0x12:
    case 0x14:
        return 0;
    case 0x13:
    case 0x21:
        return 2;
    case 0x15:
    case 0x20:
        return 10;
    default:
        return -1;
    }
}

// An absent newer value never erases an older one.
template <class T> void Take(std::optional<T> &to, const std::optional<T> &from)
{
    if (from) to = from;
}

} // namespace

Bytes Block(uint8_t type, const Bytes &commands)
{
    // The limit counts the 3 header bytes: 61 command bytes give a 64-byte block, while 62 give an
    // empty one.
    if (commands.size() + 3 > kMaxBlock) return {};
    Bytes block{type, High(commands.size()), Low(commands.size())};
    block.insert(block.end(), commands.begin(), commands.end());
    return block;
}

Bytes Packet(const Bytes &blocks)
{
    // The limit counts STX, the two length bytes and the check, so 252 block bytes make a 256-byte
    // packet.
    if (blocks.empty() || blocks.size() + 4 > kMaxPacket) return {};
    Bytes packet{kStx, High(blocks.size()), Low(blocks.size())};
    packet.insert(packet.end(), blocks.begin(), blocks.end());
    unsigned sum = 0;
    for (size_t i = 1; i < packet.size(); ++i) sum += packet[i];
    // The check makes the bytes after STX sum to 0 mod 256. For blocks 00 01 05 (length 00 03),
    // the sum is 9, giving a check of 0xF7.
    packet.push_back(Low(0x100 - (sum & 0xFF)));
    return packet;
}

void Items::Merge(const Items &newer)
{
    Take(transType, newer.transType);
    Take(transRate, newer.transRate);
    Take(rateValue, newer.rateValue);
    Take(oddBus, newer.oddBus);
    Take(evenBus, newer.evenBus);
    Take(value0B, newer.value0B);
    Take(keyMask, newer.keyMask);
    Take(status, newer.status);
}

// Only the six stored tags can be true. Tags that ParseItems accepts but does not store always
// give false.
bool Items::Has(uint8_t tag) const
{
    switch (tag) {
    case 0x03:
        return transType.has_value();
    case 0x04:
        return transRate.has_value();
    case 0x06:
        return oddBus.has_value() || evenBus.has_value();
    case 0x0B:
        return value0B.has_value();
    case 0x0C:
        return keyMask.has_value();
    case 0x0D:
        return status.has_value();
    default:
        return false;
    }
}

Items ParseItems(const uint8_t *p, size_t length)
{
    Items items;
    for (size_t at = 0; at < length;) {
        const uint8_t tag = p[at];
        const int size = ValueLength(tag);
        // An unknown tag, or a value that would run past `length`, ends the walk. The items read
        // so far are kept.
        if (size < 0 || at + 1 + static_cast<size_t>(size) > length) break;
        const uint8_t *v = p + at + 1;
        switch (tag) {
        case 0x03:
            items.transType = v[0];
            break;
        case 0x04:
            items.transRate = v[0];
            // Little-endian: v[1] 0x10 and v[2] 0x27 give 10000.
            items.rateValue = static_cast<uint16_t>(v[1] | v[2] << 8);
            break;
        case 0x06: {
            // A big-endian flag word. With both bits set, both buses get v[2], and v[3] is not
            // read.
            const unsigned flags = v[0] << 8 | v[1];
            if (flags & 0x01) items.oddBus = v[2];
            if (flags & 0x02) items.evenBus = v[2];
            break;
        }
        case 0x0B:
            items.value0B = v[0];
            break;
        case 0x0C:
            items.keyMask = v[0];
            break;
        case 0x0D:
            items.status = v[0];
            break;
        default:
            break;
        }
        at += 1 + static_cast<size_t>(size);
    }
    return items;
}

std::vector<Event> CDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Event> events;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (p[0] == kAck || p[0] == kNak) {
            events.push_back({p[0] == kAck ? Event::Acknowledge : Event::Refusal, {}});
            return 1;
        }
        // Any other byte is consumed alone and produces no event.
        if (p[0] != kStx) return 1;
        // Returns 0, consuming nothing, while the length header or the whole packet is not yet
        // there.
        if (left < 3) return 0;
        const size_t count = p[1] << 8 | p[2];
        // STX, two length bytes, the blocks, then the check. A count of 5 gives a 9-byte packet.
        const size_t end = 4 + count;
        if (end > left) return 0;
        unsigned sum = 0;
        for (size_t i = 1; i < end; ++i) sum += p[i];
        // The sum runs over every byte after STX, check included. A bad packet is still consumed
        // whole, as `end` bytes.
        Event event{(sum & 0xFF) == 0 ? Event::Reply : Event::BadPacket, {}};
        // Each block needs a full 3-byte header before the check byte. Its payload is clipped at
        // the check byte, and only reply blocks are parsed, so set and query blocks are skipped.
        for (size_t b = 3; event.kind == Event::Reply && b + 3 <= end - 1;) {
            const size_t payload = p[b + 1] << 8 | p[b + 2];
            const size_t stop = std::min(end - 1, b + 3 + payload);
            if (p[b] == kReply) event.items.Merge(ParseItems(p + b + 3, stop - (b + 3)));
            b = stop;
        }
        events.push_back(event);
        return end;
    });
    return events;
}

} // namespace m2100
