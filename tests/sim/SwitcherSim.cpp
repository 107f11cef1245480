/*
 * Simulates one of three serial switchers on a ScriptedPeer. The constructor registers, for the
 * chosen model, a function that finds where the next complete frame ends in the pending bytes and
 * a handler that answers that frame. Each handler locks m_, updates the program and preset
 * sources, and either counts a query or records the command in commands_. It then passes its reply
 * through peer_.Shape, which applies the configured faults. For ONYX, Poll writes to the line
 * unprompted, and PollAnswers separates the replies from the take frames in everything the peer
 * received.
 */
#include "tests/sim/SwitcherSim.h"

#include <chrono>
#include <algorithm>
#include <iterator>

namespace kestsim {

namespace {

constexpr uint8_t kApsHead = 0x55;
constexpr uint8_t kOnyxTake = 0x21;
constexpr uint8_t kOnyxMatrix = 0x23;
constexpr size_t kOnyxTakeLength = 7;

uint8_t Low8(unsigned value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// BDS1602: a query of two bytes or a command of three, by the head's top bits.
size_t FindBds(const Bytes &pending)
{
    for (size_t i = 0; i < pending.size(); ++i) {
        const uint8_t head = pending[i] & 0xF0;
        if (head == 0xC0 && i + 1 < pending.size()) return i + 2;
        if (head == 0xA0 && i + 2 < pending.size()) return i + 3;
        if (head == 0xC0 || head == 0xA0) return 0;
    }
    return 0;
}

// APS1602: 55, length byte, then n + 2 more.
size_t FindAps(const Bytes &pending)
{
    // A 55 that is the last byte is not yet a frame, because its length byte is missing. Only the
    // low nibble of the length byte counts: for 55 11 the frame is 2 + 1 + 2 = 5 bytes.
    for (size_t i = 0; i + 1 < pending.size(); ++i) {
        if (pending[i] != kApsHead) continue;
        const size_t end = i + 2 + (pending[i + 1] & 0x0F) + 2;
        return end <= pending.size() ? end : 0;
    }
    return 0;
}

// ONYX: a take frame of seven bytes; other bytes (poll answers) are left to Received.
size_t FindOnyx(const Bytes &pending)
{
    for (size_t i = 0; i < pending.size(); ++i)
        if (pending[i] == kOnyxTake)
            return i + kOnyxTakeLength <= pending.size() ? i + kOnyxTakeLength : 0;
    return 0;
}

// Builds H<<4|(n-1), then the body, then a check that is the low byte of H plus every body byte.
// ApsReply(1, {01}) gives 10 01 02 and ApsReply(1, {02}) gives 10 02 03.
Bytes ApsReply(uint8_t high, Bytes body)
{
    unsigned sum = high;
    for (uint8_t b : body) sum += b;
    Bytes reply{static_cast<uint8_t>(high << 4 | ((body.size() - 1) & 0x0F))};
    std::copy(body.begin(), body.end(), std::back_inserter(reply));
    reply.push_back(Low8(sum));
    return reply;
}

} // namespace

SwitcherSim::SwitcherSim(PtyPair &pty, Model model, uint8_t unit)
    : model_(model), unit_(unit), peer_(pty)
{
    switch (model_) {
    case Model::Bds1602:
        peer_.When(FindBds, [this](const Bytes &request) { return Bds(request); });
        break;
    case Model::Aps1602:
        peer_.When(FindAps, [this](const Bytes &request) { return Aps(request); });
        break;
    case Model::Onyx:
        peer_.When(FindOnyx, [this](const Bytes &request) { return Onyx(request); });
        break;
    }
}

Answer SwitcherSim::Bds(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    // The frame sits at the end of the request. It is a command when the third byte from the end
    // has the A0 head, otherwise the two-byte query.
    const size_t at = request.size() >= 3 && (request[request.size() - 3] & 0xF0) == 0xA0
                          ? request.size() - 3
                          : request.size() - 2;
    Bytes reply;
    if ((request[at] & 0xF0) == 0xC0) {
        ++queries_;
        reply = {static_cast<uint8_t>(0xA0 | unit_), 0x00, Low8(program_)};
    } else {
        const int bus = request[at + 1], source = request[at + 2];
        (bus == 0 ? program_ : preset_) = source;
        commands_.Add({bus, source, 0});
        reply = {request[at], request[at + 1], request[at + 2]};
    }
    return peer_.Shape(reply);
}

Answer SwitcherSim::Aps(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    // FindAps only accepts a request that contains a 55, so this scan stops inside it.
    size_t at = 0;
    while (request[at] != kApsHead) ++at;
    const uint8_t command = request[at + 2];
    Bytes reply;
    if (command == 0x21 || command == 0x20) {
        ++queries_;
        reply = ApsReply(7, {command, Low8(command == 0x21 ? program_ : preset_)});
    } else {
        const int source = request[at + 3];
        // Under the nak fault the sources stay unchanged, but the command is still recorded. Any
        // command byte other than 10 is treated as a preset.
        if (!peer_.GetFaults().nak) (command == 0x10 ? program_ : preset_) = source;
        commands_.Add({command, source, 0});
        reply = ApsReply(1, {0x01});
    }
    // The second reply is the one Shape sends when the peer refuses.
    return peer_.Shape(reply, ApsReply(1, {0x02}));
}

Answer SwitcherSim::Onyx(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    // FindOnyx ends the request with the take frame, so its seven bytes are the last ones.
    const uint8_t *take = request.data() + request.size() - kOnyxTakeLength;
    commands_.Add({0, take[4], take[5]});
    // The confirmation keeps the low nibble of the fourth byte and sets its lowest bit, as in L|1.
    return peer_.Shape(
        {kOnyxMatrix, take[1], take[2], Low8((take[3] & 0x0F) | 0x01), take[4], take[5], 0x00});
}

int SwitcherSim::Queries() const
{
    std::lock_guard<std::mutex> lk(m_);
    return queries_;
}

void SwitcherSim::SetProgram(int source)
{
    std::lock_guard<std::mutex> lk(m_);
    program_ = source;
}

void SwitcherSim::SetPreset(int source)
{
    std::lock_guard<std::mutex> lk(m_);
    preset_ = source;
}

bool SwitcherSim::Poll()
{
    // unit_ plus 0x80 is cut to its low eight bits.
    return peer_.Send({kOnyxMatrix, Low8(unit_ + 0x80u)});
}

Bytes SwitcherSim::PollAnswers() const
{
    // Everything the line sent that is not a take frame is a poll answer.
    Bytes answers;
    const Bytes received = peer_.Received();
    for (size_t i = 0; i < received.size();) {
        // A 21 with fewer than seven bytes behind it is kept as an answer byte.
        if (received[i] == kOnyxTake && i + kOnyxTakeLength <= received.size()) {
            i += kOnyxTakeLength;
            continue;
        }
        answers.push_back(received[i++]);
    }
    return answers;
}

} // namespace kestsim
