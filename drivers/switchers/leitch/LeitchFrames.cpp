/*
 * Builds and scans Leitch protocol text without touching a port. The template map copies table
 * records, counts their placeholders and formats commands by replacing each placeholder in order,
 * then turning "$R" into CR. The keyword table is indexed directly by KeywordId to give code
 * letters. The cross-point and XPR take builders format their numbers through a small snprintf
 * helper. The reply scanner only counts whole replies.
 */
#include "drivers/switchers/leitch/LeitchFrames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace leitch {

namespace {

constexpr char kCr = '\r';

// The terminal protocol's commands; the reply templates are kept, nothing reads them.
const tagCmdTemplate kLeitchTable[] = {
    {1, "%S$R", "", 0},
    {2, "@ ?$R", "", 0},
    {3, "@ ? %C$R", "", 0},
    {4, "@ !$R", "", 0},
    {5, "@ P:%S/%X,%X$R", "", 0},
    {6, "@ P:%S/%X,%X:I%X$R", "", 0},
    {7, "@ P?%C%X$R", "V:%C%X,%X", 0},
    {8, "@ V?%C$R", "V:%C%X,%X", 0},
    {9, "@ B:E$R", "S:%C%X,%X", 0},
    {10, "@ B:C$R", "", 0},
    {11, "@ B:R$R", "", 0},
    {12, "@ X:%S/%X,%X$R", "S:%C%X,%X", 0},
    {13, "@ X:%S/%X,%X:I%X$R", "S:%C%X,%X", 0},
    {14, "@ X?%C%X$R", "S:%C%X,%X", 0},
    {15, "@ S?%C$R", "S:%C%X,%X", 0},
    {16, "@ F?%C$R", "F:%C%X,%X", 0},
    {17, "@ Z:%S$R", "", 0},
    {0, "", "", 0},
};

// AnalogCommand and AnalogXPoint index this array by KeywordId, so its order must match the enum.
const Keyword kKeywords[kKeywordCount] = {
    {kDestination, "DESTINATION", 'D'},
    {kInformation, "INFORMATION", 'I'},
    {kLevel, "LEVEL", 'L'},
    {kPoll, "POLL", 'P'},
    {kQuery, "QUERY", 'Q'},
    {kRead, "READ", 'R'},
    {kSource, "SOURCE", 'S'},
    {kTerminal, "TERMINAL", 'T'},
    {kXPoint, "XPOINT", 'X'},
    {kZero, "ZERO", 'Z'},
};

// The keywords whose command carries one number.
bool TakesNumber(KeywordId id)
{
    return id == kDestination || id == kLevel || id == kPoll || id == kSource || id == kTerminal;
}

std::string Hex(int32_t value)
{
    char text[16];
    // The cast makes a negative value print in two's complement: -1 gives "FFFFFFFF", and 255
    // gives "FF".
    std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(value));
    return text;
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so text brought in by `to` is never searched
    // again; with an empty `to` it resumes at the same place.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string Printf(const char *format, int a, int b, int c)
{
    char text[64];
    // Output longer than 63 characters is cut off.
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

} // namespace

const tagCmdTemplate *CCmdTemplateMap::LeitchTable()
{
    return kLeitchTable;
}

void CCmdTemplateMap::LoadTable(const tagCmdTemplate *table)
{
    m_map.clear();
    // A null table leaves the map empty.
    for (; table && table->nKey != 0; ++table) AddTemplate(*table);
}

int CCmdTemplateMap::AddTemplate(const tagCmdTemplate &record)
{
    // On a duplicate key the first record stays.
    if (m_map.count(record.nKey)) return 0;
    tagCmdTemplate entered = record;
    // Forcing a terminator keeps the strlen below inside the array, whatever the record held.
    entered.szCommand[sizeof entered.szCommand - 1] = '\0';
    entered.szReply[sizeof entered.szReply - 1] = '\0';
    const char *command = entered.szCommand;
    // Every '%' counts, so "@ P:%S/%X,%X$R" gives 3; "$R" and "$T" are not counted.
    entered.nArgCount =
        static_cast<int32_t>(std::count(command, command + std::strlen(command), '%'));
    m_map.emplace(record.nKey, entered);
    return 1;
}

const tagCmdTemplate *CCmdTemplateMap::FindTemplate(int32_t key) const
{
    const auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
}

int CCmdTemplateMap::FormatCommand(int32_t key, std::string &line,
                                   const std::vector<CmdArg> &args) const
{
    line.clear();
    const tagCmdTemplate *record = FindTemplate(key);
    if (!record) return 0;
    std::string text = record->szCommand;
    size_t from = 0;
    for (int32_t i = 0; i < record->nArgCount; ++i) {
        const size_t at = text.find('%', from);
        // The loop stops early when fewer placeholders remain than were counted, or when '%' is
        // the last character.
        if (at == std::string::npos || at + 1 >= text.size()) break;
        // A missing argument is a default CmdArg, so "%X" becomes "0" and "%S" becomes empty.
        const CmdArg arg = static_cast<size_t>(i) < args.size() ? args[i] : CmdArg{};
        std::string value;
        switch (text[at + 1]) {
        case 'C':
            value = std::string(1, static_cast<char>(arg.value));
            break;
        case 'X':
            value = Hex(arg.value);
            break;
        case 'S':
            value = arg.text;
            break;
        default:
            // An unknown letter is put back unchanged, two characters long, and the search moves
            // past it.
            value = text.substr(at, 2);
            break;
        }
        text.replace(at, 2, value);
        // What an argument brought in is not searched for placeholders.
        from = at + value.size();
    }
    // Key 12 with Text("1"), Of(10) and Of(3) gives "@ X:1/A,3" followed by CR.
    ReplaceAll(text, "$R", std::string(1, kCr));
    ReplaceAll(text, "$T", "");
    line = text;
    return 1;
}

StatusCommand StatusQuery(char c)
{
    // '5' asks with key 3 and '5'; ' ' asks with '0'; 'A' uses key 2 with no argument.
    if (c <= '0') return {kCmdStatusOf, {CmdArg::Of('0')}};
    if (c <= '9') return {kCmdStatusOf, {CmdArg::Of(c)}};
    return {kCmdStatus, {}};
}

const Keyword *AnalogKeywords()
{
    return kKeywords;
}

std::string AnalogCommand(KeywordId id, int number)
{
    // AnalogCommand(kLevel, 2) gives "L2" CR; kQuery gives "Q" CR, because it takes no number.
    std::string line(1, kKeywords[id].code);
    if (TakesNumber(id)) line += std::to_string(number);
    return line + kCr;
}

std::string AnalogXPoint(int level, int source, int destination)
{
    // (0, 3, 1) gives "X0:3,1" CR, with no space after the letter.
    return kKeywords[kXPoint].code + Printf("%d:%d,%d", level, source, destination) + kCr;
}

std::string PanaceaXPoint(int level, int source, int destination)
{
    // (0, 3, 1) gives "X 0:3,1" CR.
    return Printf("X %d:%d,%d", level, source, destination) + kCr;
}

std::string XprTake(int source, int destination)
{
    std::string line;
    // (3, 1) gives four CR-ended lines in one string, "l0;s3;d1" through "l3;s3;d1".
    for (int level = 0; level < 4; ++level)
        line += Printf("l%d;s%d;d%d", level, source, destination) + kCr;
    return line;
}

std::string XprAsTake(int source, int destination)
{
    return Printf("l%d;s%d;d%d", 0, source, destination) + "\r\n";
}

std::vector<CLeitchReplyScan::Reply> CLeitchReplyScan::Feed(const uint8_t *data, size_t length)
{
    std::vector<Reply> replies;
    // The callback returns 1 to drop a byte that cannot start a reply, 0 to keep the bytes and
    // wait for more, and `left` to take everything held as one reply.
    Scan(data, length, [&](const uint8_t *p, size_t left) -> size_t {
        if (p[0] != 'V' && p[0] != 'S' && p[0] != 'F') return 1;
        // A start letter followed by eight more bytes, nine in all, is whole; exactly eight bytes
        // wait for the next block.
        if (left <= kWhole) return 0;
        replies.push_back(Reply{});
        return left;
    });
    return replies;
}

} // namespace leitch
