/*
 * Builds the command frames of the BW120, DLKD and Quartz switches and decodes the Quartz router's
 * reply lines. Each encoder clamps its numbers so its fields keep a fixed width. The decoder
 * splits the stream at CR or LF and parses each line into a QuartzReply. m_cut marks a line too
 * long to keep, so its rest is skipped even when it arrives in later Feed calls.
 */
#include "drivers/switchers/text/TextSwitchFrames.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace swframe {

namespace {

void AppendHex(Bytes &out, int value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Only the low byte is written: 26 gives "1A", 0x1F3 gives "F3".
    const auto byte = static_cast<uint8_t>(value);
    out.push_back(static_cast<uint8_t>(kDigits[byte >> 4]));
    out.push_back(static_cast<uint8_t>(kDigits[byte & 0x0F]));
}

void AppendText(Bytes &out, const char *text)
{
    for (; *text; ++text) out.push_back(static_cast<uint8_t>(*text));
}

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

// Upper-case letters from `at` onwards.
std::string Letters(const std::string &text, size_t &at)
{
    const size_t from = at;
    while (at < text.size() && text[at] >= 'A' && text[at] <= 'Z') ++at;
    return text.substr(from, at - from);
}

// One to three decimal digits from `at` onwards: their value, or -1.
int Digits(const std::string &text, size_t &at)
{
    int value = 0;
    const size_t from = at;
    // At most three digits: "0123" reads 12 and stops before '3', which then fails the end check
    // of ReadQuartzRoute.
    while (at < text.size() && at - from < 3 && text[at] >= '0' && text[at] <= '9')
        value = value * 10 + (text[at++] - '0');
    return at > from ? value : -1;
}

// ".U" or ".A": letters, digits "," digits and nothing more; else Other.
QuartzReply ReadQuartzRoute(const std::string &line, QuartzReply::Kind kind)
{
    QuartzReply reply;
    // Skips the ".U" or ".A" the caller matched.
    size_t at = 2;
    reply.levels = Letters(line, at);
    reply.output = Digits(line, at);
    const bool comma = at < line.size() && line[at] == ',';
    if (comma) ++at;
    reply.input = comma ? Digits(line, at) : -1;
    // ".UVA005,012" gives levels "VA", output 5, input 12; ".UVA005" has no comma, so input is -1
    // and the line is Other.
    if (reply.levels.empty() || reply.output < 0 || reply.input < 0 || at != line.size()) return {};
    reply.kind = kind;
    return reply;
}

QuartzReply ReadQuartzLine(const std::string &line)
{
    // Only an exact ".E" is an error; ".E" with anything after it is Other.
    if (line == ".E") return {QuartzReply::Kind::Error, {}, -1, -1};
    // rfind at position 0 is a prefix test.
    if (line.rfind(".U", 0) == 0) return ReadQuartzRoute(line, QuartzReply::Kind::Update);
    if (line.rfind(".A", 0) == 0) return ReadQuartzRoute(line, QuartzReply::Kind::Answer);
    return {};
}

} // namespace

Bytes Bw120Command(int channel, int entry)
{
    // Channel 2, entry 7 gives " 1107112", eight characters, then CR and NUL.
    channel = std::clamp(channel, 1, kBw120Channels);
    entry = std::clamp(entry, 1, 99);
    char text[32];
    std::snprintf(text, sizeof text, " 11%d%d11%d", entry / 10, entry % 10, channel);
    Bytes out;
    AppendText(out, text);
    out.push_back(kCr);
    out.push_back(0x00);
    return out;
}

Bytes DlkdWrite(char kind, int output, int input)
{
    // Starts with SOH (0x01) and ends with EOT (0x04), thirteen bytes in all.
    Bytes out{0x01, 'W', 'R', static_cast<uint8_t>(kind), 'x'};
    AppendHex(out, output);
    out.push_back('y');
    AppendHex(out, input);
    uint8_t check = 0;
    // XOR from 'W' to the input's last digit, SOH excluded: DlkdWrite('V', 0, 2) gives check 0x50,
    // sent as "50".
    for (size_t i = 1; i < out.size(); ++i) check ^= out[i];
    AppendHex(out, check);
    out.push_back(0x04);
    return out;
}

Bytes QuartzTake(const std::string &levels, int output, int input)
{
    // Three digits each: a number outside 0..999 would lengthen the fixed-width field.
    char numbers[16];
    // Levels "VA", output 5, input 12 give ".SVA005,012" and CR.
    std::snprintf(numbers, sizeof numbers, "%03d,%03d", std::clamp(output, 0, kQuartzNumberMax),
                  std::clamp(input, 0, kQuartzNumberMax));
    Bytes out{'.', 'S'};
    std::copy(levels.begin(), levels.end(), std::back_inserter(out));
    AppendText(out, numbers);
    out.push_back(kCr);
    return out;
}

Bytes QuartzInterrogate(char level, int output)
{
    char text[16];
    // Level 'V', output 5 give ".IV005" and CR.
    std::snprintf(text, sizeof text, ".I%c%03d", level, std::clamp(output, 0, kQuartzNumberMax));
    Bytes out;
    AppendText(out, text);
    out.push_back(kCr);
    return out;
}

std::vector<QuartzReply> CQuartzDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<QuartzReply> replies;
    // Each call returns a count for the bytes from p: the line with its terminator when it ends,
    // or 0 while it has no terminator yet.
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        const uint8_t *end =
            std::find_if(p, p + left, [](uint8_t byte) { return byte == kCr || byte == kLf; });
        const auto line = static_cast<size_t>(end - p);
        // In a cut line, bytes without a terminator are all dropped; at the terminator the cut
        // ends and the bytes through it are dropped.
        if (m_cut) {
            if (line == left) return left;
            m_cut = false;
            return line + 1;
        }
        // Past 64 bytes, one Other is reported, 65 bytes are used, and the rest up to the
        // terminator is dropped in cut mode.
        if (line > kQuartzLineMax) {
            replies.push_back({});
            m_cut = true;
            return kQuartzLineMax + 1;
        }
        if (line == left) return 0;
        // An empty line, such as the LF after a CR, gives no reply.
        if (line > 0) replies.push_back(ReadQuartzLine(std::string(p, end)));
        return line + 1;
    });
    return replies;
}

} // namespace swframe
