/*
 * Builds the byte frames of the M21 and SATURN4000 switcher protocol and splits the switcher's
 * byte stream into answers. Each command encoder picks its data bytes and passes them to Frame,
 * which adds the start byte, the length byte, the command and the check byte. KeyMix holds what
 * differs between the two models: the key and mix command bytes and the key code and bus used when
 * the caller's value is not one of the two known ones. CAnswerDecoder::Feed gives the base's Scan
 * a step that returns the bytes it used, or 0 while an answer is still incomplete.
 */
#include "drivers/switchers/production/M21Frames.h"

#include <algorithm>

namespace m21frame {

namespace {

constexpr uint8_t kTransType = 0x4C;
constexpr uint8_t kTransRate = 0x4D;
constexpr uint8_t kSelect = 0x7F;
constexpr uint8_t kTake = 0x44;
constexpr uint8_t kTakeData = 0x80;
constexpr uint8_t kKeyOff = 0x20;
// Nine zero bytes follow the four leading key bytes, so every key frame carries 13 data bytes.
constexpr size_t kKeyTail = 9;

uint8_t Byte(int value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// Lets the value through only when it equals a or b. For example, Key with kM21 and code 3 sends
// 0x07, the model's keyCode.
uint8_t OneOf(int value, uint8_t a, uint8_t b, uint8_t other)
{
    return value == a || value == b ? static_cast<uint8_t>(value) : other;
}

} // namespace

// The fields are keyCommand, keyCode, keyBus and mixCommand, so the two models swap the key and
// mix command bytes E1 and E0.
const KeyMix kM21{0xE1, 0x07, 0x40, 0xE0};
const KeyMix kSaturn4000{0xE0, 0x08, 0x80, 0xE1};

Bytes Frame(uint8_t command, const Bytes &data)
{
    // Sized once and filled in place: growing a three-byte head by the data makes GCC 12 see
    // a copy past the head's end (-Warray-bounds) where none happens.
    Bytes frame(data.size() + 4);
    frame[0] = kStx;
    // n counts the command and the data. For example, Take has one data byte, so n is 2.
    frame[1] = Byte(static_cast<int>(data.size()) + 1);
    frame[2] = command;
    std::copy(data.begin(), data.end(), frame.begin() + 3);
    unsigned sum = 0;
    // Sums n, the command and the data, leaving out the start byte and the check byte itself.
    for (size_t i = 1; i + 1 < frame.size(); ++i) sum += frame[i];
    // For Take the sum is 02 + 44 + 80 = 0xC6, so the check byte is 0x100 - 0xC6 = 0x3A. A low
    // byte of 0 gives 0x100, which Byte cuts to 00.
    frame.back() = Byte(0x100 - static_cast<int>(sum & 0xFF));
    return frame;
}

Bytes Preamble()
{
    return {0x82, 0x80};
}

Bytes TransType(int type)
{
    const uint8_t code = type == 1   ? 0x01
                         : type == 2 ? 0x06
                         : type == 3 ? 0x07
                         : type == 4 ? 0x02
                                     : 0x08;
    return Frame(kTransType, {code});
}

Bytes TransRate(int rate)
{
    return Frame(kTransRate, {Byte(rate == 2 ? 0x02 : rate == 3 ? 0x01 : 0x03)});
}

Bytes SelectSource(uint8_t bus, int source)
{
    // The source goes in twice, cut to its low eight bits, so source 300 is sent as 2C 2C.
    return Frame(kSelect, {bus, Byte(source), Byte(source), 0x00, 0x00});
}

Bytes Take()
{
    return Frame(kTake, {kTakeData});
}

Bytes Key(const KeyMix &model, int bus, int code, bool off)
{
    // For example, kM21 with bus 0x33 and off set gives 0x40 + 0x20 = 0x60, and bus 0x80 with off
    // set gives 0xA0.
    Bytes data{OneOf(code, 0x07, 0x08, model.keyCode), 0x00,
               Byte(OneOf(bus, 0x40, 0x80, model.keyBus) + (off ? kKeyOff : 0)), 0x00};
    data.insert(data.end(), kKeyTail, 0x00);
    return Frame(model.keyCommand, data);
}

Bytes Mix(const KeyMix &model, int bus, int code)
{
    // Unlike Key, the model only supplies the command here: any other code becomes 05, and any bus
    // other than 80 becomes 40.
    return Frame(model.mixCommand, {OneOf(code, 0x05, 0x06, 0x05), 0x00,
                                    Byte(bus == 0x80 ? 0x80 : 0x40), 0x00, 0x00});
}

std::vector<Answer> CAnswerDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Answer> answers;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (p[0] == kAck || p[0] == kNak) {
            answers.push_back({p[0] == kAck ? Answer::Acknowledge : Answer::Refusal, {}});
            return 1;
        }
        // Any byte that starts no answer is used up alone, so noise is skipped one byte at a time.
        if (p[0] != kStx) return 1;
        // Returning 0 waits for more bytes, because the length byte has not come yet.
        if (left < 2) return 0;
        // The whole message is the start byte, n, the n bytes of command and data, and the check
        // byte. For example, n = 2 gives 5 bytes.
        const size_t end = p[1] + 3u;
        if (end > left) return 0;
        answers.push_back({Answer::Message, Bytes(p, p + end)});
        return end;
    });
    return answers;
}

} // namespace m21frame
