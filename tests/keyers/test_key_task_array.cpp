// The key task array: its NULL-terminated table, look-ups from the end and the range rules.
#include "drivers/model/tasks/CVideoKeyTaskArray.h"

#include <gtest/gtest.h>

namespace {

// Both reserved words are set to 77 so a test can see whether the array zeroes them when it stores
// the record.
tagVideoKeyTask Task(int32_t id, int32_t key = 0)
{
    tagVideoKeyTask task;
    task.TaskID = id;
    task.nKey = key;
    task.Reserved1 = task.Reserved2 = 77;
    return task;
}

// Each Add returns the new record's index (0 to 39), and after every change the slot just past the
// last record must hold nullptr.
TEST(KeyTaskArray, KeepsItsTableNullTerminatedThroughEveryChange)
{
    CVideoKeyTaskArray tasks;
    ASSERT_EQ(tasks->GetData()[0], nullptr);
    for (int32_t id = 1; id <= 40; ++id) EXPECT_EQ(tasks->Add(Task(id)), id - 1);
    EXPECT_EQ(tasks->GetData()[40], nullptr);
    // A negative index inserts at the head, and an index beyond the count appends; with 42
    // records, index 41 is the last.
    tasks->InsertAt(-5, Task(100));
    tasks->InsertAt(1000, Task(101));
    EXPECT_EQ(tasks->GetPtrAt(0)->TaskID, 100);
    EXPECT_EQ(tasks->GetPtrAt(41)->TaskID, 101);
    // A count running past the end removes everything from index 10 onward, leaving 10 records.
    tasks->RemoveAt(10, 1000);
    EXPECT_EQ(tasks->GetCount(), 10);
    EXPECT_EQ(tasks->GetData()[10], nullptr);
    // Growing to 12 adds zero-filled records.
    tasks->SetSize(12);
    EXPECT_EQ(tasks->GetPtrAt(11)->TaskID, 0);
    EXPECT_EQ(tasks->GetData()[12], nullptr);
    EXPECT_EQ(tasks->GetPtrAt(0)->Reserved1, 0) << "reserved words are zeroed";
}

// Lookups by id search from the end, so the duplicate id 5 resolves to index 2 with key 3.
TEST(KeyTaskArray, FindsTheLastRecordOfAnIdAndAnswersOutOfRangeSafely)
{
    CVideoKeyTaskArray tasks;
    tasks->Add(Task(5, 1));
    tasks->Add(Task(6, 2));
    tasks->Add(Task(5, 3));
    EXPECT_EQ(tasks->IndexOf(5), 2);
    EXPECT_EQ(tasks->Find(5)->nKey, 3);
    EXPECT_EQ(tasks->Find(9), nullptr);
    EXPECT_EQ(tasks->IndexOf(9), -1);

    tagVideoKeyTask out = Task(42);
    EXPECT_EQ(tasks->GetAt(3, out), 0);
    EXPECT_EQ(out.TaskID, 42) << "untouched";
    // Out-of-range reads and writes return 0 and change nothing.
    EXPECT_EQ(tasks->SetAt(-1, Task(1)), 0);
    tasks->GetPtrAt(7)->TaskID = 99; // a write to the empty record does not stick
    EXPECT_EQ(tasks->GetPtrAt(8)->TaskID, 0);
    EXPECT_EQ(tasks->GetCount(), 3);
}

// Copying or assigning a handle shares one array, so the record added through the third handle is
// still seen through the first after both copies are gone.
TEST(KeyTaskArray, HandlesShareOneArray)
{
    CVideoKeyTaskArray first;
    first->Add(Task(1));
    {
        CVideoKeyTaskArray second;
        second = first;
        CVideoKeyTaskArray third(second);
        third->Add(Task(2));
    }
    EXPECT_EQ(first->GetCount(), 2);
}

// These offsets pin the record's layout, so any change in field order or size fails here.
TEST(KeyTaskRecord, KeepsTheSharedLayout)
{
    EXPECT_EQ(offsetof(tagVideoKeyTask, DevID), 4u);
    EXPECT_EQ(offsetof(tagVideoKeyTask, StartTime), 40u);
    EXPECT_EQ(offsetof(tagVideoKeyTask, Source), 48u);
    EXPECT_EQ(offsetof(tagVideoKeyTask, nKey), 80u);
    EXPECT_EQ(offsetof(tagVideoKeyTask, functype), 96u);
    EXPECT_EQ(offsetof(tagVideoKeyTask, Parameter), 104u);
}

} // namespace
