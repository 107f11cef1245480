/*
 * Builds the broadcast task array on the videotask::TaskArray template and adds what only
 * broadcast records need: spare default records for out-of-range reads, an exchange sort by start,
 * access by id to the params, flags and value, and a text dump. Spare hands out the out-of-range
 * records and Changed drops them when the count changes.
 */
#include "drivers/model/tasks/CVideoBroTaskArray.h"

#include "drivers/model/tasks/BroTaskLog.h"
#include "drivers/model/tasks/VideoTaskArray.h"

#include "KestLib20/CStrings.h"

#include <memory>
#include <utility>
#include <vector>

namespace {

class CVideoBroTaskArray_Impl final
    : public videotask::TaskArray<CVideoBroTaskArray_Impl, IVideoBroTaskArray, tagVideoBroTask> {
public:
    // Outside the range a fresh default record each time, so that a caller's change does not
    // reach the next caller; they go when the count next changes.
    tagVideoBroTask *Spare()
    {
        // Each call owns a new record, so one caller's edits never show in another's.
        m_spares.push_back(std::make_unique<tagVideoBroTask>());
        return m_spares.back().get();
    }
    void Changed() { m_spares.clear(); }

    int32_t SortByStart(int32_t ascending) override
    {
        const int32_t count = Count();
        for (int32_t i = 0; i + 1 < count; ++i)
            for (int32_t j = i + 1; j < count; ++j) {
                // Both starts are read again for every j, because a swap just made can change what
                // is at i.
                const int64_t at = At(i)->Start;
                const int64_t later = At(j)->Start;
                // Exchange sort of each i against every later j. For ascending starts 30,10,20:
                // 30>10 swaps to 10,30,20, then 30>20 swaps to 10,20,30. For descending, equal
                // starts swap as well because of <=.
                if (ascending ? at > later : at <= later) SwapAt(i, j);
            }
        return 0;
    }

    int32_t SetParam(int32_t id, int32_t value, int32_t type, int32_t *old) override
    {
        tagVideoBroTask *task = Find(id);
        if (!task) return 0;
        int32_t before = 0;
        switch (type) {
        case BROTASK_PARAM_1:
            before = std::exchange(task->Param1, value);
            break;
        case BROTASK_PARAM_2:
            before =
                static_cast<int32_t>(std::exchange(task->Param2, static_cast<uint32_t>(value)));
            break;
        case BROTASK_PARAM_FLAGS:
            before = static_cast<int32_t>(task->Flags);
            // Bits are OR-ed in and never cleared. With flags 0x4 and value 0x1 the flags become
            // 0x5 and `old` gets 0x4.
            task->Flags |= static_cast<uint32_t>(value);
            break;
        default:
            // An unknown type leaves the record and `old` untouched.
            return 0;
        }
        if (old) *old = before;
        return 1;
    }

    int32_t GetParam(int32_t id, int32_t type, int32_t &value) override
    {
        const tagVideoBroTask *task = Find(id);
        if (!task) return 0;
        switch (type) {
        case BROTASK_PARAM_1:
            value = task->Param1;
            break;
        case BROTASK_PARAM_2:
            value = static_cast<int32_t>(task->Param2);
            break;
        case BROTASK_PARAM_FLAGS:
            value = static_cast<int32_t>(task->Flags);
            break;
        default:
            // An unknown type on a found record still returns 1, with value 0.
            value = 0;
            break;
        }
        return 1;
    }

    int32_t SetValue(int32_t id, int32_t value, int32_t *old) override
    {
        tagVideoBroTask *task = Find(id);
        if (!task) return 0;
        const int32_t before = std::exchange(task->Value, value);
        // When the previous value was 0, `old` keeps whatever the caller put there.
        if (before && old) *old = before;
        return 1;
    }

    int32_t GetValue(int32_t id, int32_t &value) override
    {
        const tagVideoBroTask *task = Find(id);
        if (!task) return 0;
        value = task->Value;
        return 1;
    }

    int32_t Dump(const char *path) override
    {
        CStrings lines;
        for (int32_t i = 0; i < Count(); ++i) {
            const tagVideoBroTask &task = *At(i);
            CString line;
            // TaskID is printed as 8 hex digits, the ID is right-aligned in 8 characters, the
            // start is printed as date and time, and Op tells trigger from timed start.
            line.Format("%08X; ID=%8s; Dev=%s; Time=%s; Op=%s;", static_cast<uint32_t>(task.TaskID),
                        task.ID.szText, task.Dev.szText,
                        brotask::DateTimeText(task.Start).GetString(),
                        task.IsTrigger() ? "Trigger" : "Time");
            lines.Add(line);
        }
        return lines.SaveToFile(path);
    }

private:
    std::vector<std::unique_ptr<tagVideoBroTask>> m_spares;
};

} // namespace

// The handle takes the new object's first reference.
CVideoBroTaskArray::CVideoBroTaskArray() : CVideoTaskPtr(new CVideoBroTaskArray_Impl) {}
