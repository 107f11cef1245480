/*
 * Simulates the Talley tally controller or the VM3000 matrix on a ScriptedPeer. The constructor
 * registers a frame finder for the model and the matching handler: a fixed 48-byte length for the
 * Talley, the first CR for the VM3000. Each handler decodes its frame into a Command and adds it
 * to commands_. The VM3000 handler also keeps routes_, the input on each output, under m_, which
 * SetInput and SetReadAck share.
 */
#include "tests/sim/TallySim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace kestsim {

namespace {

constexpr size_t kTalleySize = 48;
constexpr uint8_t kCr = 0x0D;

// Three decimal digits at `at`, -1 when they are not there.
int Decimal(const Bytes &bytes, size_t at)
{
    if (at + 3 > bytes.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + 3; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return -1;
        value = value * 10 + (bytes[i] - '0');
    }
    return value;
}

} // namespace

TallySim::TallySim(PtyPair &pty, Model model) : model_(model), peer_(pty)
{
    if (model_ == Model::Talley) {
        // Takes exactly 48 bytes whatever they hold; checking them is left to Talley.
        peer_.When([](const Bytes &p) { return p.size() >= kTalleySize ? kTalleySize : 0; },
                   [this](const Bytes &request) { return Talley(request); });
    } else {
        peer_.When(
            [](const Bytes &p) -> size_t {
                const auto cr = std::find(p.begin(), p.end(), kCr);
                // The frame ends just past the first CR and takes any bytes before it.
                return cr == p.end() ? 0 : static_cast<size_t>(cr - p.begin()) + 1;
            },
            [this](const Bytes &request) { return Vm3000(request); });
    }
}

Answer TallySim::Talley(const Bytes &request)
{
    static const Bytes head{0x02, 0x00, 0x2C, 0x01, 0x01, 0x00, 0x02};
    Command command;
    command.letter = 'T';
    command.input = request[7];
    // The code byte at index 7 is not checked; bytes 8 to 47 must all be zero.
    command.wellFormed =
        std::equal(head.begin(), head.end(), request.begin()) &&
        std::all_of(request.begin() + 8, request.end(), [](uint8_t b) { return b == 0; });
    commands_.Add(command);
    // The Talley never answers, so no fault shaping applies.
    return Answer::Silence();
}

Answer TallySim::Vm3000(const Bytes &request)
{
    // From the last 'Z' to CR.
    const auto z = std::find(request.rbegin(), request.rend(), 'Z');
    // z.base() - 1 is the 'Z' itself. Without a 'Z', the whole frame except its CR is taken, and
    // the command is then not well formed.
    const Bytes text(z == request.rend() ? request.begin() : z.base() - 1, request.end() - 1);
    Command command;
    command.letter = text.size() >= 2 ? static_cast<char>(text[1]) : '?';
    command.output = Decimal(text, 2);
    // Eight characters are Z, the letter, three output digits and three input digits; five
    // characters carry no input.
    const bool hasInput = text.size() == 8;
    command.input = hasInput ? Decimal(text, 5) : -1;
    command.wellFormed = !text.empty() && text[0] == 'Z' && command.output >= 0 &&
                         (text.size() == 5 || (hasInput && command.input >= 0));
    // Anything other than a well-formed switch or read is answered ZN CR, including an 'S' without
    // an input.
    Bytes reply = {'Z', 'N', kCr};
    {
        std::lock_guard<std::mutex> lk(m_);
        if (command.wellFormed && command.letter == 'S' && hasInput) {
            // For example, "ZS005012" CR stores input 12 on output 5 and is answered ZY CR.
            routes_[command.output] = command.input;
            reply = {'Z', 'Y', kCr};
        } else if (command.wellFormed && command.letter == 'R' && !hasInput) {
            // An output never set reads 0, because operator[] inserts it. The % 1000 keeps each
            // number at three digits, so the text is nine characters with its CR.
            char answer[16];
            std::snprintf(answer, sizeof answer, "ZR%03d%03d\r", command.output % 1000,
                          routes_[command.output] % 1000);
            reply = readAck_ ? Bytes{'Z', 'Y', kCr} : Bytes{};
            reply.insert(reply.end(), answer, answer + 9);
        }
    }
    commands_.Add(command);
    return peer_.Shape(reply, {'Z', 'N', kCr});
}

void TallySim::SetInput(int output, int input)
{
    std::lock_guard<std::mutex> lk(m_);
    routes_[output] = input;
}

void TallySim::SetReadAck(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    readAck_ = on;
}

} // namespace kestsim
