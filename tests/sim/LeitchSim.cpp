/*
 * Simulates a Leitch matrix or XPR router on the master side of a PtyPair. The constructor
 * registers LineEnd with the ScriptedPeer, so each CR-ended chunk reaches Take. Take strips the CR
 * and leading LFs and parses the line with Read according to the model. It then updates the
 * remembered cross-point under m_ before building a reply, so a Terminal answer reflects the line
 * just read. The line is recorded after the lock is released, and any reply goes out through the
 * peer's fault shaping.
 */
#include "tests/sim/LeitchSim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kestsim {

namespace {

constexpr uint8_t kCr = 0x0D;

// Returns the length of the first line including its CR, or 0 while no CR has come, so the peer
// keeps buffering; for "X1:2,3\r" it returns 7.
size_t LineEnd(const Bytes &pending)
{
    const auto cr = std::find(pending.begin(), pending.end(), kCr);
    return cr == pending.end() ? 0 : static_cast<size_t>(cr - pending.begin()) + 1;
}

} // namespace

LeitchSim::LeitchSim(PtyPair &pty, Model model) : model_(model), peer_(pty)
{
    peer_.When(LineEnd, [this](const Bytes &request) { return Take(request); });
}

LeitchSim::Command LeitchSim::Read(const std::string &line) const
{
    Command c;
    c.line = line;
    c.kind = line.empty() ? 0 : line[0];
    char levels[64] = {};
    char letter = 0;
    switch (model_) {
    case Model::Terminal: {
        unsigned destination = 0, source = 0;
        // All four fields must scan and the letter must be X or P; otherwise kind stays '@' and
        // the numbers stay -1. The numbers are hexadecimal, so "@ X:AB/1F,2" gives destination 31
        // and source 2.
        if (std::sscanf(line.c_str(), "@ %c:%63[^/]/%x,%x", &letter, levels, &destination,
                        &source) == 4 &&
            (letter == 'X' || letter == 'P')) {
            c.kind = letter;
            c.levels = levels;
            c.destination = static_cast<int>(destination);
            c.source = static_cast<int>(source);
        }
        break;
    }
    case Model::Analog:
        // Only the cross-point line fills level, source and destination; any other keyword's
        // decimal number after its letter goes into number.
        if (c.kind == 'X')
            std::sscanf(line.c_str(), "X%d:%d,%d", &c.level, &c.source, &c.destination);
        else if (line.size() > 1)
            std::sscanf(line.c_str() + 1, "%d", &c.number);
        break;
    case Model::Panacea:
        std::sscanf(line.c_str(), "X %d:%d,%d", &c.level, &c.source, &c.destination);
        break;
    case Model::Xpr:
        if (std::sscanf(line.c_str(), "l%d;s%d;d%d", &c.level, &c.source, &c.destination) == 3)
            c.kind = 'X';
        break;
    }
    return c;
}

Answer LeitchSim::Take(const Bytes &request)
{
    std::string line(request.begin(), request.end() - 1);
    // An LF sent after the previous CR arrives at the start of the next chunk, so it is dropped
    // here.
    line.erase(0, line.find_first_not_of('\n'));
    const Command c = Read(line);
    Bytes reply;
    {
        std::lock_guard<std::mutex> lk(m_);
        // Only lines that parsed a source replace the remembered cross-point, which lets "@ B:E"
        // report the last take or preset.
        if (c.source >= 0) crosspoint_ = c;
        if (model_ == Model::Xpr) {
            reply = {'>'};
        } else if (model_ == Model::Terminal &&
                   (c.kind == 'X' || c.kind == 'P' || line == "@ B:E")) {
            // The state of the last cross-point, one line per level.
            for (char level : crosspoint_.levels) {
                char text[40];
                std::snprintf(text, sizeof text, "S:%c%X,%X\r", level, crosspoint_.destination,
                              crosspoint_.source);
                reply.insert(reply.end(), text, text + std::char_traits<char>::length(text));
            }
        }
    }
    commands_.Add(c);
    if (reply.empty()) return Answer::Silence();
    return peer_.Shape(std::move(reply));
}

} // namespace kestsim
