/*
 * Builds the switcher task array on the videotask::TaskArray template and adds Append and Copy,
 * which take copies of another array's records.
 */
#include "drivers/model/tasks/CVideoSwitchTaskArray.h"

#include "drivers/model/tasks/VideoTaskArray.h"

#include <vector>

namespace {

class CVideoSwitchTaskArray_Impl final
    : public videotask::TaskArray<CVideoSwitchTaskArray_Impl, IVideoSwitchTaskArray,
                                  tagVideoSwitchTask> {
public:
    int32_t Append(IVideoSwitchTaskArray *other) override
    {
        // A null array appends nothing.
        if (!other) return GetCount();
        // From itself: the records as they were before the first one was added.
        std::vector<tagVideoSwitchTask> copies;
        const int32_t count = other->GetCount();
        // The snapshot comes first so that appending an array to itself stops after the original
        // count: 3 records become 6.
        for (int32_t i = 0; i < count; ++i) copies.push_back(*other->ElementAt(i));
        for (const tagVideoSwitchTask &task : copies) Add(task);
        return GetCount();
    }

    int32_t Copy(IVideoSwitchTaskArray *other) override
    {
        // Copy onto itself returns early, because RemoveAll would first empty the source and leave
        // nothing to append.
        if (other == this) return GetCount();
        RemoveAll();
        return Append(other);
    }
};

} // namespace

IVideoSwitchTaskArray *CreateVideoSwitchTaskArray()
{
    return new CVideoSwitchTaskArray_Impl;
}

CVideoSwitchTaskArrayPtr::CVideoSwitchTaskArrayPtr() : CVideoTaskPtr(CreateVideoSwitchTaskArray())
{
}
