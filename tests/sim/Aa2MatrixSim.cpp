/*
 * Simulates a routing matrix on a PTY pair's master side. The constructor gives the peer a matcher
 * that ends each request at the first EOT after an SOH. Take checks and parses that frame under
 * the mutex, updates the route map shared with queries and SetInput, records a Command and returns
 * the fault-shaped reply.
 */
#include "tests/sim/Aa2MatrixSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestsim {

namespace {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

// XOR of every text byte, written as '0' plus the high nibble, then the low nibble in hex; "AB"
// gives 0x41^0x42 = 0x03, so "03".
std::string CheckOf(const std::string &text)
{
    unsigned x = 0;
    for (unsigned char c : text) x ^= c;
    char check[3];
    std::snprintf(check, sizeof check, "%c%X", '0' + (x >> 4), x & 0x0F);
    return check;
}

Bytes Framed(const std::string &text)
{
    Bytes frame{kSoh};
    const std::string body = text + CheckOf(text);
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(kEot);
    return frame;
}

int Hex(const std::string &text, size_t at)
{
    // Two hex digits at `at`, or -1 when they run past the end or strtol stops before the second
    // digit.
    if (at + 2 > text.size()) return -1;
    char *end = nullptr;
    const std::string digits = text.substr(at, 2);
    const long value = std::strtol(digits.c_str(), &end, 16);
    return end && *end == '\0' ? static_cast<int>(value) : -1;
}

std::string Hex2(int value)
{
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", value & 0xFF);
    return digits;
}

} // namespace

Aa2MatrixSim::Aa2MatrixSim(PtyPair &pty, Model model) : model_(model), peer_(pty)
{
    peer_.When(
        [](const Bytes &pending) -> size_t {
            const auto soh = std::find(pending.begin(), pending.end(), kSoh);
            const auto eot = std::find(soh, pending.end(), kEot);
            // Zero until an EOT follows an SOH; otherwise the length through that EOT, so any
            // bytes before the SOH are consumed with the frame.
            return eot == pending.end() ? 0 : static_cast<size_t>(eot - pending.begin()) + 1;
        },
        [this](const Bytes &request) { return Take(request); });
}

Answer Aa2MatrixSim::Take(const Bytes &request)
{
    // The text from the last SOH to the two characters before EOT.
    const auto soh = std::find(request.rbegin(), request.rend(), kSoh).base();
    const std::string body(soh, request.end() - 1);
    Command command;
    command.kind = '?';
    Bytes reply{kAck};
    // Fewer than four bytes cannot hold text plus check; a mismatch gets NAK and is recorded as a
    // '?' command with checkOk false.
    if (body.size() < 4 ||
        CheckOf(body.substr(0, body.size() - 2)) != body.substr(body.size() - 2)) {
        command.checkOk = false;
        reply = {kNak};
    } else {
        const std::string text = body.substr(0, body.size() - 2);
        std::lock_guard<std::mutex> lk(m_);
        // Ten bytes, e.g. "AS01N0305T": the AA2 switches input 3 to output 5, the VRS1620 input 5
        // to output 3.
        if (text.rfind("AS01N", 0) == 0 && text.size() == 10 && text[9] == 'T') {
            command.kind = 'S';
            const int first = Hex(text, 5);
            const int second = Hex(text, 7);
            command.input = model_ == Model::Aa2 ? first : second;
            command.output = model_ == Model::Aa2 ? second : first;
            routes_[command.output] = command.input;
        } else if (text.rfind("QDN", 0) == 0 && text.size() == 5) {
            command.kind = 'Q';
            command.output = Hex(text, 3);
            // operator[] inserts 0 for an output never set, and the reply reports that 0.
            const int input = routes_[command.output];
            reply = Framed(model_ == Model::Aa2 ? "DQN" + Hex2(input)
                                                : "DQ" + Hex2(command.output) + Hex2(input) + "N");
        } else {
            reply = {kNak};
        }
    }
    // Every frame is recorded, bad checks and unknown text included.
    commands_.Add(command);
    Answer answer = peer_.Shape(reply, {kNak});
    // The peer spoils the last byte of a bad-check answer; a frame keeps its EOT and has its
    // check spoiled instead.
    Bytes &bytes = answer.bytes;
    // Only a framed reply whose last byte equals EOT ^ 0x5A is rewritten: the EOT is restored and
    // the last check character flipped between '0' and '1'.
    if (bytes.size() >= 4 && bytes.front() == kSoh && bytes.back() != kEot &&
        bytes.back() == (kEot ^ 0x5A)) {
        bytes.back() = kEot;
        bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == '0' ? '1' : '0';
    }
    return answer;
}

void Aa2MatrixSim::SetInput(int output, int input)
{
    std::lock_guard<std::mutex> lk(m_);
    routes_[output] = input;
}

bool Aa2MatrixSim::Poll()
{
    return peer_.Send({'#'});
}

} // namespace kestsim
