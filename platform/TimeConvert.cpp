/*
 * Converts between file time (100 ns units counted from 1601-01-01) and broken-down SYSTEMTIME
 * fields, and between UTC and local file time using the C library's zone offset. Date arithmetic
 * works in days since 1970 and then shifts by 134774 days to count from 1601. Local conversions
 * ask LocalUtcOffsetSeconds for the offset at a Unix second and stop at the int64 ends rather than
 * wrapping. GetSystemTime and GetLocalTime read the clock from TimeSource and pass it through
 * these conversions.
 */
#include "platform/TimeConvert.h"

#include "platform/Process.h"
#include "platform/TimeSource.h"
#include "platform/TimeUnits.h"

#include <ctime>

namespace plat {

namespace {

// Days from 1601-01-01 to year-month-day (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months 13 and 14 of the previous year, so the leap day falls
    // at the end of a year; 2000-02-29 is counted in year 1999.
    y -= m <= 2;
    // Floor division into 400-year eras, which stays correct for negative years too.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t daysFrom1970 = era * 146097 + static_cast<int64_t>(doe) - 719468;
    return daysFrom1970 + 134774; // 1601-01-01 .. 1970-01-01
}

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year because it divides by 400, so its February has 29 days; 1900 is not, so
    // 1900-02-29 fails validation.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

} // namespace

bool FileTimeToSystemTime(int64_t fileTime, SYSTEMTIME *st)
{
    // Negative file times, which lie before 1601, are refused, and so is a null output.
    if (fileTime < 0 || !st) return false;
    int64_t days = fileTime / kUnitsPerDay;
    int64_t rest = fileTime % kUnitsPerDay;
    // Civil date from days since 1970 (Howard Hinnant's algorithm).
    int64_t z = days - 134774 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    // Year 30827 is the last one accepted in either direction; on this failure no field of *st has
    // been written yet.
    if (y > 30827) return false;
    st->wYear = static_cast<uint16_t>(y);
    st->wMonth = static_cast<uint16_t>(m);
    st->wDay = static_cast<uint16_t>(d);
    // Sunday is 0: for 1970-01-01, days is 134774 and (134774 + 1) % 7 is 4, a Thursday.
    st->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    // The rest of the day splits into fields; 3725 s (37,250,000,000 units) gives 01:02:05 and 0
    // ms, and units below a millisecond are dropped.
    st->wHour = static_cast<uint16_t>(rest / (kUnitsPerSecond * 3600));
    rest %= kUnitsPerSecond * 3600;
    st->wMinute = static_cast<uint16_t>(rest / (kUnitsPerSecond * 60));
    rest %= kUnitsPerSecond * 60;
    st->wSecond = static_cast<uint16_t>(rest / kUnitsPerSecond);
    rest %= kUnitsPerSecond;
    st->wMilliseconds = static_cast<uint16_t>(rest / kUnitsPerMs);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME &st, int64_t *fileTime)
{
    // Every field is range-checked, including the month's real length, so an impossible date is
    // refused rather than rolled into the next month.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    int64_t t = days * kUnitsPerDay +
                ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * kUnitsPerSecond +
                st.wMilliseconds * kUnitsPerMs;
    // With a null fileTime the call only checks that the date is valid.
    if (fileTime) *fileTime = t;
    return true;
}

int32_t LocalUtcOffsetSeconds(int64_t unixSeconds)
{
    RefreshTimeZone();
    time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    // When localtime_r fails the offset is taken as 0, which leaves the time as UTC.
    if (!localtime_r(&t, &local)) return 0;
    // tm_gmtoff is in seconds east of UTC, so a zone one hour ahead gives 3600.
    return static_cast<int32_t>(local.tm_gmtoff);
}

namespace {

// A file time moved by a zone offset stops at the ends of the 64-bit range.
int64_t MovedBy(int64_t time, int64_t ticks)
{
    int64_t moved = 0;
    if (!__builtin_add_overflow(time, ticks, &moved)) return moved;
    // On overflow the sign of ticks shows which end was passed, because only a positive offset can
    // overflow upward.
    return ticks > 0 ? INT64_MAX : INT64_MIN;
}

} // namespace

int64_t FileTimeToLocalFileTime(int64_t utc)
{
    // The sub-second part is dropped only for the offset lookup; the full utc value is what gets
    // moved.
    int64_t secs = utc / kUnitsPerSecond - kFileTimeUnixEpoch / kUnitsPerSecond;
    return MovedBy(utc, static_cast<int64_t>(LocalUtcOffsetSeconds(secs)) * kUnitsPerSecond);
}

int64_t LocalFileTimeToFileTime(int64_t local)
{
    // The offset that applies is the one at the UTC instant itself: try the offset at the
    // local reading taken as UTC, then correct once (enough away from a zone change).
    int64_t secs = local / kUnitsPerSecond - kFileTimeUnixEpoch / kUnitsPerSecond;
    int32_t off = LocalUtcOffsetSeconds(secs);
    // Example: local 12:00 in a +2 h zone gives off as the offset at 12:00 UTC and off2 as the
    // offset at 10:00 UTC; subtracting off2 gives 10:00 UTC. Near a zone change the two offsets
    // can differ, and off2 is the one used.
    int32_t off2 = LocalUtcOffsetSeconds(secs - off);
    return MovedBy(local, -static_cast<int64_t>(off2) * kUnitsPerSecond);
}

void GetSystemTime(SYSTEMTIME *st)
{
    FileTimeToSystemTime(GetSystemTimeAsFileTime(), st);
}

void GetLocalTime(SYSTEMTIME *st)
{
    // Local time is the current UTC file time moved by the offset in force at that instant.
    FileTimeToSystemTime(FileTimeToLocalFileTime(GetSystemTimeAsFileTime()), st);
}

} // namespace plat
