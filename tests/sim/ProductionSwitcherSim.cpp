/*
 * Simulates three production switcher protocols on the master side of a PtyPair. The constructor
 * registers one framing function with the ScriptedPeer for the chosen model, and each frame it
 * cuts goes to Ttv, M21 or M2100. The handler records the frame in commands_ and shapes an
 * acknowledgement, refusal or reply through the peer's faults. Switcher state is shared under m_
 * between these handlers, which run on the peer's threads, and the test-facing getters and
 * setters. Commands that change state apply only when neither the nak nor the silent fault is set.
 */
#include "tests/sim/ProductionSwitcherSim.h"

#include <algorithm>
#include <chrono>

namespace kestsim {

namespace {

constexpr uint8_t kStx = 0x02;

uint8_t Low8(unsigned value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// Two's complement of the low byte of the sum from `from` to the end, so adding it to that sum
// gives 0 mod 256; bytes 02 10 sum to 0x12 and give 0xEE, and a zero sum gives 0.
uint8_t Negated(const Bytes &bytes, size_t from)
{
    unsigned sum = 0;
    for (size_t i = from; i < bytes.size(); ++i) sum += bytes[i];
    return Low8(0x100u - (sum & 0xFF));
}

// TTV9920: the link test, or length 01 command ... of length + 1 bytes.
size_t FindTtv(const Bytes &pending)
{
    // The first plausible start decides: 00 30 is the four-byte link test, and a byte of at least
    // 2 followed by 01 is a length, the frame being length + 1 bytes, so 03 01 C1 05 gives 4. A
    // result of 0 means wait for more.
    for (size_t i = 0; i + 1 < pending.size(); ++i) {
        if (pending[i] == 0x00 && pending[i + 1] == 0x30)
            return i + 4 <= pending.size() ? i + 4 : 0;
        if (pending[i] >= 2 && pending[i + 1] == 0x01)
            return i + pending[i] + 1u <= pending.size() ? i + pending[i] + 1u : 0;
    }
    return 0;
}

// M21: 02 n, then n + 1 more bytes.
size_t FindM21(const Bytes &pending)
{
    // The first STX decides: n counts the command and data, so the frame is STX, n, then n + 1
    // bytes; 02 02 C1 05 check ends at 5. Bytes before the STX, such as the preamble 82 80, stay
    // in the chunk.
    for (size_t i = 0; i + 1 < pending.size(); ++i) {
        if (pending[i] != kStx) continue;
        const size_t end = i + pending[i + 1] + 3u;
        return end <= pending.size() ? end : 0;
    }
    return 0;
}

// M2100: 02, count of two bytes, count bytes, check.
size_t FindM2100(const Bytes &pending)
{
    for (size_t i = 0; i + 2 < pending.size(); ++i) {
        if (pending[i] != kStx) continue;
        // The count is big-endian, and the end adds the STX, both count bytes and the check, so a
        // count of 5 makes a 9-byte packet.
        const size_t end = i + 4u + (pending[i + 1] << 8 | pending[i + 2]);
        return end <= pending.size() ? end : 0;
    }
    return 0;
}

} // namespace

Bytes M21SimFrame(uint8_t command, const Bytes &data)
{
    // n is the data size plus the command byte; the check covers everything after the STX.
    Bytes frame{kStx, Low8(data.size() + 1), command};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(Negated(frame, 1));
    return frame;
}

Bytes M2100SimPacket(const Bytes &blocks)
{
    Bytes packet{kStx, Low8(blocks.size() >> 8), Low8(blocks.size())};
    packet.insert(packet.end(), blocks.begin(), blocks.end());
    packet.push_back(Negated(packet, 1));
    return packet;
}

ProductionSwitcherSim::ProductionSwitcherSim(PtyPair &pty, Model model) : model_(model), peer_(pty)
{
    switch (model_) {
    case Model::Ttv9920:
        peer_.When(FindTtv, [this](const Bytes &request) { return Ttv(request); });
        break;
    case Model::M21:
        peer_.When(FindM21, [this](const Bytes &request) { return M21(request); });
        break;
    case Model::M2100:
        peer_.When(FindM2100, [this](const Bytes &request) { return M2100(request); });
        break;
    }
}

Answer ProductionSwitcherSim::Ttv(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    const Bytes refusal{0x01, 0x00};
    size_t at = 0;
    while (!(request[at] == 0x00 && request[at + 1] == 0x30) && request[at + 1] != 0x01) ++at;
    // The link test is acknowledged like a command but is not recorded.
    if (request[at] == 0x00) return peer_.Shape({0x01, 0x80}, refusal);
    const uint8_t command = request[at + 2];
    const Bytes data(request.begin() + static_cast<long>(at) + 3, request.end());
    commands_.Add({command, data, false});
    // Queries report the held entry in the data reply and change nothing.
    if (command == 0x41 || command == 0x42)
        return peer_.Shape(
            {0x05, 0x01, 0x90, Low8(command == 0x41 ? program_ : preset_), 0x00, 0x00}, refusal);
    // Sets apply only when the switcher would acknowledge; C6 swaps the entries, so a cut shows in
    // Program() and Preset().
    if (!peer_.GetFaults().nak && !peer_.GetFaults().silent) {
        if (command == 0xC1 && !data.empty()) program_ = data[0];
        if (command == 0xC2 && !data.empty()) preset_ = data[0];
        if (command == 0xC6) std::swap(program_, preset_);
    }
    return peer_.Shape({0x01, 0x80}, refusal);
}

Answer ProductionSwitcherSim::M21(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    size_t at = 0;
    while (!(request[at] == kStx && at + request[at + 1] + 3u == request.size())) ++at;
    const bool preamble = at >= 2 && request[at - 2] == 0x82 && request[at - 1] == 0x80;
    const Bytes data(request.begin() + static_cast<long>(at) + 3, request.end() - 1);
    commands_.Add({request[at + 2], data, preamble});
    return peer_.Shape({0x04}, {0x08});
}

Answer ProductionSwitcherSim::M2100(const Bytes &request)
{
    std::lock_guard<std::mutex> lk(m_);
    size_t at = 0;
    // Picks the STX whose big-endian count makes the packet end exactly at the chunk's end.
    while (!(request[at] == kStx &&
             at + 4u + (request[at + 1] << 8 | request[at + 2]) == request.size()))
        ++at;
    const size_t end = request.size() - 1;
    Bytes items;
    bool query = false;
    // Each block is a type, a two-byte big-endian length and a payload; a length that runs past
    // the check is cut there, and every block is recorded.
    for (size_t b = at + 3; b + 3 <= end;) {
        const int type = request[b];
        const size_t length = request[b + 1] << 8 | request[b + 2];
        const size_t stop = std::min(end, b + 3 + length);
        const Bytes payload(request.begin() + static_cast<long>(b) + 3,
                            request.begin() + static_cast<long>(stop));
        commands_.Add({type, payload, false});
        for (size_t c = 0; c < payload.size();) {
            const uint8_t command = payload[c];
            // Any query block makes the answer a reply packet. A 06 query names a two-byte bus and
            // yields 06 00, then 1 for an odd bus or 2 for an even one, the bus source's low byte,
            // then 00; an unset bus reads 0, since map operator[] inserts it.
            if (type == 2) {
                query = true;
                if (command == 0x06 && c + 2 < payload.size()) {
                    const int bus = payload[c + 1] << 8 | payload[c + 2];
                    items.insert(items.end(),
                                 {0x06, 0x00, Low8(bus % 2 ? 1 : 2), Low8(busSources_[bus]), 0x00});
                    c += 3;
                    continue;
                }
                if (command == 0x0D) items.insert(items.end(), {0x0D, status_});
                if (command == 0x0C) items.insert(items.end(), {0x0C, keyMask_});
                if (command == 0x0B) items.insert(items.end(), {0x0B, keyMask_});
                ++c;
                continue;
            }
            // A set block: 06 takes four data bytes, 04 three, the rest one.
            const size_t size = command == 0x06 ? 5 : command == 0x04 ? 4 : 2;
            // A truncated set command ends this block's walk; later blocks are still read.
            if (c + size > payload.size()) break;
            const bool applies = !peer_.GetFaults().nak && !peer_.GetFaults().silent;
            // 06 00 03 07 xx sets bus 3 to source 7; 0B sets the key mask; 04 and other commands
            // are only skipped.
            if (applies && command == 0x06)
                busSources_[payload[c + 1] << 8 | payload[c + 2]] = payload[c + 3];
            if (applies && command == 0x0B) keyMask_ = payload[c + 1];
            c += size;
        }
        b = stop;
    }
    // Without a query, a plain acknowledgement; otherwise one type-3 block whose big-endian length
    // is the byte count of the items, packed as an M2100 packet.
    if (!query) return peer_.Shape({0x04}, {0x05});
    Bytes block{0x03, Low8(items.size() >> 8), Low8(items.size())};
    block.insert(block.end(), items.begin(), items.end());
    return peer_.Shape(M2100SimPacket(block), {0x05});
}

int ProductionSwitcherSim::Program() const
{
    std::lock_guard<std::mutex> lk(m_);
    return program_;
}

int ProductionSwitcherSim::Preset() const
{
    std::lock_guard<std::mutex> lk(m_);
    return preset_;
}

void ProductionSwitcherSim::SetEntries(int program, int preset)
{
    std::lock_guard<std::mutex> lk(m_);
    program_ = program;
    preset_ = preset;
}

void ProductionSwitcherSim::SetStatus(uint8_t status)
{
    std::lock_guard<std::mutex> lk(m_);
    status_ = status;
}

void ProductionSwitcherSim::SetKeyMask(uint8_t mask)
{
    std::lock_guard<std::mutex> lk(m_);
    keyMask_ = mask;
}

uint8_t ProductionSwitcherSim::KeyMask() const
{
    std::lock_guard<std::mutex> lk(m_);
    return keyMask_;
}

int ProductionSwitcherSim::BusSource(int bus) const
{
    std::lock_guard<std::mutex> lk(m_);
    const auto found = busSources_.find(bus);
    // A bus never set reports -1.
    return found == busSources_.end() ? -1 : found->second;
}

bool ProductionSwitcherSim::SendMessage(uint8_t command, const Bytes &data)
{
    // Sent through the peer without taking m_; the result is whatever the peer's Send reports.
    return peer_.Send(M21SimFrame(command, data));
}

} // namespace kestsim
