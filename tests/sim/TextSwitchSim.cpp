#include "tests/sim/TextSwitchSim.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace kestsim {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEot = 0x04;

// The end of the first frame: after `last` (and, for the BW120, the NUL behind its CR).
size_t FindEnd(const Bytes &pending, uint8_t last, size_t trailer)
{
    const auto it = std::find(pending.begin(), pending.end(), last);
    if (it == pending.end()) return 0;
    // For the BW120, a CR at index 11 with trailer 1 gives 13. The frame waits until the NUL has
    // come.
    const size_t end = static_cast<size_t>(it - pending.begin()) + 1 + trailer;
    return end <= pending.size() ? end : 0;
}

int Number(const std::string &text, int base)
{
    // strtol gives 0 when no digits can be read, so malformed fields read as 0.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, base));
}

using Route = TextSwitchSim::Route;
using Request = TextSwitchSim::Request;

// The eight characters before CR: " 11" e e "11" c.
Request ReadBw120(const Bytes &request)
{
    Request got;
    Route &route = got.route;
    const auto cr = std::find(request.begin(), request.end(), kCr);
    // Fewer than eight characters before the CR leave input and output at 0.
    const std::string text(cr - std::min<ptrdiff_t>(8, cr - request.begin()), cr);
    if (text.size() == 8) {
        // Indices 3 and 4 are the entry, and index 7 is the channel.
        route.input = Number(text.substr(3, 2), 10);
        route.output = Number(text.substr(7, 1), 10);
    }
    return got;
}

Request ReadDlkd(const Bytes &request)
{
    Request got;
    Route &route = got.route;
    const auto soh = std::find(request.begin(), request.end(), kSoh);
    // The text runs from after SOH to before the EOT that ends the frame.
    const std::string text(soh == request.end() ? request.end() : soh + 1, request.end() - 1);
    if (text.size() != 11) {
        route.checkOk = false;
        return got;
    }
    // Index 2 is the kind letter; 4-5 is the output and 7-8 the input, both hexadecimal.
    route.levels = text.substr(2, 1);
    route.output = Number(text.substr(4, 2), 16);
    route.input = Number(text.substr(7, 2), 16);
    int check = 0;
    // The check is the XOR of the first nine characters, compared with the two hex digits at 9-10.
    for (size_t i = 0; i < 9; ++i) check ^= static_cast<uint8_t>(text[i]);
    route.checkOk = check == Number(text.substr(9, 2), 16);
    return got;
}

// Decimal digits from `at`: the number, or -1 when there are none.
int ReadDigits(const std::string &text, size_t &at)
{
    const size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > from ? Number(text.substr(from, at - from), 10) : -1;
}

// ".S" levels ooo "," iii, or ".I" level ooo, after whatever came before it.
Request ReadQuartz(const Bytes &request)
{
    Request got;
    const std::string text(request.begin(), request.end() - 1);
    size_t at = 0;
    // Skips any leading bytes until the first ".S" or ".I".
    while (at + 1 < text.size() &&
           !(text[at] == '.' && (text[at + 1] == 'S' || text[at + 1] == 'I')))
        ++at;
    if (at + 1 >= text.size()) {
        got.readable = false;
        return got;
    }
    got.question = text[at + 1] == 'I';
    for (at += 2; at < text.size() && std::isupper(static_cast<unsigned char>(text[at])); ++at)
        got.route.levels += text[at];
    got.route.output = ReadDigits(text, at);
    if (!got.question && at < text.size() && text[at] == ',')
        got.route.input = ReadDigits(text, ++at);
    // Readable only when nothing follows the numbers. ".SVA012,034" gives levels "VA", output 12
    // and input 34.
    got.readable = at == text.size() && !got.route.levels.empty() && got.route.output >= 0 &&
                   (got.question || got.route.input >= 0);
    return got;
}

// What sets a model apart: the byte that ends its frame and how many follow it, how a frame
// reads, whether it answers (as a router: TextSwitchSim::RouterAnswer) and its refusal.
struct ModelRules {
    TextSwitchSim::Model model;
    uint8_t last;
    size_t trailer;
    Request (*read)(const Bytes &request);
    bool answers;
    std::string_view refusal;
};

// Each Model needs exactly one row here, since RulesOf dereferences whatever find_if finds.
constexpr ModelRules kModels[] = {
    {TextSwitchSim::Model::Bw120, kCr, 1, &ReadBw120, false, ""},
    {TextSwitchSim::Model::Dlkd, kEot, 0, &ReadDlkd, false, ""},
    {TextSwitchSim::Model::Quartz, kCr, 0, &ReadQuartz, true, ".E\r"},
};

const ModelRules &RulesOf(TextSwitchSim::Model model)
{
    return *std::find_if(std::begin(kModels), std::end(kModels),
                         [&](const ModelRules &rules) { return rules.model == model; });
}

std::string ThreeDigits(int value)
{
    char text[16];
    // Pads to three digits; values over 999 print in full.
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

} // namespace

TextSwitchSim::TextSwitchSim(PtyPair &pty, Model model) : model_(model), peer_(pty)
{
    const ModelRules &rules = RulesOf(model_);
    // The rules row lives in a static table, so the captured reference stays valid for as long as
    // the finder runs.
    peer_.When([&rules](const Bytes &p) { return FindEnd(p, rules.last, rules.trailer); },
               [this](const Bytes &request) { return Take(request); });
}

Answer TextSwitchSim::Take(const Bytes &request)
{
    const ModelRules &rules = RulesOf(model_);
    // The time is taken before parsing and locking, so it marks when the frame arrived.
    const auto at = std::chrono::steady_clock::now();
    const Request got = rules.read(request);
    std::string answer;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (rules.answers) answer = RouterAnswer(got);
    }
    // Every frame that is not an interrogate counts as a routing command, including BW120 and DLKD
    // frames and unreadable ones.
    if (got.question)
        questions_.Add(got.route);
    else
        routes_.Add({got.route, at});
    if (!rules.answers) return Answer::Silence();
    // The route was already made in RouterAnswer, so a silent or refusing peer still changes
    // crosspoints_.
    return peer_.Shape(ToBytes(answer), ToBytes(rules.refusal));
}

std::string TextSwitchSim::RouterAnswer(const Request &got)
{
    const Route &route = got.route;
    const bool known = std::all_of(route.levels.begin(), route.levels.end(), [&](char level) {
        return levels_.find(level) != std::string::npos;
    });
    // An interrogate must name exactly one level. An empty level string passes all_of but is never
    // readable.
    if (!got.readable || !known || (got.question && route.levels.size() != 1)) return ".E\r";
    if (got.question) {
        const char level = route.levels[0];
        return ".A" + route.levels + ThreeDigits(route.output) + "," +
               ThreeDigits(SourceLocked(level, route.output)) + "\r";
    }
    std::string changed;
    for (const char level : route.levels) {
        // operator[] creates a missing entry as 0, the same value SourceLocked reports for one.
        int &input = crosspoints_[{level, route.output}];
        if (input == route.input) continue;
        input = route.input;
        changed += level;
    }
    // For example, routing "VA" output 12 to input 34 with V already on 34 answers ".UA012,034"
    // CR; with both levels already there it answers nothing.
    if (changed.empty()) return "";
    return ".U" + changed + ThreeDigits(route.output) + "," + ThreeDigits(route.input) + "\r";
}

std::vector<TextSwitchSim::Route> TextSwitchSim::Routes() const
{
    std::vector<Route> routes;
    // Routes and RouteTimes each take their own snapshot, so a route arriving between the two
    // calls makes them differ in length.
    for (const auto &[route, at] : routes_.Items()) routes.push_back(route);
    return routes;
}

std::vector<std::chrono::steady_clock::time_point> TextSwitchSim::RouteTimes() const
{
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto &[route, at] : routes_.Items()) times.push_back(at);
    return times;
}

void TextSwitchSim::SetSilent(bool silent)
{
    peer_.ChangeFaults([&](Faults &f) { f.silent = silent; });
}

void TextSwitchSim::SetLevels(const std::string &levels)
{
    std::lock_guard<std::mutex> lk(m_);
    levels_ = levels;
}

void TextSwitchSim::SetRoute(const std::string &levels, int output, int input)
{
    std::lock_guard<std::mutex> lk(m_);
    // Sets the crosspoints without recording a command or sending anything.
    for (const char level : levels) crosspoints_[{level, output}] = input;
}

int TextSwitchSim::Source(char level, int output) const
{
    std::lock_guard<std::mutex> lk(m_);
    return SourceLocked(level, output);
}

int TextSwitchSim::SourceLocked(char level, int output) const
{
    // Callers must hold m_.
    const auto it = crosspoints_.find({level, output});
    return it == crosspoints_.end() ? 0 : it->second;
}

} // namespace kestsim
