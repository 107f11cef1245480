/*
 * Implements the shared diagnostics. Each log call hands its variable arguments to glReportDbgX
 * under its own log type, and the time helpers turn framework times and frame counts into log text
 * through CFileTime and timecode_t.
 */
#include "drivers/model/tasks/BroTaskLog.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CFileTime.h"
#include "platform/Thread.h"

#include <cstdarg>

namespace brotask {

void LogTPU(const char *format, ...)
{
    va_list args;
    // va_end must follow each va_start before return, so the argument list is released even when
    // glReportDbgX formats nothing.
    va_start(args, format);
    glReportDbgX("LOG_AIR_TPU", format, args);
    va_end(args);
}

void LogTMU(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    glReportDbgX("LOG_AIR_TMU", format, args);
    va_end(args);
}

int ThreadId()
{
    return static_cast<int>(plat::GetCurrentThreadId());
}

void LogUncued(const char *clip)
{
    LogTPU("(Dev.New.%04d): Get unCued task (ID=%s)", ThreadId(), clip);
}

int64_t FramesSince(int64_t time)
{
    // Integer division truncates, so a span shorter than one frame counts as 0 and a time in the
    // future gives a negative count.
    return (Now() - time) / fwtime::kUnitsPerFrame;
}

CString DateTimeText(int64_t time)
{
    char text[CFileTime::kDateTimeTextSize];
    // The buffer lives only for this call, and the returned CString is built from it before the
    // function returns.
    return CFileTime(time).GetAsString(text);
}

CString TimeOfDayText(int64_t time)
{
    timecode_t timeOfDay;
    CFileTime(time).Get(timeOfDay);
    return TimecodeText(timeOfDay);
}

CString TimecodeText(timecode_t frames)
{
    char text[timecode_t::kTextSize];
    return frames.GetAsString(text);
}

} // namespace brotask
