#include "drivers/tasks/CVideoKeyTaskTMU.h"

#include "drivers/tasks/TaskDevices.h"
#include "drivers/model/tasks/CTaskTake.h"
#include "drivers/model/tasks/CVideoKeyTaskArray.h"
#include "drivers/model/tasks/IVideoKeyTaskProcess.h"
#include "drivers/tasks/CVideoKeyTaskTPU.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CFileTime.h"
#include "KestLib20/CResAccess.h"
#include "KestLib20/CSimplexStringMap.h"
#include "platform/Gbk.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

constexpr const char *kSettingPath = "/etc/tvx/KeyTask";
constexpr const char *kLogTitle = "Log_Title";
constexpr const char *kMainName = "Main";
using fwtime::kUnitsPerMs;
using fwtime::kUnitsPerSecond;
// A group is handed out when its start lies less than this many whole seconds ahead.
constexpr int64_t kHandOutSeconds = 5;
// How many times a hand-out asks the keyers while groups keep coming meanwhile.
constexpr int kAskTries = 3;

// The functions with a type id of their own and a last handed-out time, in functype order.
struct tagKeyFunc {
    int32_t functype;
    const char *name;   // the Func of a configuration entry
    const char *typeId; // the auxiliaries' device type id
};
constexpr std::array<tagKeyFunc, 3> kKeyFuncs = {{
    {KEYTASK_FUNC_LOGO, "LOGO", "LVAUX_LOGO"},
    {KEYTASK_FUNC_TITLE, "TITLE", "LVAUX_TITLE"},
    {KEYTASK_FUNC_TIME, "TIME", "LVAUX_TIME"},
}};
constexpr const char *kKeyerTypeId = "LVAUX_KEYER";

// The index of a function in kKeyFuncs; -1 for a plain keyer task.
int FuncIndex(int32_t functype)
{
    for (size_t i = 0; i < kKeyFuncs.size(); ++i)
        if (kKeyFuncs[i].functype == functype) return static_cast<int>(i);
    return -1;
}

// One entry of "/etc/tvx/KeyTask".
struct tagKeyEntry {
    CString func;
    CString dev;
    int32_t key = 0;
};

videotask::Registry<IVideoKeyTaskTMU> &TMURegistry()
{
    static videotask::Registry<IVideoKeyTaskTMU> registry;
    return registry;
}

CString TimeText(int64_t time)
{
    char text[CFileTime::kDateTimeTextSize];
    return CFileTime(time).GetAsString(text);
}

void LogTitle(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogTitle(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    glReportLog(kLogTitle, text, "");
}

class CVideoKeyTaskTMU_Impl final : public IVideoKeyTaskTMU {
public:
    static IVideoKeyTaskTMU *Create()
    {
        auto unit = std::make_shared<CVideoKeyTaskTMU_Impl>();
        unit->m_self = unit;
        TMURegistry().Adopt(unit);
        SetVideoKeyTaskTMU(kMainName, unit.get());
        unit->m_pTPU->SetTMU(unit.get());
        return unit.get();
    }

    CVideoKeyTaskTMU_Impl() : m_pTPU(CreateVideoKeyTaskTPU()) {}
    ~CVideoKeyTaskTMU_Impl() { m_pTPU->Release(); }

    uint32_t AddRef() override { return ++m_nRef; }
    uint32_t Release() override
    {
        const uint32_t left = --m_nRef;
        if (left == 0) {
            TMURegistry().Remove(this);
            // Out of service: the process unit is unbound and shut down (never started again),
            // and stays with the unit's memory while a holder may still reach it.
            m_pTPU->SetTMU(nullptr);
            m_pTPU->ShutDown();
            auto last = std::move(m_self); // a worker given up keeps its own share
        }
        return left;
    }

    IVideoKeyTaskTPU *GetTPU() override { return m_pTPU; }

    int32_t AddTask(const tagVideoKeyTask &task) override
    {
        tagVideoKeyTask added = task;
        added.Status = KEYTASK_BEGIN;
        added.Parameter = 0;
        bool done = false;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            if (AssignDevice(added)) {
                m_tasks->Add(added);
                FillFromConfig();
                Sort();
                WithdrawBehindEarlier();
                done = true;
            }
        }
        WakeTPU();
        return done ? 1 : 0;
    }

    int32_t RemoveBySource(const char *source) override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return RemoveBySourceLocked(source);
    }

    int32_t SubmitTaskList(tagVideoKeyTask *const *tasks, const char *name) override
    {
        int32_t added = 0;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            RemoveBySourceLocked(name);
            for (; tasks && *tasks; ++tasks) {
                tagVideoKeyTask task = **tasks;
                task.Source = name;
                task.Status = KEYTASK_BEGIN;
                task.Parameter = 0;
                if (!AssignDevice(task)) continue;
                m_tasks->Add(task);
                ++added;
            }
            FillFromConfig();
            Sort();
            FilterOutdatedTaskAndKeep1();
            WithdrawBehindEarlier();
        }
        WakeTPU();
        return added;
    }

    int32_t GetTaskAt(int32_t index, tagVideoKeyTask &task) override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_tasks->GetAt(index, task);
    }

    int32_t GetTaskCount() override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_tasks->GetCount();
    }

    int32_t BeginTaskList() override { return ClearStaging(); }
    int32_t EndTaskList() override { return ClearStaging(); }

    int32_t AddToTaskList(const tagVideoKeyTask &task) override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_staging->Add(task);
    }

    int32_t SubmitTaskList(const char *name) override
    {
        // The list is copied first: submitting takes the lock itself.
        CVideoKeyTaskArray staged;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            for (int32_t i = 0; i < m_staging->GetCount(); ++i)
                staged->Add(*m_staging->GetPtrAt(i));
        }
        return SubmitTaskList(staged->GetData(), name);
    }

    int32_t OnTaskStatus(int32_t, int32_t, int32_t) override { return 0; }
    int32_t OnTaskFailed(int32_t, int32_t, const char *) override { return 0; }
    int32_t OnIdle() override { return 1; }

    int32_t GetPgmTask(IVideoKeyTaskArray *out) override
    {
        out->RemoveAll();
        for (int tries = 1;; ++tries) {
            LearnPutOffs();
            std::lock_guard<std::mutex> lk(m_lock);
            // A group added while the keyers were asked has its keyer asked before anything is
            // handed out: unasked, it would count as sent at its start.
            if (tries < kAskTries && !AllAskedLocked()) continue;
            SkipOutdated();
            if (m_tasks->GetCount() == 0) return 0;
            // The group whose keyer sends first: a keyer that waits past the start goes after
            // another's group of the same start.
            const int32_t at = FirstToSendLocked();
            const tagVideoKeyTask first = *m_tasks->GetPtrAt(at);
            const int64_t send = SendTimeLocked(first);
            if ((send - videotask::Now()) / kUnitsPerSecond >= kHandOutSeconds) return 0;
            // The group handed out before is over, whether or not its take was ended.
            m_out->RemoveAll();
            m_pOutTake = std::make_shared<CTaskTake>();
            m_outSend = send;
            m_outKeyer = first.DevID.szText;
            m_outLastOut = LastOut(first);
            while (at < m_tasks->GetCount() && SameGroup(*m_tasks->GetPtrAt(at), first)) {
                const tagVideoKeyTask &next = *m_tasks->GetPtrAt(at);
                out->Add(next);
                m_out->Add(next);
                m_tasks->RemoveAt(at, 1);
            }
            for (int32_t i = 0; i < out->GetCount(); ++i) {
                const tagVideoKeyTask &task = *out->GetPtrAt(i);
                const int at = FuncIndex(task.functype);
                if (at >= 0 && !task.IsFromGUI()) LastOut(task)[at] = task.StartTime;
            }
            break;
        }
        glReportDbg(kLogTitle, "get %d pgmtask", out->GetCount());
        return 1;
    }

    std::shared_ptr<CTaskTake> GetPgmTake() override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_pOutTake;
    }

    int32_t EndPgmTake() override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (!m_pOutTake) return 1;
        const bool withdrawn = m_pOutTake->Withdrawn();
        if (withdrawn) {
            // Handed out again in its turn, as if it had never been.
            for (int32_t i = 0; i < m_out->GetCount(); ++i) m_tasks->Add(*m_out->GetPtrAt(i));
            m_lastOut[m_outKeyer] = m_outLastOut;
            Sort();
        }
        m_out->RemoveAll();
        m_pOutTake.reset();
        return withdrawn ? 0 : 1;
    }

private:
    void WakeTPU()
    {
        m_pTPU->PostMsg(KEYTPU_CMD_CHECK, 0);
        m_pTPU->Start();
    }

    int32_t ClearStaging()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_staging->RemoveAll();
    }

    int32_t RemoveBySourceLocked(const char *source)
    {
        auto of = [source](const tagVideoKeyTask &task) {
            return !source || !*source || std::strcmp(task.Source, source) == 0;
        };
        int32_t removed = RemoveIf(*m_tasks.Get(), of);
        // Tasks handed out are removed too while their keyer has not begun to send them.
        if (m_pOutTake && CountIf(*m_out.Get(), of) > 0 && m_pOutTake->Withdraw())
            removed += RemoveIf(*m_out.Get(), of);
        return removed;
    }

    template <class Pred> static int32_t CountIf(IVideoKeyTaskArray &tasks, Pred pred)
    {
        int32_t count = 0;
        for (int32_t i = 0; i < tasks.GetCount(); ++i)
            if (pred(*tasks.GetPtrAt(i))) ++count;
        return count;
    }

    template <class Pred> static int32_t RemoveIf(IVideoKeyTaskArray &tasks, Pred pred)
    {
        int32_t removed = 0;
        for (int32_t i = tasks.GetCount() - 1; i >= 0; --i)
            if (pred(*tasks.GetPtrAt(i))) {
                tasks.RemoveAt(i, 1);
                ++removed;
            }
        return removed;
    }

    // Under the lock, once the list is sorted: the group handed out is withdrawn while a group
    // its keyer sends before it waits in the list, so that the one worker serves that first.
    void WithdrawBehindEarlier()
    {
        if (m_pOutTake && m_tasks->GetCount() > 0 &&
            SendTimeLocked(*m_tasks->GetPtrAt(FirstToSendLocked())) < m_outSend)
            m_pOutTake->Withdraw();
    }

    static bool SameGroup(const tagVideoKeyTask &a, const tagVideoKeyTask &b)
    {
        return a.StartTime == b.StartTime && std::strcmp(a.DevID.szText, b.DevID.szText) == 0;
    }

    // Under the lock: when the keyer of the group of `first` sends it, by the keyer's put-off
    // as last asked (none before).
    int64_t SendTimeLocked(const tagVideoKeyTask &first) const
    {
        const auto found = m_putOff.find({first.DevID.szText, first.IsFromGUI()});
        const int32_t putOff = found == m_putOff.end() ? 0 : found->second;
        return first.StartTime + static_cast<int64_t>(putOff) * kUnitsPerMs;
    }

    // Under the lock, with tasks listed: the index of the first task of the group sent first;
    // of groups sent at one time the first listed.
    int32_t FirstToSendLocked() const
    {
        int32_t first = 0;
        int64_t firstSend = SendTimeLocked(*m_tasks->GetPtrAt(0));
        for (int32_t i = 1; i < m_tasks->GetCount(); ++i) {
            const tagVideoKeyTask &task = *m_tasks->GetPtrAt(i);
            if (SameGroup(task, *m_tasks->GetPtrAt(i - 1))) continue;
            const int64_t send = SendTimeLocked(task);
            if (send < firstSend) {
                first = i;
                firstSend = send;
            }
        }
        return first;
    }

    // Asks the keyers of the groups that start within the hand-out time how long after the
    // start they send them, outside the lock: each keyer, and kind of first task (the user
    // interface's or not), once; a keyer is made and opened as its group's take would.
    // (A keyer that cannot be had, or does not answer, is taken as sending at the start.)
    void LearnPutOffs()
    {
        std::vector<tagVideoKeyTask> firsts;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            const int64_t now = videotask::Now();
            std::set<std::pair<std::string, bool>> asked;
            for (int32_t i = 0; i < m_tasks->GetCount(); ++i) {
                const tagVideoKeyTask &task = *m_tasks->GetPtrAt(i);
                if ((task.StartTime - now) / kUnitsPerSecond >= kHandOutSeconds) break;
                if (asked.insert({task.DevID.szText, task.IsFromGUI()}).second)
                    firsts.push_back(task);
            }
        }
        if (firsts.empty()) return;
        CTaskDevices devices;
        std::map<std::pair<std::string, bool>, int32_t> learnt;
        for (const tagVideoKeyTask &first : firsts) {
            auto *timing = CTaskDevices::Answer<IVideoKeyTaskTiming>(
                devices.Device(first.DevID.szText), IID_IVideoKeyTaskTiming);
            learnt[{first.DevID.szText, first.IsFromGUI()}] =
                timing ? timing->DevTaskPutOff(first) : 0;
        }
        std::lock_guard<std::mutex> lk(m_lock);
        for (const auto &[keyer, putOff] : learnt) m_putOff[keyer] = putOff;
    }

    // Under the lock: whether the keyer of every group within the hand-out time has been asked.
    bool AllAskedLocked() const
    {
        const int64_t now = videotask::Now();
        for (int32_t i = 0; i < m_tasks->GetCount(); ++i) {
            const tagVideoKeyTask &task = *m_tasks->GetPtrAt(i);
            if ((task.StartTime - now) / kUnitsPerSecond >= kHandOutSeconds) break;
            if (!m_putOff.count({task.DevID.szText, task.IsFromGUI()})) return false;
        }
        return true;
    }

    // A task without a keyer gets the first auxiliary of its function's type id, else the
    // first plain keyer; false when there is none.
    static bool AssignDevice(tagVideoKeyTask &task)
    {
        if (task.DevID.szText[0]) return true;
        CStringArray ids;
        const int at = FuncIndex(task.functype);
        if (at >= 0) ids = CTaskDevices::AuxiliariesOfType(kKeyFuncs[at].typeId);
        if (ids.GetSize() == 0) ids = CTaskDevices::AuxiliariesOfType(kKeyerTypeId);
        if (ids.GetSize() == 0) return false;
        task.DevID = ids[0];
        return true;
    }

    // Under the lock: the entries of "/etc/tvx/KeyTask", read on first need.
    const std::vector<tagKeyEntry> &Config()
    {
        if (m_bConfigRead) return m_config;
        m_bConfigRead = true;
        CResAccess setting(kSettingPath);
        CStringArray names;
        setting["Key"].GetAsStringArray(names);
        for (const CString &name : names) {
            CSimplexStringMap properties;
            properties.SetAsXmlProp(setting[name].GetAsString());
            m_config.push_back({properties["Func"].GetAsString(), properties["Dev"].GetAsString(),
                                properties["Key"].GetAsInteger(0)});
        }
        return m_config;
    }

    void FillFromConfig()
    {
        for (int32_t i = 0; i < m_tasks->GetCount(); ++i) {
            tagVideoKeyTask &task = *m_tasks->GetPtrAt(i);
            if (task.DevID.szText[0] && task.nKey < kKeyTaskConfigKey) continue;
            const int at = FuncIndex(task.functype);
            const char *func = at >= 0 ? kKeyFuncs[at].name : "";
            for (const tagKeyEntry &entry : Config()) {
                if (plat::GbkCompareNoCase(entry.func.GetString(), func) != 0) continue;
                // An entry without a keyer leaves the task's own: a task without one is never
                // served.
                if (!entry.dev.IsEmpty()) task.DevID = entry.dev;
                task.nKey = entry.key;
                break;
            }
        }
    }

    // Start times cut to whole milliseconds, then ordered by start and keyer; tasks of one
    // start and keyer (a key on and off at one time) stay in the order the host gave them.
    void Sort()
    {
        tagVideoKeyTask **table = m_tasks->GetData();
        const int32_t count = m_tasks->GetCount();
        for (int32_t i = 0; i < count; ++i)
            table[i]->StartTime -= table[i]->StartTime % kUnitsPerMs;
        std::stable_sort(table, table + count,
                         [](const tagVideoKeyTask *a, const tagVideoKeyTask *b) {
                             if (a->StartTime != b->StartTime) return a->StartTime < b->StartTime;
                             return std::strcmp(a->DevID.szText, b->DevID.szText) < 0;
                         });
    }

    // Of the past, not operator-made tasks of each function only the last of each keyer
    // stays, as each keyer has its own last handed-out times: a list that comes late for two
    // channels keeps both channels' captions.
    void FilterOutdatedTaskAndKeep1()
    {
        const int64_t now = videotask::Now();
        for (const tagKeyFunc &func : kKeyFuncs) {
            std::set<std::string> kept; // the keyers whose last past task stays
            for (int32_t i = m_tasks->GetCount() - 1; i >= 0; --i) {
                const tagVideoKeyTask &task = *m_tasks->GetPtrAt(i);
                if (task.functype != func.functype || task.StartTime >= now || task.IsFromGUI())
                    continue;
                if (kept.insert(task.DevID.szText).second) continue;
                glReportDbg(kLogTitle,
                            "_FilterOutdatedTaskAndKeep1 Auto Remove Title task, starttime = "
                            "%s,functype=%d",
                            TimeText(task.StartTime).GetString(), task.functype);
                m_tasks->RemoveAt(i, 1);
            }
        }
    }

    // Under the lock: the start times of the last tasks handed out to the task's keyer, by
    // function. Each keyer has its own: a second channel's caption at the same time goes too.
    std::array<int64_t, kKeyFuncs.size()> &LastOut(const tagVideoKeyTask &task)
    {
        return m_lastOut.try_emplace(task.DevID.szText).first->second;
    }

    // Drops leading tasks that start no later than the last task of their function handed out
    // to their keyer.
    void SkipOutdated()
    {
        while (m_tasks->GetCount() > 0) {
            const tagVideoKeyTask &first = *m_tasks->GetPtrAt(0);
            if (first.IsFromGUI()) return;
            const int at = FuncIndex(first.functype);
            if (at < 0) {
                LogTitle(" meet invalid functype %d", first.functype);
                return;
            }
            if (first.StartTime > LastOut(first)[at]) return;
            LogTitle("GetPgmTask Auto skip Title task, starttime = %s,functype=%d",
                     TimeText(first.StartTime).GetString(), first.functype);
            m_tasks->RemoveAt(0, 1);
        }
    }

    std::atomic<uint32_t> m_nRef{1};
    std::shared_ptr<CVideoKeyTaskTMU_Impl> m_self; // until the last reference goes

    IVideoKeyTaskTPU *const m_pTPU; // one reference, released with the unit's memory

    // Guards everything below.
    std::mutex m_lock;
    CVideoKeyTaskArray m_tasks;
    CVideoKeyTaskArray m_staging;
    // By keyer: the start of the last task handed out, by function (0 for none).
    std::map<std::string, std::array<int64_t, kKeyFuncs.size()>> m_lastOut;
    std::vector<tagKeyEntry> m_config;
    bool m_bConfigRead = false;
    // By keyer, and whether a group's first task is the user interface's: how long after a
    // group's start the keyer sends it, as last asked (none before).
    std::map<std::pair<std::string, bool>, int32_t> m_putOff;
    // The group last handed out, until its take is over: its tasks the host has not removed,
    // its take, when it is sent and its keyer, and that keyer's last handed-out times before
    // it.
    CVideoKeyTaskArray m_out;
    std::shared_ptr<CTaskTake> m_pOutTake;
    int64_t m_outSend = 0; // when its keyer sends it
    std::string m_outKeyer;
    std::array<int64_t, kKeyFuncs.size()> m_outLastOut{};
};

} // namespace

IVideoKeyTaskTMU *GetVideoKeyTaskTMU(const char *name)
{
    return TMURegistry().Get(name);
}

std::shared_ptr<IVideoKeyTaskTMU> HoldVideoKeyTaskTMU(const char *name)
{
    return TMURegistry().Hold(name);
}

int32_t SetVideoKeyTaskTMU(const char *name, IVideoKeyTaskTMU *tmu)
{
    return TMURegistry().Set(name, tmu);
}

std::shared_ptr<IVideoKeyTaskTMU> LeaseKeyTaskTMU(IVideoKeyTaskTMU *tmu)
{
    return TMURegistry().Lease(tmu);
}

CVideoKeyTaskTMU::CVideoKeyTaskTMU() : CVideoTaskPtr(CreateVideoKeyTaskTMU()) {}

IVideoKeyTaskTMU *CreateVideoKeyTaskTMU()
{
    return CVideoKeyTaskTMU_Impl::Create();
}
