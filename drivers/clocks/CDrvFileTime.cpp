/*
 * Parses operator and setting text into a file time. The text is trimmed and cut to length, and a
 * string of digits only is taken as the raw 64-bit value. Anything else is split into numbers at
 * its non-digit characters. The numbers are mapped to date or time fields by their count and by
 * the first separator, each field is held to its range, and the result is read as local time.
 */
#include "drivers/clocks/CDrvFileTime.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

constexpr size_t kMaxText = 63;
constexpr int kMaxNumbers = 6;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string Trimmed(const char *text)
{
    std::string s(text ? text : "");
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // The 63 characters count from the first non-blank one; trailing blanks are dropped after the
    // cut.
    s = s.substr(first, kMaxText);
    while (!s.empty() && IsBlank(s.back())) s.pop_back();
    return s;
}

// Up to kMaxNumbers numbers of a text made of digits and blanks; each held below 10^9.
int ReadNumbers(const std::string &text, int64_t (&numbers)[kMaxNumbers])
{
    int count = 0;
    size_t i = 0;
    while (count < kMaxNumbers) {
        while (i < text.size() && !IsDigit(text[i])) ++i;
        if (i == text.size()) break;
        int64_t value = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i)
            value = std::min<int64_t>(value * 10 + (text[i] - '0'), 999999999);
        numbers[count++] = value;
    }
    return count;
}

uint16_t Held(int64_t value, int64_t low, int64_t high)
{
    return static_cast<uint16_t>(std::clamp(value, low, high));
}

} // namespace

int64_t CDrvFileTime::SetAsString(const char *text)
{
    std::string s = Trimmed(text);
    // An empty text passes this test too and gives 0.
    if (std::all_of(s.begin(), s.end(), IsDigit)) {
        uint64_t value = 0; // an overlong number wraps, as a 64-bit reading does
        for (char c : s) value = value * 10 + static_cast<uint64_t>(c - '0');
        Set(static_cast<int64_t>(value));
        return GetTime();
    }
    char separator = 0;
    // Every character that is neither a digit nor a blank becomes a blank; only the first such
    // character decides between time and date.
    for (char &c : s) {
        if (IsDigit(c) || IsBlank(c)) continue;
        if (!separator) separator = c;
        c = ' ';
    }
    int64_t n[kMaxNumbers] = {};
    const int count = ReadNumbers(s, n);
    int64_t year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    // Four or five numbers leave the missing fields at 0 from the zero-filled array.
    if (count > 3) {
        year = n[0], month = n[1], day = n[2], hour = n[3], minute = n[4], second = n[5];
    } else if (separator == ':') {
        hour = n[0], minute = n[1], second = n[2];
    } else {
        year = n[0], month = n[1], day = n[2];
    }
    // Years 0 to 49 become 2000 to 2049, and 50 to 99 become 1950 to 1999.
    if (year < 100) year += year >= 50 ? 1900 : 2000;
    plat::SYSTEMTIME local{};
    // Fields out of range are held at the nearest bound, not rejected: month 13 becomes 12 and day
    // 0 becomes 1; a text with no digits gives year 2000, month 1, day 1.
    local.wYear = Held(year, 1601, 30000);
    local.wMonth = Held(month, 1, 12);
    local.wDay = Held(day, 1, 31);
    local.wHour = Held(hour, 0, 23);
    local.wMinute = Held(minute, 0, 59);
    local.wSecond = Held(second, 0, 59);
    Set(CFileTime(local).GetTime());
    return GetTime();
}
