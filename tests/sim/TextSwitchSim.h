// Text-framed switches at the far end of a serial line (the master side of a PtyPair), each
// decoding what it is sent in its own way (a row each in the model table of the .cpp):
// - BW120: " 11" tens units "11" channel CR NUL; never answers.
// - DLKD: SOH "WR" kind 'x' OO 'y' II CC EOT in hexadecimal, the check the XOR of the bytes
//   between SOH and the check; never answers. A frame with a bad check is recorded as such.
// - Quartz: a router holding the input of every output on each of its levels (known levels
//   "VABCDEFG" unless set). ".S" levels ooo "," iii CR makes the route and answers ".U", the
//   levels it changed, ooo "," iii, CR; a route that already stands on every level gets no
//   answer. ".I" level ooo CR answers ".A" level ooo "," iii CR. A command of an unknown level,
//   or one it cannot read, answers ".E" CR. Answers are shaped by the faults of the peer
//   (kestsim::Faults), the refusal being ".E" CR; a silent router still makes the route.
#pragma once

#include "tests/sim/Recorder.h"
#include "tests/sim/ScriptedPeer.h"
#include "tests/sim/SimFaults.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestsim {

class TextSwitchSim : public SimFaults<TextSwitchSim> {
public:
    enum class Model { Bw120, Dlkd, Quartz };

    // One command as the switch understood it.
    struct Route {
        std::string levels;  // Quartz: the level letters; DLKD: the kind letter
        int output = 0;      // BW120: the channel digit
        int input = 0;       // BW120: the entry; a Quartz interrogate: 0
        bool checkOk = true; // DLKD only
        bool operator==(const Route &) const = default;
    };
    // One request as the switch read it: the route it names, whether it only asks what
    // stands (a Quartz interrogate) and whether it could be read at all.
    struct Request {
        Route route;
        bool question = false;
        bool readable = true;
    };

    TextSwitchSim(PtyPair &pty, Model model);
    TextSwitchSim(const TextSwitchSim &) = delete;
    TextSwitchSim &operator=(const TextSwitchSim &) = delete;

    // The routing commands (takes), in order; a Quartz interrogate is not one.
    std::vector<Route> Routes() const;
    // When each routing command came in, in the same order.
    std::vector<std::chrono::steady_clock::time_point> RouteTimes() const;
    // Waits in real time until `count` routing commands have come.
    bool WaitForRoutes(size_t count, uint32_t ms) const { return routes_.WaitFor(count, ms); }
    // Quartz: the interrogates, in order (the level and the output).
    std::vector<Route> Questions() const { return questions_.Items(); }
    // Quartz: takes commands without answering them.
    void SetSilent(bool silent);
    // Quartz: the levels the router has.
    void SetLevels(const std::string &levels);
    // Quartz: makes the route on the levels without a command, as a panel would.
    void SetRoute(const std::string &levels, int output, int input);
    // Quartz: the input on the level's output (0: none routed yet).
    int Source(char level, int output) const;

    ScriptedPeer &Peer() { return peer_; }

private:
    Answer Take(const Bytes &request);
    // The router's answer to one request (empty: none), under the lock.
    std::string RouterAnswer(const Request &got);
    int SourceLocked(char level, int output) const;

    const Model model_;
    mutable std::mutex m_;
    Recorder<std::pair<Route, std::chrono::steady_clock::time_point>> routes_; // with when
    Recorder<Route> questions_;
    std::string levels_ = "VABCDEFG";
    std::map<std::pair<char, int>, int> crosspoints_; // the input of each (level, output)
    ScriptedPeer peer_;                               // last: its threads call Take
};

} // namespace kestsim
