/*
 * Encodes Talley and VM3000 commands into byte vectors and decodes VM3000 replies.
 * CVm3000Decoder::Feed gives the base's Scan a step that returns the bytes it used, or 0 to wait
 * for more.
 */
#include "drivers/switchers/tally/TallyFrames.h"

#include <cstdio>

namespace swframe {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr size_t kReadDigits = 6;
constexpr int kMaxDecimal3 = 999;

void AppendDecimal3(Bytes &frame, int value)
{
    char digits[4];
    // Callers keep the value within 0..999, so three digits and the terminator fit. For example, 7
    // gives "007".
    std::snprintf(digits, sizeof digits, "%03d", value);
    frame.insert(frame.end(), digits, digits + 3);
}

int Decimal3(const uint8_t *digits)
{
    // Callers pass only three bytes that IsDigit accepted.
    return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

bool IsDigit(uint8_t byte)
{
    return byte >= '0' && byte <= '9';
}

} // namespace

Bytes TalleyCommand(int code)
{
    Bytes command(kTalleyCommandSize, 0x00);
    const uint8_t head[] = {0x02, 0x00, 0x2C, 0x01, 0x01, 0x00, 0x02};
    std::copy(std::begin(head), std::end(head), command.begin());
    // For example, code 260 is sent as 04.
    command[7] = static_cast<uint8_t>(code & 0xFF);
    return command;
}

Bytes Vm3000Command(char letter, int output, int input)
{
    if (output < 0 || output > kMaxDecimal3 || input > kMaxDecimal3) return {};
    Bytes frame{'Z', static_cast<uint8_t>(letter)};
    AppendDecimal3(frame, output);
    // Input -1 leaves out the input field, which is how a read is built.
    if (input >= 0) AppendDecimal3(frame, input);
    frame.push_back(kCr);
    return frame;
}

std::vector<Vm3000Reply> CVm3000Decoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Vm3000Reply> replies;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        // The lead byte, the letter and, for a read, its digits.
        if (p[0] == kCr || p[0] == kLf || p[0] == 0x00) return 1;
        if (left < 2) return 0;
        // Any lead byte other than CR, LF or NUL is accepted. For example, "xY" gives reply 'Y'.
        if (p[1] != 'R') {
            replies.push_back({static_cast<char>(p[1])});
            return 2;
        }
        size_t at = 2;
        while (at < left && at < 2 + kReadDigits && IsDigit(p[at])) ++at;
        if (at == 2 + kReadDigits) {
            // For example, "?R005012" gives output 5 and input 12.
            replies.push_back({'R', Decimal3(p + 2), Decimal3(p + 5)});
            return at;
        }
        // The digits ran to the end of the bytes, so it waits for the rest.
        if (at == left) return 0;
        // The byte that stopped the digits is not used, so the next step reads it as a lead byte.
        replies.push_back({'R'});
        return at;
    });
    return replies;
}

} // namespace swframe
