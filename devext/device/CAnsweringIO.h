// The answering core of every request-and-reply protocol: a model names its reply decoder and
// says how a block of its replies reads; the core feeds every received block to the decoder
// in the order the line received it, hands what the replies read to the request on the line
// (CSerialIO::Request with ReadingTest) and lets the model answer what wants an answer.
//
// Which frame a reply answers is the line's reply rule (CReplyRule): the decoder starts afresh
// where the stream reaches a frame, and replies from before it are read and reach the model,
// but answer nothing. A reply that names its command is matched by the model: it compares what
// the reply names with what its arm noted, and reads one that names another as none.
#pragma once

#include "devext/device/CSerialIO.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

template <class Decoder, class Base = CSerialIO> class CAnsweringIO : public Base {
public:
    using Event = typename decltype(std::declval<Decoder &>().Feed(nullptr, 0))::value_type;
    using ReplyCheck = CSerialIO::ReplyCheck;

    // A block as if the line had received it now (after every frame written). 1 when its
    // replies read as anything but a refusal of the frame on the line.
    int OnRecvData(int port, pointer_t &data) final { return Take(port, data, nullptr); }

    // What the replies to the frame on the line read so far (none before one came).
    std::optional<ReplyCheck> Reading() const
    {
        return this->Received([this] { return this->Rule().ReadingOf(false); });
    }

protected:
    using Base::Base;

    // How the replies of one block read for the request on the line: Accept, Refuse, Retry
    // (another reply: the next try) or KeepWaiting (an acknowledgement before the answer);
    // none when they tell the request nothing (a poll, a message of the device's own, the
    // reply to another command): its wait goes on. Under the receive lock, where the model
    // keeps what they report. Replies that came before the frame on the line are read too
    // (what they report is kept), but what they read answers nothing.
    virtual std::optional<ReplyCheck> Read(const std::vector<Event> &replies) = 0;
    // After Read, outside the receive lock: what the model writes back to the device for them
    // (a poll's answer, an acknowledgement), wherever they came in the stream. Base: nothing.
    virtual void Answer(const std::vector<Event> &) {}
    // Where the stream reaches a new frame, under the receive lock, after the decoder's reset:
    // the model forgets what replies to earlier frames left for the request side. Base:
    // nothing.
    virtual void ForgetReplies() {}
    // For Read: what the earlier replies to the same frame read (none before one came).
    std::optional<ReplyCheck> ReadSoFar() const { return this->Rule().ReadingOf(m_bEarly); }
    // For Read: whether the replies it reads came before the request's frame went out (they
    // belong to an earlier request, whichever that was).
    bool ReadingEarly() const { return m_bEarly; }

    int Receive(int port, pointer_t &data, uint64_t place) override
    {
        return Take(port, data, &place);
    }

    Decoder m_decoder; // under the receive lock

private:
    int Take(int, pointer_t &data, const uint64_t *place)
    {
        const auto *bytes = static_cast<const uint8_t *>(data.data);
        const size_t length = bytes && data.length > 0 ? static_cast<size_t>(data.length) : 0;
        if (length == 0) return 0;
        std::vector<Event> heard;
        std::optional<ReplyCheck> reading;
        bool wake = false;
        this->Received([&] {
            const auto where = this->Rule().Place(place, length);
            const auto read = [&](const uint8_t *from, size_t count, bool early) {
                std::vector<Event> events = m_decoder.Feed(from, count);
                if (events.empty()) return;
                m_bEarly = early;
                const std::optional<ReplyCheck> got = Read(events);
                m_bEarly = false;
                if (!early && got) reading = got;
                wake = this->Rule().Note(got, early) || wake;
                heard.insert(heard.end(), std::make_move_iterator(events.begin()),
                             std::make_move_iterator(events.end()));
            };
            if (where.early > 0) read(bytes, where.early, true);
            if (length == where.early) return;
            if (where.begins) {
                m_decoder.Reset();
                ForgetReplies();
            }
            read(bytes + where.early, length - where.early, false);
        });
        if (!heard.empty()) Answer(heard);
        if (wake) this->SignalReply();
        return reading && *reading != ReplyCheck::Refuse ? 1 : 0;
    }

    bool m_bEarly = false; // under the receive lock: Read is reading replies to an earlier frame
};
