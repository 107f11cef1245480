/*
 * Converts 64-bit file times (100 ns units since 1601) to and from broken-down dates, tm, CTime,
 * time codes and text, and keeps a signed span type beside them. Split and Join do the calendar
 * arithmetic by counting days in 400-year eras, so they hold for any sign. Every local form passes
 * through ToLocal or FromLocal, while the stored value stays the platform's UTC file time. Text is
 * built in a std::string by DateText and TimeText and handed to EmitText with the caller's buffer.
 */
#include "KestLib20/CFileTime.h"

#include "KestLib20/ScratchText.h"
#include "KestLib20/StringConvert.h"
#include "platform/TimeSource.h"
#include "platform/TimeUnits.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using plat::kMsPerFrame;
using plat::kUnitsPerDay;
using plat::kUnitsPerFrame;
using plat::kUnitsPerMs;
using plat::kUnitsPerSecond;
// The text constructor clamps its year into this range.
constexpr int kFirstYear = 1600, kLastYear = 30827; // the 64-bit file time ends in 30828

int64_t FloorDiv(int64_t a, int64_t b)
{
    // Rounds toward negative infinity where / truncates: FloorDiv(-7, 2) is -4, not -3.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

bool IsLeap(int64_t y)
{
    // 1900 is not a leap year, 2000 is.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int64_t year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, as it indexes the table.
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Days from 1601-01-01 (proleptic Gregorian, any sign); month 1-12, day may be out of range.
int64_t DaysFromCivil(int64_t y, int m, int64_t d)
{
    // Counting the year from March puts the leap day last, so January and February belong to the
    // year before.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // doy is the day within the March-based year: March 1 is 0, January 1 is 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 days lie from 0000-03-01 to 1970-01-01. Tracing 1601-01-01: y = 1600, era 4, yoe 0,
    // doy 306, so 4 × 146097 + 306 − 719468 + 134774 = 0.
    return era * 146097 + doe - 719468 + 134774; // 1970-01-01 is day 134774
}

// Broken-down form of a file time with no zone applied (any sign).
struct Fields {
    int64_t year;
    int month, day, hour, minute, second, ms, dayOfWeek, dayOfYear;
};

Fields Split(int64_t t)
{
    Fields f{};
    const int64_t days = FloorDiv(t, kUnitsPerDay);
    // With a floored day count, rest stays within one day and non-negative even for times before
    // 1601.
    int64_t rest = t - days * kUnitsPerDay;
    // z counts days from 0000-03-01, the base of the era arithmetic.
    const int64_t z = days - 134774 + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // yoe, the year within the era (0 to 399), takes out the leap days so that 365 divides evenly.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp 0 is March; 10 and 11 are January and February, which belong to the next year, hence the
    // +1 below.
    f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    f.year = yoe + era * 400 + (f.month <= 2);
    // Day 0 gives 1 (Monday, Sunday being 0); day −1 gives −1 % 7 = −1, plus 8 is 7, and 7 % 7 =
    // 0, a Sunday.
    f.dayOfWeek = static_cast<int>((days % 7 + 8) % 7); // 1601-01-01 was a Monday
    // Zero-based: January 1 is 0.
    f.dayOfYear = static_cast<int>(days - DaysFromCivil(f.year, 1, 1));
    f.hour = static_cast<int>(rest / (3600 * kUnitsPerSecond));
    rest %= 3600 * kUnitsPerSecond;
    f.minute = static_cast<int>(rest / (60 * kUnitsPerSecond));
    rest %= 60 * kUnitsPerSecond;
    f.second = static_cast<int>(rest / kUnitsPerSecond);
    f.ms = static_cast<int>(rest % kUnitsPerSecond / kUnitsPerMs);
    return f;
}

// File time of broken-down fields (no zone); every field out of range carries over.
int64_t Join(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
             int64_t ms)
{
    // Months carry into years: month 13 becomes January of the next year, month 0 December of the
    // one before.
    year += FloorDiv(month - 1, 12);
    month -= FloorDiv(month - 1, 12) * 12;
    const int64_t days = DaysFromCivil(year, static_cast<int>(month), day);
    return days * kUnitsPerDay + ((hour * 60 + minute) * 60 + second) * kUnitsPerSecond +
           ms * kUnitsPerMs;
}

int64_t ToLocal(int64_t utc)
{
    return plat::FileTimeToLocalFileTime(utc);
}

int64_t FromLocal(int64_t local)
{
    return plat::LocalFileTimeToFileTime(local);
}

int64_t LocalMidnight(int64_t local)
{
    // Floors the local day, so the midnight of a time before 1601 is still at or before it.
    return FloorDiv(local, kUnitsPerDay) * kUnitsPerDay;
}

std::string Base32(uint64_t v)
{
    // Digits 0-9 then a-v, most significant first; 0 gives "0" and 33 gives "11".
    static const char digits[] = "0123456789abcdefghijklmnopqrstuv";
    std::string out;
    do {
        out.insert(out.begin(), digits[v % 32]);
        v /= 32;
    } while (v);
    return out;
}

std::string Printf(const char *format, auto... args)
{
    char text[CFileTime::kTextSize];
    // Text longer than kTextSize - 1 characters is cut off.
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string DateText(int64_t utc, int format)
{
    // The fields are of local time; the 'i' form encodes the stored UTC value instead.
    const Fields f = Split(ToLocal(utc));
    const int y = static_cast<int>(f.year);
    switch (format) {
    case 0:
    case 'Y':
    case 'y':
        return Printf("%04d-%02d-%02d", y, f.month, f.day);
    case 'M':
    case 'm':
        return Printf("%02d-%02d-%04d", f.month, f.day, y);
    case 'i':
        return Base32(static_cast<uint64_t>(utc));
    // An unknown format gives an empty text.
    default:
        return {};
    }
}

std::string TimeText(int64_t utc, int format)
{
    const Fields f = Split(ToLocal(utc));
    switch (format) {
    case 0:
    case 'S':
    case 's':
        return Printf("%02d:%02d:%02d", f.hour, f.minute, f.second);
    case 'F':
    case 'f':
        // The fourth field is the frame within the second: milliseconds over kMsPerFrame.
        return Printf("%02d:%02d:%02d:%02d", f.hour, f.minute, f.second, f.ms / kMsPerFrame);
    case 'M':
    case 'm':
        return Printf("%02d:%02d:%02d:%03d", f.hour, f.minute, f.second, f.ms);
    default:
        return {};
    }
}

std::string DateTimeText(int64_t utc, int dateFormat, int timeFormat)
{
    // An unknown format leaves its half empty beside the space.
    return DateText(utc, dateFormat) + ' ' + TimeText(utc, timeFormat);
}

} // namespace

// The SYSTEMTIME is read as local time; wDayOfWeek is not used, and fields out of range carry over
// through Join.
CFileTime::CFileTime(const plat::SYSTEMTIME &local)
    : m_nTime(FromLocal(Join(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                             local.wSecond, local.wMilliseconds)))
{
}

CFileTime::CFileTime(const char *date, const char *time)
{
    std::string text(date ? date : "");
    text = text.substr(0, 64);
    // Separators become spaces so the numbers can be scanned; only the first 64 characters count.
    for (char &c : text)
        if (std::string_view("\t-/\\:.,").find(c) != std::string_view::npos) c = ' ';
    // Starting values: 2002-01-01.
    int32_t n[3] = {2002, 1, 1};
    ScanNumbers(text.c_str(), n, 3);
    int64_t year = n[0];
    // Two-digit years: 0 to 50 mean 2000 to 2050, 51 to 99 mean 1951 to 1999, so "07-03-09" is
    // 2007-03-09.
    if (year >= 0 && year <= 50)
        year += 2000;
    else if (year >= 51 && year <= 99)
        year += 1900;
    year = std::clamp<int64_t>(year, kFirstYear, kLastYear);
    const int month = std::clamp(n[1], 1, 12);
    // The day is clamped to its month: "2001-02-30" gives February 28.
    const int day = std::clamp(n[2], 1, DaysInMonth(year, month));
    timecode_t timeOfDay;
    timeOfDay.SetAsFrames(time ? std::string(time).substr(0, 64).c_str() : "");
    // The last day of the last year and a time of many days run past the file time's range:
    // such a time stops at its end.
    int64_t local = 0;
    if (__builtin_add_overflow(Join(year, month, day, 0, 0, 0, 0),
                               static_cast<int64_t>(timeOfDay.nFrames) * kUnitsPerFrame, &local))
        local = timeOfDay.nFrames > 0 ? INT64_MAX : INT64_MIN;
    m_nTime = FromLocal(local);
}

// A tm_year under 1900 counts from 1900, as tm does, while a larger one is taken as the year
// itself; tm_mon counts from 0 and tm has no milliseconds.
CFileTime::CFileTime(const tm &local)
    : m_nTime(FromLocal(Join(local.tm_year < 1900 ? local.tm_year + 1900LL : local.tm_year,
                             local.tm_mon + 1LL, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec, 0)))
{
}

// CTime holds seconds since 1970; the Unix epoch's file time is added after scaling.
CFileTime::CFileTime(const CTime &time)
    : m_nTime(time.GetTime() * kUnitsPerSecond + plat::kFileTimeUnixEpoch)
{
}

CFileTime CFileTime::GetCurrentTime()
{
    // The system clock of the platform's time source (a test's manual clock when one is set):
    // this library lies below the framework clock, which reads it through GetFrameworkTime.
    return CFileTime(plat::GetSystemTimeAsFileTime());
}

void CFileTime::GetSystemTime(CFileTime &out)
{
    out.m_nTime = FromLocal(GetCurrentTime().m_nTime);
}

int CFileTime::Get(plat::SYSTEMTIME &local) const
{
    const Fields f = Split(ToLocal(m_nTime));
    // Each field is narrowed to 16 bits.
    local.wYear = static_cast<uint16_t>(f.year);
    local.wMonth = static_cast<uint16_t>(f.month);
    local.wDayOfWeek = static_cast<uint16_t>(f.dayOfWeek);
    local.wDay = static_cast<uint16_t>(f.day);
    local.wHour = static_cast<uint16_t>(f.hour);
    local.wMinute = static_cast<uint16_t>(f.minute);
    local.wSecond = static_cast<uint16_t>(f.second);
    local.wMilliseconds = static_cast<uint16_t>(f.ms);
    return 1;
}

int CFileTime::Get(timecode_t &timeOfDay) const
{
    const Fields f = Split(ToLocal(m_nTime));
    timeOfDay.SetAsDetail(f.hour, f.minute, f.second, f.ms / kMsPerFrame);
    return 1;
}

int CFileTime::Get(tm &local) const
{
    const Fields f = Split(ToLocal(m_nTime));
    local = tm{};
    local.tm_year = static_cast<int>(f.year - 1900);
    local.tm_mon = f.month - 1;
    local.tm_mday = f.day;
    local.tm_hour = f.hour;
    local.tm_min = f.minute;
    local.tm_sec = f.second;
    local.tm_wday = f.dayOfWeek;
    local.tm_yday = f.dayOfYear;
    // -1 leaves daylight saving unknown.
    local.tm_isdst = -1;
    return 1;
}

int CFileTime::Get(CTime &time) const
{
    // Floored, so a time 1 unit before 1970 gives −1 s rather than 0.
    time = CTime(FloorDiv(m_nTime - plat::kFileTimeUnixEpoch, kUnitsPerSecond));
    return 1;
}

CFileTime CFileTime::GetAsDate() const
{
    // Midnight is found in local time, then turned back to UTC.
    return CFileTime(FromLocal(LocalMidnight(ToLocal(m_nTime))));
}

void CFileTime::SetTime(timecode_t timeOfDay)
{
    int32_t h, m, s, f;
    timeOfDay.GetAsDetail(h, m, s, f);
    // Frames count kUnitsPerFrame each; the local date is kept and only its time of day replaced.
    const int64_t into = ((h * 60LL + m) * 60 + s) * kUnitsPerSecond + f * kUnitsPerFrame;
    m_nTime = FromLocal(LocalMidnight(ToLocal(m_nTime)) + into);
}

const char *CFileTime::GetDateAsString(char *buffer, int format) const
{
    return EmitText(DateText(m_nTime, format), buffer, kTextSize, kTextSize);
}

const char *CFileTime::GetTimeAsString(char *buffer, int format) const
{
    return EmitText(TimeText(m_nTime, format), buffer, kTextSize, kTextSize);
}

const char *CFileTime::GetAsString(char *buffer, int dateFormat, int timeFormat) const
{
    return EmitText(DateTimeText(m_nTime, dateFormat, timeFormat), buffer, kDateTimeTextSize,
                    kDateTimeTextSize);
}

const char16_t *CFileTime::GetDateAsStringW(char16_t *buffer, int format) const
{
    return EmitText(DateText(m_nTime, format), buffer, kTextSize, kTextSize);
}

const char16_t *CFileTime::GetTimeAsStringW(char16_t *buffer, int format) const
{
    return EmitText(TimeText(m_nTime, format), buffer, kTextSize, kTextSize);
}

const char16_t *CFileTime::GetAsStringW(char16_t *buffer, int dateFormat, int timeFormat) const
{
    return EmitText(DateTimeText(m_nTime, dateFormat, timeFormat), buffer, kDateTimeTextSize,
                    kDateTimeTextSize);
}

void CFileTimeSpan::Set64(int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                          int32_t fraction)
{
    hours = std::clamp(hours, 0, 23);
    minutes = std::clamp(minutes, 0, 59);
    seconds = std::clamp(seconds, 0, 59);
    fraction = std::clamp(fraction, 0, 9999999);
    // Hours, minutes and seconds are clamped, the fraction to just under one second (9,999,999
    // units); days are not clamped and may be negative, so Set64(1, 2, 0, 0, 0) holds 26 hours'
    // worth of units.
    m_nSpan = ((hours * 60LL + minutes) * 60 + seconds) * kUnitsPerSecond + fraction +
              days * kUnitsPerDay;
}

void CFileTimeSpan::Set(int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                        int32_t milliseconds)
{
    // 1000 ms or more is clamped to the same just-under-one-second fraction; negatives become 0.
    const int64_t fraction = std::clamp<int64_t>(milliseconds * kUnitsPerMs, 0, 9999999);
    Set64(days, hours, minutes, seconds, static_cast<int32_t>(fraction));
}

void CFileTimeSpan::Get64(int32_t &days, int32_t &hours, int32_t &minutes, int32_t &seconds,
                          int32_t &fraction) const
{
    // A negative span is split by its magnitude, its sign lost; unsigned negation keeps INT64_MIN
    // in range.
    uint64_t n = m_nSpan < 0 ? 0 - static_cast<uint64_t>(m_nSpan) : static_cast<uint64_t>(m_nSpan);
    fraction = static_cast<int32_t>(n % kUnitsPerSecond);
    n /= kUnitsPerSecond;
    seconds = static_cast<int32_t>(n % 60);
    minutes = static_cast<int32_t>(n / 60 % 60);
    hours = static_cast<int32_t>(n / 3600 % 24);
    days = static_cast<int32_t>(n / 86400);
}

void CFileTimeSpan::Get(int32_t &days, int32_t &hours, int32_t &minutes, int32_t &seconds,
                        int32_t &milliseconds) const
{
    Get64(days, hours, minutes, seconds, milliseconds);
    // Get64's fraction in units becomes milliseconds.
    milliseconds /= static_cast<int32_t>(kUnitsPerMs);
}

int CFileTimeSpan::Set(const char *text)
{
    if (!text) return 0;
    while (*text == ' ') ++text;
    std::string digits(text, std::min<size_t>(std::char_traits<char>::length(text), 32));
    for (char &c : digits)
        if (c < '0' || c > '9') c = ' ';
    int32_t n[4] = {0, 0, 0, 0};
    ScanNumbers(digits.c_str(), n, 4);
    // The fields are hours, minutes, seconds and milliseconds; hours past 24 carry into days, so
    // "30:15:07.250" gives 1 day and 6:15:07.250.
    Set(n[0] / 24, n[0] % 24, std::min(n[1], 59), std::min(n[2], 59), std::min(n[3], 999));
    return 1;
}

const char *CFileTimeSpan::ToString(char *buffer, int size) const
{
    return EmitText("", buffer, size, CFileTime::kDateTimeTextSize);
}
