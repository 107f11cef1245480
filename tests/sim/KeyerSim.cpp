/*
 * Simulates a keyer of one of three models. The constructor registers that model's matcher and
 * handler, and each handler validates the command found at the request's tail. Apply, called under
 * the mutex that the test accessors also take, records the command and updates the key map.
 * Replies are shaped by the peer's faults; TrikKey never answers.
 */
#include "tests/sim/KeyerSim.h"

#include <chrono>

namespace kestsim {

namespace {

// The first place where `head` starts a whole command of `size` bytes: its end, else 0.
size_t FindCommand(const Bytes &pending, const Bytes &head, size_t size)
{
    // Only the first occurrence of the head counts: if its command is still incomplete the result
    // is 0, even when a whole command follows later.
    for (size_t i = 0; i + head.size() <= pending.size(); ++i) {
        if (!std::equal(head.begin(), head.end(), pending.begin() + static_cast<long>(i))) continue;
        return i + size <= pending.size() ? i + size : 0;
    }
    return 0;
}

// The command of `size` bytes at the end of the request.
Bytes Tail(const Bytes &request, size_t size)
{
    // The request ends where the matcher said, so its last `size` bytes are the command and any
    // earlier bytes are ignored.
    return Bytes(request.end() - static_cast<long>(size), request.end());
}

int HexDigit(uint8_t c)
{
    // Uppercase only; 'a' gives -1.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

KeyerSim::KeyerSim(PtyPair &pty, Model model) : model_(model), peer_(pty)
{
    switch (model_) {
    case Model::Dsk50d:
        peer_.When(
            [](const Bytes &p) {
                return FindCommand(p, {0x12, 0x03}, 6);
            },
            [this](const Bytes &request) { return Dsk50d(request); });
        break;
    case Model::ShiHui:
        peer_.When(
            [](const Bytes &p) {
                return FindCommand(p, {'C', '1'}, 8);
            },
            [this](const Bytes &request) { return ShiHui(request); });
        break;
    case Model::TrikKey:
        peer_.When(
            [](const Bytes &p) {
                return FindCommand(p, {0x55, 0x00, 0x2E}, 6);
            },
            [this](const Bytes &request) { return TrikKey(request); });
        break;
    }
}

void KeyerSim::Apply(const Command &command)
{
    // Under m_, as every caller holds it.
    times_.push_back(std::chrono::steady_clock::now());
    const Faults faults = peer_.GetFaults();
    // A refused or silent command is still recorded and timed, but leaves the key state as it was.
    if (!faults.nak && !faults.silent) keys_[command.key] = command.on;
    commands_.Add(command);
}

Bytes KeyerSim::Dsk50dStatus() const
{
    Bytes block{0x02, 0x15, 'A'};
    // Zero-padded to 11 bytes, then one byte per key 0 to 3 and a trailing zero: 16 bytes in all.
    block.resize(11, 0x00);
    for (int key = 0; key < 4; ++key) {
        const auto found = keys_.find(key);
        block.push_back(found != keys_.end() && found->second ? 0x01 : 0x00);
    }
    block.push_back(0x00);
    return block;
}

Answer KeyerSim::Dsk50d(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    const Bytes c = Tail(request, 6);
    // c[5] must be the XOR of c[1] to c[4]; key 2 on is 0x12 0x03 0x01 0x02 0x01 0x01. A failing
    // command is neither recorded nor answered.
    if ((c[1] ^ c[2] ^ c[3] ^ c[4]) != c[5] || c[2] != 0x01) return Answer::Silence();
    // Built before Apply, so a refusal reports the keys as they were before this command.
    const Bytes refusal = Dsk50dStatus();
    Apply({c[3], c[4] != 0});
    const Bytes done{0x02, 0x01, 'B', 0x43};
    return peer_.Shape(statusReplies_ ? Dsk50dStatus() : done, refusal);
}

Answer KeyerSim::ShiHui(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    const Bytes c = Tail(request, 8);
    const int key = HexDigit(c[3]);
    // For example, "C1D3N01\r" turns key 3 on, and 'S' in place of 'D' turns it off.
    const bool valid = (c[2] == 'D' || c[2] == 'S') && key >= 0 && c[4] == 'N' && c[5] == '0' &&
                       c[6] == '1' && c[7] == '\r';
    // Malformed commands are answered but not recorded.
    if (!valid) return peer_.Shape({'E', 'R', '\r'});
    Apply({key, c[2] == 'D'});
    return peer_.Shape({'O', 'K', '\r'}, {'E', 'R', '\r'});
}

Answer KeyerSim::TrikKey(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    const Bytes c = Tail(request, 6);
    if (c[4] != 0x00 || c[5] != 0x01) return Answer::Silence();
    // The wire key is 0-based and the stored one 1-based; an unset key reads false, so the first
    // press turns it on.
    const int key = c[3] + 1;
    Apply({key, !keys_[key]});
    return Answer::Silence();
}

std::vector<std::chrono::steady_clock::time_point> KeyerSim::CommandTimes() const
{
    std::lock_guard<std::mutex> lk(m_);
    return times_;
}

void KeyerSim::ClearCommands()
{
    std::lock_guard<std::mutex> lk(m_);
    times_.clear();
    commands_.Clear();
}

bool KeyerSim::KeyOn(int key) const
{
    std::lock_guard<std::mutex> lk(m_);
    const auto found = keys_.find(key);
    return found != keys_.end() && found->second;
}

void KeyerSim::SetKeyOn(int key, bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    keys_[key] = on;
}

void KeyerSim::SetStatusReplies(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    statusReplies_ = on;
}

} // namespace kestsim
