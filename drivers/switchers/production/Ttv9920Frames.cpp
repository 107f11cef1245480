/*
 * Turns request numbers into TTV9920 frames through a fixed 40-row table and reads back one reply
 * per request. Frame finds the row with FindRow, then writes the length byte, unit 01, the command
 * and the caller's data. CReplyDecoder::Feed judges the first bytes through the base's Scan. Once
 * it has reported a reply it sets m_bDone, so every later Feed returns nothing until Reset clears
 * the flag. A new request therefore needs Reset before its reply can be read.
 */
#include "drivers/switchers/production/Ttv9920Frames.h"

#include <algorithm>
#include <array>

namespace ttvframe {

namespace {

// Rows run from 1 to 40 in order. Requests 14, 15, 16 and 18 have length 0, so the data decide
// their length.
constexpr std::array<Row, 40> kTable{{
    {1, 0xC0, 3},  {2, 0xC1, 3},  {3, 0xC2, 3},  {4, 0xC3, 3},  {5, 0xC4, 3},  {6, 0xC5, 5},
    {7, 0xC6, 3},  {8, 0xC7, 3},  {9, 0xC8, 3},  {10, 0xCA, 3}, {11, 0xCC, 5}, {12, 0xCE, 3},
    {13, 0xCF, 3}, {14, 0xD0, 0}, {15, 0xD1, 0}, {16, 0xD2, 0}, {17, 0xD4, 8}, {18, 0xD5, 0},
    {19, 0xD6, 4}, {20, 0xD7, 4}, {21, 0xD8, 3}, {22, 0xFF, 3}, {23, 0x40, 2}, {24, 0x41, 2},
    {25, 0x42, 2}, {26, 0x43, 2}, {27, 0x44, 2}, {28, 0x46, 3}, {29, 0x47, 3}, {30, 0x48, 2},
    {31, 0x4A, 2}, {32, 0x4C, 2}, {33, 0x50, 3}, {34, 0x51, 3}, {35, 0x52, 3}, {36, 0x54, 2},
    {37, 0x55, 2}, {38, 0x56, 3}, {39, 0x57, 3}, {40, 0x58, 2},
}};

constexpr uint8_t kAck = 0x80;
constexpr uint8_t kShortAck = 0x84;
constexpr uint8_t kUnit = 0x01;

} // namespace

// Linear search; the first row with the number wins.
const Row *FindRow(int number)
{
    const auto row = std::find_if(kTable.begin(), kTable.end(),
                                  [number](const Row &r) { return r.number == number; });
    return row == kTable.end() ? nullptr : &*row;
}

Bytes Frame(int number, const Bytes &data)
{
    const Row *row = FindRow(number);
    if (!row) return {};
    // Data plus unit and command, capped at 0xFF so it fits the length byte. For example, request
    // 14 with three data bytes gives 05 01 D0 d0 d1 d2.
    const size_t length = row->length ? row->length : std::min<size_t>(data.size() + 2, 0xFF);
    Bytes frame(length + 1, 0x00);
    frame[0] = static_cast<uint8_t>(length);
    if (length >= 1) frame[1] = kUnit;
    if (length >= 2) frame[2] = row->command;
    // For example, request 17 (length 8) with two data bytes gives 08 01 D4 d0 d1 followed by four
    // 00 bytes.
    for (size_t i = 0; i < data.size() && i + 3 < frame.size(); ++i) frame[i + 3] = data[i];
    return frame;
}

Bytes RateDigits(int rate)
{
    // For example, 125 gives A1 02 05, 1500 is clamped to A9 09 09, and -5 gives A0 00 00.
    const int r = std::clamp(rate, 0, 999);
    return {static_cast<uint8_t>(0xA0 + r / 100), static_cast<uint8_t>(r / 10 % 10),
            static_cast<uint8_t>(r % 10)};
}

Bytes LinkTest()
{
    return {0x00, 0x30, 0x00, 0x30};
}

std::vector<Reply> CReplyDecoder::Feed(const uint8_t *data, size_t length)
{
    if (m_bDone || !data || length == 0) return {};
    std::vector<Reply> replies;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        const uint8_t b0 = p[0];
        size_t need = 1;
        ReplyState state = ReplyState::Failed;
        // 01 80 is an acknowledgement. 01 followed by any other byte is a refusal, reported with
        // both bytes.
        if (b0 == kUnit) {
            need = 2;
            if (left >= need && p[1] == kAck) state = ReplyState::Acknowledged;
        } else if (b0 == kShortAck) {
            state = ReplyState::Acknowledged;
        } else if (b0 >= 3 && b0 + 1 <= kMaxReply) {
            // A data reply names its length; its second byte tells it from noise.
            if (left < 2) return 0;
            if (p[1] == kUnit) {
                need = b0 + 1u;
                // For example, 05 01 C3 xx yy gives 6 bytes as Data. A third byte below 0x80
                // reports the same 6 bytes as Failed.
                if (left >= 3 && (p[2] & 0x80)) state = ReplyState::Data;
            }
        }
        if (left < need) return 0;
        m_bDone = true;
        replies.push_back(Reply{state, Bytes(p, p + need)});
        // Using up everything left drops the bytes that follow the reply in this chunk.
        return left;
    });
    return replies;
}

void CReplyDecoder::Reset()
{
    CStreamDecoder::Reset();
    // Clearing the flag lets the next Feed report a reply again.
    m_bDone = false;
}

} // namespace ttvframe
