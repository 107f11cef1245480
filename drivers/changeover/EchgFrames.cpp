/*
 * Builds the switch frames and picks status frames and replies out of received bytes. Each Feed
 * passes a lambda to Scan that returns how many bytes it consumed at the current position, or 0
 * when a frame is not yet complete.
 */
#include "drivers/changeover/EchgFrames.h"

namespace echg {

namespace {
constexpr uint8_t k422Head = 0x55;
constexpr uint8_t k422Tail = 0xAA;
constexpr uint8_t k422Main = 0x00;
constexpr uint8_t k422Backup = 0x0F;
constexpr uint8_t k485Head = 0xAA;
constexpr uint8_t k485Main = 5;
constexpr uint8_t k485Backup = 10;
constexpr uint8_t k485Ack = 0x00;
constexpr size_t k485AnswerSize = 4;
} // namespace

Frame3 Encode422Switch(int position)
{
    return {k422Head, position == 1 ? k422Main : k422Backup, k422Tail};
}

Frame3 Encode485Switch(int position)
{
    const uint8_t code = position == 1 ? k485Main : k485Backup;
    return {k485Head, code, code};
}

std::vector<uint8_t> C422StatusDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<uint8_t> statuses;
    // 1 skips a byte that is no head, 3 takes a whole frame, and 0 leaves a head with fewer than 3
    // bytes after it.
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (p[0] != k422Head) return 1;
        if (left < 3) return 0;
        // No frame began at this head: the next one may begin at the status byte.
        if (p[2] != k422Tail) return 1;
        statuses.push_back(p[1]);
        return 3;
    });
    return statuses;
}

void C485ReplyDecoder::ExpectQuery(bool query)
{
    m_bQuery = query;
    // Pending bytes are dropped so that they are not read under the new expectation.
    Reset();
}

std::vector<C485ReplyDecoder::Reply> C485ReplyDecoder::Feed(const uint8_t *data, size_t length)
{
    std::vector<Reply> replies;
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        // In command mode each byte stands alone: a 0x00 is an acknowledgement and any other byte
        // is skipped.
        if (!m_bQuery) {
            if (p[0] == k485Ack) replies.push_back(Reply{});
            return 1;
        }
        if (left < k485AnswerSize) return 0;
        // Bytes 01 01 02 02 give address 1 and state 2, while 01 02 02 02 drop the 01 and the
        // search tries again one byte on.
        if (p[0] != p[1] || p[2] != p[3]) return 1;
        replies.push_back(Reply{true, p[0], p[2]});
        return k485AnswerSize;
    });
    return replies;
}

} // namespace echg
