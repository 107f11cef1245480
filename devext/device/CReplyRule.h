// The reply rule of a serial line: which frame a block of received bytes answers. No port, no
// lock, no clock: CSerialIO keeps one under its receive lock and hands it the places and ticks.
//
// A reply belongs to one frame. Every frame on the line (and every listening request, and
// every new port) is numbered and marked at its place in the line's stream: the count of bytes
// received when it went out, after the line's turnaround gap. A block received before that
// place belongs to the exchange before, however late the port hands it on; it still reaches the
// protocol (a switch's own message is kept and acknowledged, a poll answered), but what it reads
// answers nothing. The first bytes from the place on begin the frame's replies: a decoder starts
// afresh there. A reply that names its command answers only that command (a model reads one
// that names another as none); one that names none (an ACK, a NAK) is told apart by its place
// alone. So an exchange left without its reply (its tries ran out while a reply was still due,
// or its stop was set) is abandoned for its reply window (the reply wait, from its frame): the
// next frame waits until that reply has come (a reading other than KeepWaiting) or the window
// has passed, as whatever arrives meanwhile belongs to the abandoned exchange.
#pragma once

#include "devext/Devext20Api.h"

#include <cstddef>
#include <cstdint>
#include <optional>

class DEVEXT20_API CReplyRule {
public:
    // What a protocol makes of the replies to a request.
    enum class ReplyCheck {
        Accept,      // the request succeeded
        Refuse,      // the device refused it (a negative acknowledgement): no further try
        Retry,       // not the awaited reply: the next try
        KeepWaiting, // the answer is still to come: no further try is written, but the
                     // request waits on for the rest of its reply waits
    };
    // Where a block stands against the frame on the line: its first `early` bytes came before
    // the frame and belong to the exchange before it; `begins` when the rest is the first the
    // receive path gets of what followed the frame.
    struct BlockPlace {
        size_t early = 0;
        bool begins = false;
    };

    // A block of `length` bytes received at `place` (null: now, after every frame): where it
    // stands. Each frame begins once.
    BlockPlace Place(const uint64_t *place, size_t length);
    // A block (of a protocol that reads no replies) came for the frame on the line.
    void Count() { ++m_nAnswers; }
    // Notes how replies read (none: they tell nothing), for the frame on the line or, when
    // `early`, for the one before it. True when that is news for a waiting request: a reading
    // of the replies to the frame on the line. A reading other than KeepWaiting is the reply
    // an abandoned frame was waited for.
    bool Note(std::optional<ReplyCheck> reading, bool early);
    // What the replies to the frame on the line (`early`: to the one before) read so far.
    std::optional<ReplyCheck> ReadingOf(bool early) const { return early ? m_earlier : m_reading; }

    // A new frame on the line at `place` in the stream: its number. What the replies to the
    // frame before read becomes the earlier reading.
    uint64_t Mark(uint64_t place);
    // Whether a block or a reading came for the frame numbered `exchange` since it was marked
    // (none once another frame is marked).
    bool AnsweredSince(uint64_t exchange) const
    {
        return m_nExchange == exchange && m_nAnswers > 0;
    }
    // The request of the frame numbered `exchange`, written at tick `writtenTick`, ended
    // without the reply that would have ended it: that reply may come within `replyMs` of the
    // write. Nothing once another frame is marked or once its replies read other than
    // KeepWaiting.
    void Abandon(uint64_t exchange, uint32_t writtenTick, uint32_t replyMs);
    // At tick `now`: how long the reply of an abandoned frame may still take before the next
    // frame goes out (0: none due, and forgotten).
    uint32_t AbandonedWindowLeft(uint32_t now);
    // A new port: its stream starts again at 0, with nothing on its way; a frame of the old
    // one is no longer on the line.
    void NewPort();

private:
    uint64_t m_nExchange = 0;            // the number of the frame on the line
    uint64_t m_nAnswerFrom = 0;          // its place in the line's stream
    bool m_bBegun = true;                // the receive path has had bytes from that place on
    uint64_t m_nAnswers = 0;             // blocks (a plain protocol) or readings for it
    std::optional<ReplyCheck> m_reading; // what the replies to it read
    std::optional<ReplyCheck> m_earlier; // what the replies to the frame before it read
    // The frame left without its reply while that reply may still come (0: none); when it
    // went out and how long its reply may take.
    uint64_t m_nAbandoned = 0;
    uint32_t m_dwAbandonedTick = 0;
    uint32_t m_nAbandonedMs = 0;
};
