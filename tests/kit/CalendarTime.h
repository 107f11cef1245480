// Dates and times as tests write them: a broken-down time from its fields, and the file time of
// a local one.
#pragma once

#include "platform/TimeConvert.h"

#include <cstdint>

namespace kit {

// The broken-down time of the fields given; the day of the week left 0.
inline plat::SYSTEMTIME SystemTime(int year, int month, int day, int hour = 0, int minute = 0,
                                   int second = 0, int ms = 0)
{
    plat::SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    st.wHour = static_cast<uint16_t>(hour);
    st.wMinute = static_cast<uint16_t>(minute);
    st.wSecond = static_cast<uint16_t>(second);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return st;
}

// The file time of a valid local date and time, in the process's time zone.
inline int64_t LocalFileTime(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int ms = 0)
{
    int64_t local = 0;
    plat::SystemTimeToFileTime(SystemTime(year, month, day, hour, minute, second, ms), &local);
    return plat::LocalFileTimeToFileTime(local);
}

} // namespace kit
