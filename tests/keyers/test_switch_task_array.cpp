// The switcher task array: appends and copies between arrays and from an array to itself, and
// the range rules.
#include "drivers/model/tasks/CVideoSwitchTaskArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Reads ids through ElementAt for indexes 0 to GetCount() - 1, so the result follows the array's
// own order.
std::vector<int32_t> Ids(IVideoSwitchTaskArray &tasks)
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < tasks.GetCount(); ++i) ids.push_back(tasks.ElementAt(i)->TaskID);
    return ids;
}

// Each id becomes a default task record with only TaskID set, added in the order given.
void Fill(IVideoSwitchTaskArray &tasks, std::initializer_list<int32_t> ids)
{
    for (const int32_t id : ids) {
        tagVideoSwitchTask task;
        task.TaskID = id;
        tasks.Add(task);
    }
}

TEST(SwitchTaskArray, AppendsAndCopiesFromAnotherArrayOrItself)
{
    using V = std::vector<int32_t>;
    CVideoSwitchTaskArrayPtr a, b;
    Fill(*a.Get(), {1, 2});
    Fill(*b.Get(), {7});
    // Appending a to itself adds only the two records it held at the call, so the count is 4.
    EXPECT_EQ(a->Append(a.Get()), 4) << "its own records, once";
    EXPECT_EQ(Ids(*a.Get()), (V{1, 2, 1, 2}));
    EXPECT_EQ(a->Copy(a.Get()), 4);
    EXPECT_EQ(b->Append(a.Get()), 5);
    EXPECT_EQ(Ids(*b.Get()), (V{7, 1, 2, 1, 2}));
    // Copy replaces a's four records with b's five rather than adding to them.
    EXPECT_EQ(a->Copy(b.Get()), 5);
    b->ElementAt(0)->TaskID = 70;
    EXPECT_EQ(Ids(*a.Get()), (V{7, 1, 2, 1, 2})) << "copies, not the other array's records";
    // A null source adds nothing and the count stays at 5.
    EXPECT_EQ(a->Append(nullptr), 5);
}

TEST(SwitchTaskArray, KeepsRecordsInPlaceAndAnswersOutOfRangeWithNull)
{
    CVideoSwitchTaskArrayPtr tasks;
    Fill(*tasks.Get(), {1});
    tagVideoSwitchTask *first = tasks->ElementAt(0);
    Fill(*tasks.Get(), {2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(tasks->ElementAt(0), first) << "growth does not move a record";
    // Nine records allow indexes 0 to 8, so -1, 9 and 100 are all out of range.
    for (const int32_t index : {-1, 9, 100}) EXPECT_EQ(tasks->ElementAt(index), nullptr) << index;
    tasks->SetSize(11);
    EXPECT_EQ(tasks->ElementAt(10)->TaskID, 0) << "new records are initialised";
    EXPECT_EQ(tasks->ElementAt(10)->pfnCallBack, nullptr);
    for (const auto &[index, n] : {std::pair{-1, 1}, {11, 1}, {0, 0}}) tasks->RemoveAt(index, n);
    EXPECT_EQ(tasks->GetCount(), 11) << "bad ranges change nothing";
    // Of the 11 records, the 9 from index 2 to the end are removed, leaving 2.
    tasks->RemoveAt(2, 100);
    EXPECT_EQ(tasks->GetCount(), 2) << "cut at the end";
}

} // namespace
