/*
 * Builds the key task array on the videotask::TaskArray template with IdSearch::Last, so a lookup
 * by id finds the last matching record. Prepare zeroes the reserved words of the records it is
 * given.
 */
#include "drivers/model/tasks/CVideoKeyTaskArray.h"

#include "drivers/model/tasks/VideoTaskArray.h"

#include <cstring>

bool tagVideoKeyTask::IsFromGUI() const
{
    // The whole string must match, so a source that only begins with kKeyTaskSourceGUI does not
    // count.
    return std::strcmp(Source.szText, kKeyTaskSourceGUI) == 0;
}

namespace {

class CVideoKeyTaskArray_Impl final
    : public videotask::TaskArray<CVideoKeyTaskArray_Impl, IVideoKeyTaskArray, tagVideoKeyTask,
                                  videotask::IdSearch::Last> {
public:
    // The reserved words of a record in the array are 0.
    void Prepare(tagVideoKeyTask &task) { task.Reserved1 = task.Reserved2 = 0; }
};

} // namespace

IVideoKeyTaskArray *CreateVideoKeyTaskArray()
{
    return new CVideoKeyTaskArray_Impl;
}

CVideoKeyTaskArray::CVideoKeyTaskArray() : CVideoTaskPtr(CreateVideoKeyTaskArray()) {}
