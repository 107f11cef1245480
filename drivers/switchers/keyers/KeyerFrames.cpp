/*
 * These functions build each keyer's byte frames and parse DSK50D replies without any I/O.
 * CDsk50dDecoder::Feed hands the incoming bytes to the stream scanner and turns each whole block
 * into a Dsk50dReply. Dsk50dContradicts then checks a decoded status against the state that was
 * just sent.
 */
#include "drivers/switchers/keyers/KeyerFrames.h"

#include "drivers/switchers/production/M21Frames.h"

namespace keyframe {

namespace {

constexpr uint8_t kDskHead = 0x12;
constexpr uint8_t kDskCount = 0x03;
constexpr uint8_t kDskSetKey = 0x01;
constexpr uint8_t kReplyStart = 0x02;
constexpr uint8_t kStatusKind = 0x15;
constexpr uint8_t kStatusKindAlso = 0x14;
constexpr uint8_t kStatusCode = 'A';
constexpr size_t kStatesAt = 11;
constexpr uint8_t kProgramBus = 0x40;
constexpr uint8_t kPresetBus = 0x80;
constexpr int kKeyCodeOffset = 6;

uint8_t Byte(int value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

bool IsStatus(uint8_t kind, uint8_t code)
{
    return (kind == kStatusKind || kind == kStatusKindAlso) && code == kStatusCode;
}

} // namespace

Bytes Dsk50dSetKey(int code, bool on)
{
    const uint8_t key = Byte(code);
    const uint8_t state = on ? 0x01 : 0x00;
    // The check byte is the XOR of the four bytes after the head. For code 2 on, 03^01^02^01 = 01,
    // so the frame is 12 03 01 02 01 01.
    return {kDskHead, kDskCount, kDskSetKey,
            key,      state,     static_cast<uint8_t>(kDskCount ^ kDskSetKey ^ key ^ state)};
}

std::vector<Dsk50dReply> CDsk50dDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Dsk50dReply> replies;
    // The callback returns how many bytes it used. It returns 1 to drop a byte that cannot start a
    // block, 0 while the block is not yet whole, and otherwise the block's size (4, or 15 for a
    // status).
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (p[0] != kReplyStart) return 1;
        if (left < kBlockSize) return 0;
        Dsk50dReply reply;
        reply.kind = p[1];
        reply.code = p[2];
        size_t size = kBlockSize;
        if (IsStatus(reply.kind, reply.code)) {
            if (left < kStatusSize) return 0;
            reply.hasStates = true;
            // The four states sit at offsets 11 to 14, which stay inside the 15 bytes that were
            // already checked to be present.
            for (size_t k = 0; k < reply.states.size(); ++k) reply.states[k] = p[kStatesAt + k];
            size = kStatusSize;
        }
        replies.push_back(reply);
        return size;
    });
    return replies;
}

bool Dsk50dContradicts(const Dsk50dReply &reply, int code, bool on)
{
    // A kind-14 status carries states too, but only kind 15 is compared. For example, states[1] ==
    // 0 with on == true contradicts.
    if (!reply.hasStates || reply.kind != kStatusKind) return false;
    if (code < 0 || code >= static_cast<int>(reply.states.size())) return false;
    return (reply.states[static_cast<size_t>(code)] != 0) != on;
}

Bytes ShiHuiKey(int key, bool on)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {'C',
            '1',
            static_cast<uint8_t>(on ? 'D' : 'S'),
            static_cast<uint8_t>(kDigits[key & 0x0F]),
            'N',
            '0',
            '1',
            '\r'};
}

bool ShiHuiAccepted(uint8_t first)
{
    return first == 'O';
}

Bytes TrikKeyToggle(int key)
{
    // The key is sent 0-based: key 1 gives 00, and key 0 wraps to FF through the mask.
    return {0x55, 0x00, 0x2E, Byte(key - 1), 0x00, 0x01};
}

Bytes Saturn4000KeyAction(int key, bool presetBus, bool off)
{
    // The offset turns keyer key 1 into code 7.
    return m21frame::Key(m21frame::kSaturn4000, presetBus ? kPresetBus : kProgramBus,
                         key + kKeyCodeOffset, off);
}

} // namespace keyframe
