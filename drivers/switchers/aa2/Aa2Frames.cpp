/*
 * Builds and reads AA2 frames. The encoders join a command and its arguments, append the Aa2Check
 * characters, and wrap the result in SOH and EOT. The decoder hands CStreamDecoder::Scan a
 * callback that classifies the byte at the cursor and returns how many bytes it consumed.
 * FramedReply splits a finished frame into its text and check, and Aa2ParseReply reads fields at
 * fixed offsets that depend on the dialect.
 */
#include "drivers/switchers/aa2/Aa2Frames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace swframe {

namespace {

constexpr int kTableSize = 32;

std::string Hex2(int value)
{
    char digits[3];
    // Masking keeps the result to two digits, for example 10 gives "0A" and 255 gives "FF". The
    // three-byte buffer holds both digits and the terminator.
    std::snprintf(digits, sizeof digits, "%02X", value & 0xFF);
    return digits;
}

// Two hexadecimal digits at `at`; -1 when they are not there.
int ParseHex2(const std::string &text, size_t at)
{
    // A text of only "DR" (size 2) asked at offset 4 gives -1.
    if (at + 2 > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + 2; ++i) {
        // Upper-casing lets "1f" parse as 31.
        const int c = std::toupper(static_cast<unsigned char>(text[i]));
        if (c >= '0' && c <= '9')
            value = value * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            value = value * 16 + (c - 'A' + 10);
        else
            return -1;
    }
    return value;
}

int TableValue(int value)
{
    // A value of 31 is kept, 32 becomes -1, and a -1 from a failed parse stays -1.
    return value >= 0 && value < kTableSize ? value : -1;
}

Aa2Event Event(Aa2Event::Kind kind)
{
    Aa2Event event;
    event.kind = kind;
    return event;
}

bool IsControl(uint8_t byte)
{
    return byte == kAa2Soh || byte == kAa2Ack || byte == kAa2Nak;
}

// The reply of a frame of `size` bytes from its SOH up to its EOT: the text, two check
// characters.
Aa2Event FramedReply(const uint8_t *frame, size_t size)
{
    Aa2Event reply = Event(Aa2Event::Kind::Reply);
    // Without room for the two check characters, the text stays empty and checkOk stays false.
    if (size < 3) return reply;
    // For SOH 'D' 'R' '1' '2' with size 5, the text is "DR" and the check is "12".
    reply.text.assign(frame + 1, frame + size - 2);
    std::string check(frame + size - 2, frame + size);
    // Upper-casing makes a lower-case check letter from the device compare equal to Aa2Check's
    // upper-case digit.
    std::transform(check.begin(), check.end(), check.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    reply.checkOk = check == Aa2Check(reply.text);
    return reply;
}

} // namespace

std::string Aa2Check(const std::string &text)
{
    // For "AB", 0x41 ^ 0x42 = 0x03 gives "03". The high character is '0' plus the nibble, so 0xA5
    // gives ':' then '5'.
    uint8_t x = 0;
    for (char c : text) x ^= static_cast<uint8_t>(c);
    std::string check(1, static_cast<char>('0' + (x >> 4)));
    check += "0123456789ABCDEF"[x & 0x0F];
    return check;
}

Bytes Aa2Frame(const std::string &command, const std::string &arguments)
{
    const std::string text = command + arguments;
    Bytes frame{kAa2Soh};
    frame.insert(frame.end(), text.begin(), text.end());
    const std::string check = Aa2Check(text);
    frame.insert(frame.end(), check.begin(), check.end());
    frame.push_back(kAa2Eot);
    return frame;
}

Bytes Aa2Switch(Aa2Dialect dialect, int input, int output)
{
    // Rejecting out-of-range values first keeps Hex2's masking from silently wrapping them.
    if (input < 0 || input > 0xFF || output < 0 || output > 0xFF) return {};
    // For input 2 and output 5, Aa2 sends "01N0205T" and Vrs1620 sends "01N0502T".
    const std::string route =
        dialect == Aa2Dialect::Aa2 ? Hex2(input) + Hex2(output) : Hex2(output) + Hex2(input);
    return Aa2Frame("AS", "01N" + route + "T");
}

Bytes Aa2Query(int output)
{
    if (output < 0 || output > 0xFF) return {};
    return Aa2Frame("QD", "N" + Hex2(output));
}

std::vector<Aa2Event> CAa2Decoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Aa2Event> events;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (p[0] == kAa2Ack || p[0] == kAa2Nak) {
            events.push_back(Event(p[0] == kAa2Ack ? Aa2Event::Kind::Ack : Aa2Event::Kind::Nak));
            return 1;
        }
        // Any other byte is consumed alone: '#' becomes a Poll and everything else is dropped.
        if (p[0] != kAa2Soh) {
            if (p[0] == kAa2Poll) events.push_back(Event(Aa2Event::Kind::Poll));
            return 1; // starts nothing
        }
        for (size_t at = 1; at < left; ++at) {
            if (p[at] == kAa2Eot) {
                // EOT's index is passed as the size, so EOT is left out of the text and check.
                events.push_back(FramedReply(p, at));
                return at + 1;
            }
            // The frame is cut off: the control byte starts afresh.
            if (IsControl(p[at])) return at;
            // At at = 128 the callback returns 129, which drops the SOH and the 128 bytes after
            // it.
            if (at + 1 > kMaxPending) return at + 1;
        }
        // The bytes ran out before an EOT, a control byte or the limit.
        return 0;
    });
    return events;
}

Aa2Reply Aa2ParseReply(Aa2Dialect dialect, const std::string &text)
{
    Aa2Reply reply;
    if (text.size() < 2) return reply;
    const std::string command = text.substr(0, 2);
    if (command == "DR") {
        reply.ok = true;
        // A 'L' at index 2 marks the output locked, the input is read from indices 4-5 and the
        // second input from 7-8.
        reply.locked = text.size() > 2 && text[2] == 'L';
        reply.input = TableValue(ParseHex2(text, 4));
        reply.second = TableValue(ParseHex2(text, 7));
    } else if (command == "DQ") {
        reply.ok = true;
        // For Vrs1620, "DQ0A03L" gives output 10, input 3 and locked. For Aa2, "DQL03" gives
        // locked and input 3.
        const size_t lockAt = dialect == Aa2Dialect::Aa2 ? 2 : 6;
        const size_t inputAt = dialect == Aa2Dialect::Aa2 ? 3 : 4;
        reply.locked = text.size() > lockAt && text[lockAt] == 'L';
        reply.input = TableValue(ParseHex2(text, inputAt));
        reply.second = reply.input;
        // The output is not passed through TableValue, so any value from 0 to 255 is reported.
        if (dialect == Aa2Dialect::Vrs1620) reply.output = ParseHex2(text, 2);
    }
    return reply;
}

} // namespace swframe
