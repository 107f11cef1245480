/*
 * Builds and reads the byte frames of several serial switchers. Encoders assemble head, arguments
 * and check byte, and reply functions judge one complete block. Each stream decoder passes a
 * callback to Scan that looks at the unread bytes and returns 0 while a frame is incomplete,
 * otherwise the number of bytes it is done with (a stray byte or a whole frame). Byte and Sum keep
 * values to their low eight bits, so out-of-range numbers wrap rather than fail.
 */
#include "drivers/switchers/binary/SwitchFrames.h"

#include <numeric>
#include <algorithm>
#include <iterator>

namespace swframe {

namespace {

constexpr uint8_t kBit4Clear = 0xEF;
constexpr uint8_t kApsHead = 0x55;
constexpr uint8_t kOnyxHead = 0x21;
constexpr uint8_t kOnyxMatrixHead = 0x23;
constexpr uint8_t kOnyxCommand = 0x04;
constexpr size_t kOnyxConfirmLength = 7;
constexpr uint8_t kBdsHeadBit = 0x80;
constexpr size_t kBdsReplyLength = 3;
constexpr uint8_t kBjsxV20Route = 0xBB;
constexpr size_t kBjsxV20RouteLength = 4;
constexpr uint8_t kBjsxV20Accepted = 0x80;
constexpr uint8_t kBjsxV20Error = 0x90;
constexpr size_t kBjsxV20ErrorLength = 3;

// Example: Byte(0x179) is 0x79 and Byte(-1) is 0xFF.
uint8_t Byte(int value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

uint8_t Sum(const uint8_t *data, size_t length)
{
    // The sum runs in unsigned int and is cut to eight bits, that is, it is taken modulo 256.
    return static_cast<uint8_t>(std::accumulate(data, data + length, 0u));
}

} // namespace

Bytes Bds1602Command(int unit, int bus, int source)
{
    // Example: unit 1, bus 0x12 and source 0x15 give A1 02 05.
    return {Byte(0xA0 | unit), Byte(bus & kBit4Clear), Byte(source & kBit4Clear)};
}

Bytes Bds1602Query(int unit)
{
    return {Byte(0xC0 | unit), 0x00};
}

std::optional<Bds1602State> Bds1602Reply(const uint8_t *data, size_t length, bool query, int unit,
                                         int bus, int source)
{
    if (!data || length < 3) return std::nullopt;
    // Only the low nibble of the first byte is the unit; the A0 or C0 head is masked off, so an
    // echo and a query answer read alike.
    const Bds1602State state{data[0] & 0x0F, data[1] & kBit4Clear, data[2] & kBit4Clear};
    const bool echo = state.unit == unit && state.bus == (bus & kBit4Clear) &&
                      state.source == (source & kBit4Clear);
    // A query answer is accepted whatever it carries; a take's reply must repeat the unit, bus and
    // source.
    if (!query && !echo) return std::nullopt;
    return state;
}

std::vector<CBds1602Decoder::Reply> CBds1602Decoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Reply> replies;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (!(p[0] & kBdsHeadBit)) return 1;
        // A byte with bit 7 set inside the reply is the head of another: this one was stray.
        if ((left > 1 && (p[1] & kBdsHeadBit)) || (left > 2 && (p[2] & kBdsHeadBit))) return 1;
        // The stray test runs before this wait, so a head followed by another head is dropped even
        // before three bytes have arrived. Example: A1 C1 00 00 drops A1 and yields C1 00 00.
        if (left < kBdsReplyLength) return 0;
        replies.push_back({p[0], p[1], p[2]});
        return kBdsReplyLength;
    });
    return replies;
}

Bytes Aps1602Frame(uint8_t high, uint8_t command, const Bytes &arguments)
{
    // The length nibble holds at most 15 arguments; any beyond that are left out of the frame.
    const auto n = static_cast<uint8_t>(arguments.size() & 0x0F);
    Bytes frame{kApsHead, static_cast<uint8_t>((high & 0x0F) << 4 | n), command};
    std::copy(arguments.begin(), arguments.begin() + n, std::back_inserter(frame));
    // Example: Aps1602Take(3) gives 55 21 10 03 followed by the check 2 + 0x10 + 0x03 = 0x15.
    frame.push_back(static_cast<uint8_t>((high & 0x0F) + Sum(frame.data() + 2, frame.size() - 2)));
    return frame;
}

Bytes Aps1602Take(int source)
{
    return Aps1602Frame(2, 0x10, {Byte(source)});
}

Bytes Aps1602Preset(int source)
{
    return Aps1602Frame(2, 0x11, {Byte(source)});
}

Bytes Aps1602ProgramQuery()
{
    return Aps1602Frame(6, 0x21, {});
}

Bytes Aps1602PresetQuery()
{
    return Aps1602Frame(6, 0x20, {});
}

Aps1602Verdict Aps1602Reply(const uint8_t *data, size_t length)
{
    Aps1602Verdict verdict;
    if (!data || length < 1) return verdict;
    const uint8_t high = data[0] >> 4;
    const size_t n = data[0] & 0x0F;
    // A block is its length byte, n + 1 bytes and the check, hence n + 3.
    if (length < n + 3) return verdict;
    if (Byte(high + Sum(data + 1, n + 1)) != data[n + 2]) return verdict;
    // H = 1 is an acknowledgement, good only when its first byte is 01. H = 7 with n of at least 1
    // is a status reply: its first byte names the query (21 program, 20 preset) and its second is
    // the source. Any other H with a good check is accepted with nothing to report.
    if (high == 0x1) {
        verdict.ok = data[1] == 0x01;
        return verdict;
    }
    verdict.ok = true;
    if (high == 0x7 && n >= 1) {
        verdict.query = data[1];
        if (data[1] == 0x21) verdict.program = data[2];
        if (data[1] == 0x20) verdict.preset = data[2];
    }
    return verdict;
}

std::vector<Aps1602Verdict> CAps1602Decoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Aps1602Verdict> verdicts;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        // The first reply whose check holds goes with the bytes before it; without one, the
        // bytes before the first place where one may still be coming go.
        size_t keep = left;
        // Example: with five bytes whose first claims n = 15, offset 0 cannot complete, so keep
        // becomes 0. If a good three-byte block starts at offset 2, it is reported and all five
        // bytes are consumed.
        for (size_t at = 0; at < left; ++at) {
            const size_t n = p[at] & 0x0F;
            if (left - at < n + 3) {
                keep = std::min(keep, at);
                continue;
            }
            if (Byte((p[at] >> 4) + Sum(p + at + 1, n + 1)) == p[at + n + 2]) {
                verdicts.push_back(Aps1602Reply(p + at, n + 3));
                return at + n + 3;
            }
        }
        // keep is the first offset that may still complete, or all bytes when none can; 0 means
        // wait for more.
        return keep;
    });
    return verdicts;
}

Bytes Avs300Frame(int entry)
{
    // Example: entry 3 gives 80 02 82; entry 17 wraps to source 0.
    const uint8_t source = Byte((entry - 1) & 0x0F);
    return {0x80, source, Byte(source + 0x80)};
}

Bytes BjasFrame(int output, int input1, int input2)
{
    const uint8_t x = Byte(output), y = Byte(input1), z = Byte(input2);
    // 0x14 is 04 ^ 10, so the check is the XOR of every byte after the leading 01.
    return {0x01, 0x04, 0x10, x, y, z, Byte(x ^ y ^ z ^ 0x14)};
}

std::optional<Bytes> BjsxFrame(int source)
{
    if (source < 0 || source > 7) return std::nullopt;
    // The last byte equals the sum of the three before it, 01 + s + 00.
    return Bytes{0xAA, 0x01, Byte(source), 0x00, Byte(source + 1)};
}

int BjsxReplyCode(uint8_t first)
{
    if (first >= 0x01 && first <= 0x03) return first;
    // Example: 0x02 gives 2, 'Y' gives 0 and 0x00 gives 4.
    return first == 'Y' ? 0 : 4;
}

std::vector<int> CBjsxDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<int> codes;
    // No state is kept between calls, and a null pointer yields no codes.
    if (data) std::transform(data, data + length, std::back_inserter(codes), BjsxReplyCode);
    return codes;
}

Bytes BjsxV20Take(int source)
{
    if (source < 0 || source > 15) return {};
    // Example: source 2 gives AA 00 11 20 25, whose byte sum is 0x100.
    return {0xAA, 0x00, 0x11, Byte(source * 16), Byte(0x45 - source * 16)};
}

Bytes BjsxV20Route(int source)
{
    if (source < 0 || source > 15) return {};
    // The head BB A1 sums to 0x15C, so 0xA4 - s*16 brings the total to 0x200.
    return {0xBB, 0xA1, Byte(source * 16), Byte(0xA4 - source * 16)};
}

std::vector<BjsxV20Reply> CBjsxV20Decoder::Feed(const uint8_t *data, size_t length)
{
    using Kind = BjsxV20Reply::Kind;
    std::vector<BjsxV20Reply> replies;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (p[0] == kBjsxV20Route) {
            if (left < kBjsxV20RouteLength) return 0;
            // The third byte carries the input in its high nibble and the output in its low one;
            // the second and fourth bytes are not read.
            replies.push_back({Kind::Route, p[2] & 0x0F, p[2] >> 4, -1});
            return kBjsxV20RouteLength;
        }
        if (p[0] == kBjsxV20Error) {
            if (left < kBjsxV20ErrorLength) return 0;
            replies.push_back({Kind::Error, -1, -1, p[1]});
            return kBjsxV20ErrorLength;
        }
        // Any byte other than the route and error heads counts as one reply on its own.
        replies.push_back({p[0] == kBjsxV20Accepted ? Kind::Accepted : Kind::Other});
        return 1;
    });
    return replies;
}

Bytes BoHuiFrame(const std::array<uint8_t, 8> &state)
{
    Bytes frame{0xFF, 0x00, 0x00};
    frame.insert(frame.end(), state.begin(), state.end());
    uint8_t check = 0;
    for (uint8_t b : frame) check ^= b;
    // The leading FF takes part in the XOR, and the result is masked to seven bits.
    frame.push_back(check & 0x7F);
    return frame;
}

Bytes Network1616Frame(int output, int input)
{
    // There is no check byte; instead the output and input pair is sent twice, under heads 90 and
    // A0.
    return {0x90, Byte(output), Byte(input), 0xA0, Byte(output), Byte(input)};
}

Bytes OnyxTake(int unit, int level, int entry, int channel)
{
    Bytes frame{kOnyxHead,          Byte(unit),  kOnyxCommand,
                Byte(level | 0x10), Byte(entry), Byte(channel)};
    // Example: unit 0x79, level 15, entry 1 and channel 2 give 21 79 04 1F 01 02 and the sum 0x9F.
    frame.push_back(Sum(frame.data() + 1, 5));
    return frame;
}

Bytes OnyxPollAnswer(int unit)
{
    // For unit 0x79 this is F9 00.
    return {Byte(unit + 0x80), 0x00};
}

std::vector<COnyxDecoder::Event> COnyxDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Event> events;
    const uint8_t poll = Byte(m_unit + 0x80);
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (p[0] != kOnyxMatrixHead) return 1;
        if (left < 2) return 0;
        // A poll is told apart from a confirmation by its second byte, which is u + 80 rather than
        // u.
        if (p[1] == poll) {
            events.push_back({true, 0, 0});
            return 2;
        }
        if (p[1] != Byte(m_unit)) return 1;
        // Each byte is tested as soon as it arrives, so a wrong third or fourth byte drops the
        // head without waiting for all seven.
        if (left >= 3 && p[2] != kOnyxCommand) return 1;
        // The confirmation carries level | 01, unlike the level | 10 of the take frame.
        if (left >= 4 && p[3] != Byte(m_level | 0x01)) return 1;
        if (left < kOnyxConfirmLength) return 0;
        events.push_back({false, p[4], p[5]});
        return kOnyxConfirmLength;
    });
    return events;
}

} // namespace swframe
