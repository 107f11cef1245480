/*
 * Implements the text field's bounded copy and the task record's device match, clock offsets and
 * guarded callback.
 */
#include "drivers/model/tasks/tagVideoBroTask.h"

#include "Kest20/CClock.h"
#include "platform/Gbk.h"

#include <cstring>

namespace {

using fwtime::Now;

} // namespace

void name32_t::Set(const char *text)
{
    // Null reads as empty text; the cut keeps at most 31 bytes for the terminator.
    const size_t length = text ? plat::GbkCutLength(text, kSize - 1) : 0;
    std::memcpy(szText, text ? text : "", length);
    // Zeroing the whole tail leaves no bytes of an earlier, longer text.
    std::memset(szText + length, 0, kSize - length);
}

bool tagVideoBroTask::OnDevice(const char *dev) const
{
    return dev && plat::GbkCompareNoCase(Dev.szText, dev) == 0;
}

int64_t tagVideoBroTask::GetTimeToStart() const
{
    return Start - Now();
}

int64_t tagVideoBroTask::GetTimeSinceStart() const
{
    return Now() - Start;
}

int32_t tagVideoBroTask::CallBack(int32_t status, int32_t extra) const
{
    return pUserData && pfnCallBack ? pfnCallBack(pUserData, TaskID, status, extra) : 0;
}
