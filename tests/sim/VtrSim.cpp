/*
 * Simulates a Sony 9-pin VTR. The peer's reader cuts whole frames by the data count in CMD-1's low
 * nibble and hands each one to Respond. Respond records the frame under the lock, applies the
 * silent, refusal and unanswered settings, and otherwise answers through Reply. Reply builds the
 * data replies (model, status, time code) and changes the transport for play, stop, eject and cue,
 * acknowledging those. The position is a base frame plus the time played since playFromMs_, and
 * TapeAt rebuilds it afterwards from the recorded commands alone.
 */
#include "tests/sim/VtrSim.h"

#include "platform/TimeSource.h"

#include <cstdlib>
#include <thread>

namespace kestsim {

namespace {

uint8_t Sum(const Bytes &bytes)
{
    // The checksum is the low byte of the plain sum of every byte before it, e.g. 0x10 + 0x01
    // gives 0x11, the last byte of kAck.
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    return static_cast<uint8_t>(sum);
}

uint8_t Bcd(int value)
{
    // Two decimal digits, one per nibble, so the value should be 0..99: 59 becomes 0x59.
    return static_cast<uint8_t>((value / 10) << 4 | (value % 10));
}

int FromBcd(uint8_t b)
{
    return (b >> 4) * 10 + (b & 0x0F);
}

// A whole frame at the head of the pending bytes: its length, else 0.
size_t WholeFrame(const Bytes &pending)
{
    if (pending.size() < 2) return 0;
    // The length is the data count plus CMD-1, CMD-2 and the checksum, e.g. 0x61 0x20 with one
    // data byte takes 4 bytes.
    const size_t length = static_cast<size_t>(pending[0] & 0x0F) + 3;
    return pending.size() >= length ? length : 0;
}

const Bytes kAck{0x10, 0x01, 0x11};

} // namespace

VtrSim::VtrSim(PtyPair &pty) : peer_(pty)
{
    // Respond runs on the peer's threads, once per whole frame found.
    peer_.When(WholeFrame, [this](const Bytes &request) { return Respond(request); });
}

Bytes VtrSim::Frame(uint8_t group, uint8_t cmd2, const Bytes &data)
{
    Bytes frame;
    frame.reserve(data.size() + 3);
    // Only the group's high nibble is kept, and the data count fills the low nibble.
    frame.push_back(static_cast<uint8_t>((group & 0xF0) | data.size()));
    frame.push_back(cmd2);
    for (const uint8_t byte : data) frame.push_back(byte);
    frame.push_back(Sum(frame));
    return frame;
}

uint64_t VtrSim::NowMs()
{
    return plat::MonotonicNanos() / 1000000u;
}

int32_t VtrSim::PositionLocked() const
{
    if (!playing_) return position_;
    // Play runs at 25 frames a second from the base, so 2000 ms played adds 50 frames.
    return position_ + static_cast<int32_t>((NowMs() - playFromMs_) * 25 / 1000);
}

Bytes VtrSim::Reply(const Command &c)
{
    if (c.Is(0x00, 0x11)) return Frame(0x10, 0x11, {model_[0], model_[1]});
    if (c.Is(0x61, 0x20)) {
        Bytes status(16, 0);
        if (!tape_) status[0] |= 0x20;
        if (playing_) status[1] |= 0x01;
        if (!playing_) status[1] |= 0x20;
        if (cueComplete_) status[2] |= 0x01;
        if (byte4_) status[4] |= 0x01;
        // The request's data byte gives the first status byte in its high nibble and the count in
        // its low nibble, so 0x24 asks for bytes 2 to 5. Empty data asks for none.
        const int first = c.data.empty() ? 0 : c.data[0] >> 4;
        const int count = c.data.empty() ? 0 : c.data[0] & 0x0F;
        return Frame(0x70, 0x20, Bytes(status.begin() + first, status.begin() + first + count));
    }
    if (c.Is(0x61, 0x0C)) {
        int32_t frames = PositionLocked();
        // Negative positions wrap by one day of frames (24 * 3600 * 25), so -1 reads 23:59:59:24.
        if (frames < 0) frames += 2160000;
        Bytes time{Bcd(frames % 25), Bcd(frames / 25 % 60), Bcd(frames / 1500 % 60),
                   Bcd(frames / 90000 % 24)};
        if (badTimecodes_ > 0) {
            --badTimecodes_;
            time[3] = 0x25;
        }
        if (timecodeFlags_) {
            time[0] |= 0xC0;
            time[1] |= 0x80;
            time[2] |= 0x80;
            time[3] |= 0xC0;
        }
        // The reply's CMD-2 is 0x04 when there is no data or the data is 0x01, and 0x00 otherwise.
        return Frame(0x70, c.data.empty() || c.data[0] == 0x01 ? 0x04 : 0x00, time);
    }
    if (c.Is(0x60, 0x36)) return Frame(0x70, 0x36, {0x01});

    if (c.Is(0x20, 0x01)) {
        // The timer restarts only from stopped, so a repeated play keeps the running position.
        // Without tape the machine stays stopped.
        if (!playing_) playFromMs_ = NowMs();
        playing_ = tape_;
    } else if (c.Is(0x20, 0x00) || c.Is(0x20, 0x05)) {
        // The position must be frozen where play has taken it before playing_ is cleared.
        position_ = PositionLocked();
        playing_ = false;
    } else if (c.Is(0x20, 0x0F)) {
        playing_ = false;
        tape_ = false;
    } else if (c.Is(0x24, 0x31) && c.data.size() == 4) {
        playing_ = false;
        // The cue data is BCD frames, seconds, minutes and hours, lowest first.
        position_ =
            ((FromBcd(c.data[3]) * 60 + FromBcd(c.data[2])) * 60 + FromBcd(c.data[1])) * 25 +
            FromBcd(c.data[0]);
        cueComplete_ = cuesComplete_;
    }
    return kAck;
}

Answer VtrSim::Respond(const Bytes &request)
{
    Command command;
    command.cmd1 = request[0];
    command.cmd2 = request[1];
    command.data.assign(request.begin() + 2, request.end() - 1);
    command.tick = plat::GetTickCount();
    std::lock_guard<std::mutex> lk(m_);
    commands_.Add(command);
    // A silent or refusing machine does not carry the command out.
    const Faults faults = peer_.GetFaults();
    if (faults.silent) return peer_.Shape({});
    const Bytes nak = Frame(0x10, 0x12, {0x80});
    bool refused = faults.nak;
    for (const auto &[group, cmd2] : refused_) refused = refused || command.Is(group, cmd2);
    // A refusal takes precedence over an unanswered setting. An unanswered command is still
    // carried out through Reply, and its reply is dropped.
    if (!refused && unansweredCount_ > 0 && command.Is(unanswered_.first, unanswered_.second)) {
        --unansweredCount_;
        Reply(command);
        return Answer::Silence();
    }
    // A refused command never reaches Reply, so its state change does not happen. The NAK also
    // goes to Shape as the peer's refusal answer.
    return peer_.Shape(refused ? nak : Reply(command), nak);
}

void VtrSim::SetTape(bool present)
{
    std::lock_guard<std::mutex> lk(m_);
    tape_ = present;
}

void VtrSim::SetPosition(int32_t frames)
{
    std::lock_guard<std::mutex> lk(m_);
    position_ = frames;
    // Restarting the timer here makes a playing machine run on from the new frame.
    playFromMs_ = NowMs();
}

void VtrSim::SetCueComplete(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    cueComplete_ = on;
}

void VtrSim::SetCuesComplete(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    cuesComplete_ = on;
}

void VtrSim::SetStatusByte4(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    byte4_ = on;
}

void VtrSim::SetModel(uint8_t high, uint8_t low)
{
    std::lock_guard<std::mutex> lk(m_);
    model_[0] = high;
    model_[1] = low;
}

bool VtrSim::Playing() const
{
    std::lock_guard<std::mutex> lk(m_);
    return playing_;
}

int32_t VtrSim::Position() const
{
    std::lock_guard<std::mutex> lk(m_);
    return PositionLocked();
}

void VtrSim::SetSilent(bool on)
{
    peer_.ChangeFaults([&](Faults &f) { f.silent = on; });
}

void VtrSim::SetNak(bool on)
{
    peer_.ChangeFaults([&](Faults &f) { f.nak = on; });
}

void VtrSim::SetRefused(uint8_t cmd1, uint8_t cmd2, bool on)
{
    // Kinds are stored by group (high nibble), so the data count in CMD-1 does not matter. Erasing
    // first means no kind is kept twice.
    const std::pair<uint8_t, uint8_t> kind{static_cast<uint8_t>(cmd1 & 0xF0), cmd2};
    std::lock_guard<std::mutex> lk(m_);
    std::erase(refused_, kind);
    if (on) refused_.push_back(kind);
}

void VtrSim::SetUnanswered(uint8_t cmd1, uint8_t cmd2, int count)
{
    std::lock_guard<std::mutex> lk(m_);
    unanswered_ = {static_cast<uint8_t>(cmd1 & 0xF0), cmd2};
    unansweredCount_ = count;
}

void VtrSim::SetDelay(uint32_t ms)
{
    peer_.ChangeFaults([&](Faults &f) { f.delayMs = ms; });
}

void VtrSim::SetSplit(size_t pieceSize, uint32_t gapMs)
{
    peer_.ChangeFaults([&](Faults &f) {
        f.chunkSize = pieceSize;
        f.gapMs = gapMs;
    });
}

void VtrSim::SetBadChecksum(bool on)
{
    peer_.ChangeFaults([&](Faults &f) { f.badCheck = on; });
}

void VtrSim::SetGarbage(Bytes garbage)
{
    peer_.ChangeFaults([&](Faults &f) { f.garbage = garbage; });
}

void VtrSim::SetBadTimecodes(int count)
{
    std::lock_guard<std::mutex> lk(m_);
    badTimecodes_ = count;
}

void VtrSim::SetTimecodeFlags(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    timecodeFlags_ = on;
}

double VtrSim::TapeAt(uint32_t tick) const
{
    const std::vector<Command> commands = commands_.Items();
    const Command *cue = nullptr;
    for (const Command &c : commands) {
        // Only cues with four data bytes that come before the first play count, and the last such
        // cue wins.
        if (c.Is(0x24, 0x31) && c.data.size() == 4) cue = &c;
        if (!c.Is(0x20, 0x01)) continue;
        if (!cue) return -1;
        const Bytes &tc = cue->data;
        const int32_t cued =
            ((FromBcd(tc[3]) * 60 + FromBcd(tc[2])) * 60 + FromBcd(tc[1])) * 25 + FromBcd(tc[0]);
        // Ticks are in ms and a frame is 40 ms. A cue at 00:00:10:00 (250 frames) and a tick 1000
        // ms after the play give 275.0.
        return cued + static_cast<int32_t>(tick - c.tick) / 40.0;
    }
    return -1;
}

size_t VtrSim::Count(uint8_t cmd1, uint8_t cmd2) const
{
    return commands_.CountOf([&](const Command &c) { return c.Is(cmd1, cmd2); });
}

bool VtrSim::WaitFor(uint8_t cmd1, uint8_t cmd2, size_t count, uint32_t ms) const
{
    return commands_.WaitFor(count, ms, [&](const Command &c) { return c.Is(cmd1, cmd2); });
}

} // namespace kestsim
