// The broadcast task record and the task array: the name fields, lookups by id, the
// parameter words, the exchange sorts, the NULL-terminated table through inserts and
// removals, fresh records out of range, shared handles and the dump file.
#include "tests/tasks/BroTaskTestKit.h"

#include "drivers/model/tasks/CVideoBroTaskArray.h"

#include "KestLib20/CStrings.h"

#include <cstring>
#include <filesystem>

namespace {

using V = std::vector<int32_t>;

// A default record with only the id and start set.
tagVideoBroTask Rec(int32_t id, int64_t start = 0)
{
    tagVideoBroTask task;
    task.TaskID = id;
    task.Start = start;
    return task;
}

// Collects ids up to the NULL entry and checks that GetCount agrees, so a lost or misplaced
// terminator fails the test.
V Ids(IVideoBroTaskArray &tasks)
{
    V ids;
    for (tagVideoBroTask **task = tasks.GetData(); *task; ++task) ids.push_back((*task)->TaskID);
    EXPECT_EQ(static_cast<int32_t>(ids.size()), tasks.GetCount()) << "NULL ends the table";
    return ids;
}

} // namespace

TEST(BroTaskArray, LookupsAndParametersActOnTheFirstOfAnIdAndNeverIdZero)
{
    // 40 bytes are cut to 31 plus the terminator.
    name32_t name = std::string(40, 'x').c_str();
    EXPECT_EQ(std::strlen(name), 31u) << "cut, and still terminated";
    name = (std::string(30, 'a') + "中").c_str();
    EXPECT_EQ(std::strlen(name), 30u) << "a two-byte character is not split";

    CVideoBroTaskArray tasks;
    tagVideoBroTask out = Rec(99);
    // An empty array returns 0 and leaves out as it was.
    EXPECT_EQ(tasks->GetAt(0, out), 0);
    EXPECT_EQ(out.TaskID, 99) << "untouched";
    tasks->Add(Rec(0));
    tasks->Add(Rec(7, 1));
    tasks->Add(Rec(7, 2));
    // Id 0 is never matched, even though a record with it is stored.
    EXPECT_EQ(tasks->IndexOf(0), -1);
    EXPECT_EQ(tasks->Find(7)->Start, 1);
    tasks->GetPtrAt(1)->Flags = 1;
    int32_t old = -1, value = 0;
    // Flags of the first id-7 record go from 1 to 1 | 8 = 9, old receiving 1; the second id-7
    // record keeps 0.
    EXPECT_EQ(tasks->SetParam(7, 8, BROTASK_PARAM_FLAGS, &old), 1);
    EXPECT_EQ(old, 1);
    tasks->GetParam(7, BROTASK_PARAM_FLAGS, value);
    EXPECT_EQ(value, 9) << "bits are only added";
    EXPECT_EQ(tasks->GetPtrAt(2)->Flags, 0u) << "only the first of an id";
    EXPECT_EQ(tasks->SetParam(7, 5, BROTASK_PARAM_STATUS, &old), 0) << "not a parameter word";
    old = -1;
    tasks->SetValue(7, 1, &old);
    EXPECT_EQ(old, -1) << "a value of 0 before leaves old out untouched";
}

TEST(BroTaskArray, SortsInsertsAndRemovalsKeepTheTerminator)
{
    CVideoBroTaskArray tasks;
    IVideoBroTaskArray &t = *tasks.operator->();
    for (const auto &[id, start] : {std::pair{3, 30}, {1, 10}, {2, -20}}) t.Add(Rec(id, start));
    // Ascending by signed start, -20, 10, 30 gives ids 2, 1, 3; 0 sorts descending.
    t.SortByStart(1);
    EXPECT_EQ(Ids(t), (V{2, 1, 3})) << "signed 64-bit starts";
    t.SortByStart(0);
    EXPECT_EQ(Ids(t), (V{3, 1, 2}));

    t.InsertAt(1, Rec(10));
    // An index past the end appends.
    t.InsertAt(99, Rec(11));
    for (const auto &[index, n] : {std::pair{-1, 1}, {5, 1}, {0, 0}}) t.RemoveAt(index, n);
    EXPECT_EQ(Ids(t), (V{3, 10, 1, 2, 11})) << "bad ranges change nothing";
    // From index 3, ten are asked for but only two remain: tasks 2 and 11 go.
    t.RemoveAt(3, 10);
    EXPECT_EQ(Ids(t), (V{3, 10, 1})) << "cut at the end";
    t.SetSize(5);
    EXPECT_EQ(Ids(t), (V{3, 10, 1, 0, 0}));
    EXPECT_EQ(t.GetPtrAt(4)->Status, BROTASK_BEGIN) << "new entries are default records";
    t.SetSize(1);
    // From one record, 2000 adds put id 2099 at index 2000, the table growing with its NULL kept
    // at the end.
    for (int32_t id = 100; id < 2100; ++id) t.Add(Rec(id));
    EXPECT_EQ(t.IndexOf(2099), 2000);
    EXPECT_EQ(Ids(t).size(), 2001u);
}

TEST(BroTaskArray, OutOfRangeRecordsAreFreshDefaultsAndHandlesShareTheArray)
{
    CVideoBroTaskArray tasks;
    // Out-of-range indexes, -1 included, give a separate default record on each call.
    tagVideoBroTask *first = tasks->GetPtrAt(-1);
    first->TaskID = 5;
    tagVideoBroTask *second = tasks->GetPtrAt(3);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->TaskID, 0) << "a caller's change does not reach the next caller";

    auto a = std::make_unique<CVideoBroTaskArray>();
    // Copies are handles to one array: b shares a's, and after c = b all three see the record
    // added through b.
    CVideoBroTaskArray b = *a;
    CVideoBroTaskArray c;
    c->Add(Rec(1));
    c = b; // c's old array goes
    b->Add(Rec(2));
    EXPECT_EQ((*a)->GetCount(), 1);
    // The array outlives a, the first handle, while c still refers to it.
    a.reset();
    EXPECT_EQ(c->GetPtrAt(0)->TaskID, 2) << "still there after the first handle went";
}

TEST(BroTaskArray, DumpWritesOneLinePerRecord)
{
    ScopedTimeZone tz{"UTC"};
    CVideoBroTaskArray tasks;
    for (const auto &[id, clip, type] : {std::tuple{42, "CLIP1", BROTASK_START_TRIGGER},
                                         {0x1F, "LONGCLIPNAME", BROTASK_START_TIME}}) {
        // 90 s after 2020-01-01 00:00:00 UTC, printed in the UTC zone set above as 00:01:30.
        tagVideoBroTask task = Rec(id, brotest::kFileTime2020 + 90 * brotest::kSecond);
        task.StartType = type;
        task.ID = clip;
        task.Dev = "SRC1";
        tasks->Add(task);
    }
    const std::string path = ::testing::TempDir() + "bro_task_dump.txt";
    ASSERT_EQ(tasks->Dump(path.c_str()), 1);
    CStrings lines;
    lines.LoadFromFile(path.c_str());
    // The file is removed before any assertion can stop the test.
    std::filesystem::remove(path);
    ASSERT_EQ(lines.GetSize(), 2);
    // The id in eight hex digits (42 = 0x2A), the clip right-aligned to 8 characters with a longer
    // one printed whole, and Op named from the start type.
    EXPECT_STREQ(lines[0],
                 "0000002A; ID=   CLIP1; Dev=SRC1; Time=2020-01-01 00:01:30; Op=Trigger;");
    EXPECT_STREQ(lines[1],
                 "0000001F; ID=LONGCLIPNAME; Dev=SRC1; Time=2020-01-01 00:01:30; Op=Time;");
}
