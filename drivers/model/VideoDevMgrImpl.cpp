/*
 * Loads the video device configuration into one entry table per kind and an upper-cased id map,
 * then finds or opens live device objects on request. Initialise reads every setting before taking
 * the data lock, stops any earlier check thread, replaces the tables under the lock, creates a new
 * check thread and adds the configured checks. GetDev resolves an id, or the kind's default, under
 * the lock, then finds or opens the device while holding a per-id named lock, with new opens held
 * back by an interval gate. Finalise empties the tables, stops recorders, closes every active
 * configured device and waits within one shared bound before releasing each.
 */
#include "drivers/model/VideoDevMgrImpl.h"

#include "drivers/model/CVideoDevMgrConfig.h"
#include "drivers/model/CVideoRecA.h"
#include "drivers/model/DeviceCalls.h"
#include "drivers/model/TickInterval.h"

#include "Kest20/InstanceRegistry.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CResAccess.h"
#include "devext/device/CDeviceA.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <utility>

namespace {

constexpr const char *kStatusChannel = "#OVRA_DEV";
constexpr const char *kLogType = "LOG_DEV";
constexpr int32_t kMaxEntry = 512;
// Id map values are a kind plus an index below kVideoDevPerKind: the bits above the low eight give
// the kind and the low eight give the index, so kind + 5 decodes back to that kind and index 5.
constexpr int32_t kKindMask = ~0xFF;

// Ids are keyed upper-cased, so lookups ignore case.
std::string Upper(const char *id)
{
    CString text(id);
    text.MakeUpper();
    return std::string(text.GetString());
}

// The keys every device has, read from its setting path.
void ReadHead(tagVideoDev &entry, const CString &id, const CString &path)
{
    CResAccess setting(path);
    entry.strDevID = id;
    entry.strSettingPath = path;
    entry.strTypeID = setting["DeviceTypeId"].GetAsString("");
    // The type id is upper-cased like the id keys.
    entry.strTypeID.MakeUpper();
    entry.strDevName = setting["DeviceName"].GetAsString("未知设备");
    entry.strParentID = setting["Parent"].GetAsString("");
}

int32_t ReadEntry(CResAccess &setting)
{
    // A missing Entry key reads as 1; 0 or a negative value becomes 1, and 900 becomes 512.
    return std::clamp(setting["Entry"].GetAsInteger(1), 1, kMaxEntry);
}

void ReadKind(tagVideoSrc &entry, CResAccess &setting)
{
    entry.strSwitchDev = setting["SwitchDev"].GetAsString("");
    entry.nCom = setting["Com"].GetAsInteger(0);
    entry.nLocation = setting["nLocation"].GetAsInteger(1);
    entry.nEntry = ReadEntry(setting);
}

void ReadKind(tagVideoRec &entry, CResAccess &setting)
{
    entry.strSwitchDev = setting["SwitchDev"].GetAsString("");
    entry.nCom = setting["Com"].GetAsInteger(0);
    entry.nEntry = ReadEntry(setting);
}

void ReadKind(tagVideoStore &entry, CResAccess &setting)
{
    entry.nLocation = setting["nLocation"].GetAsInteger(1);
    entry.nStoreGroupID = setting["StoreGroupID"].GetAsInteger(1);
    entry.nStore = setting["nStore"].GetAsInteger(0);
    entry.nMaxAmount = setting["MaxAmount"].GetAsInteger(-1);
    entry.nAlertPercent = setting["AlertPercent"].GetAsInteger(-1);
}

// An entry type with no overload of its own, such as the aux and switch entries, reads only the
// head keys.
void ReadKind(tagVideoDev &, CResAccess &) {}

// The entries of one kind, in list order; ids past the kind's 256 are refused.
template <class T>
void MakeEntries(const CStringArray &ids, int32_t kind, const char *listName,
                 CMapStringToString &paths, CArray<T> &entries,
                 std::unordered_map<std::string, int32_t> &idMap)
{
    // Only this kind's table is cleared; idMap is shared by all five kinds. An id listed twice,
    // within one kind or across kinds, keeps both entries, but the map points to the last one
    // read.
    entries.RemoveAll();
    for (const CString &id : ids) {
        // Refused ids add no entry, so the indices stay dense from 0.
        const int index = entries.GetSize();
        if (index >= kVideoDevPerKind) {
            CString text;
            text.Format("%s: device %s ignored, a kind holds at most %d devices", listName,
                        id.GetString(), kVideoDevPerKind);
            glReportLog(kLogType, text, "");
            continue;
        }
        T entry;
        ReadHead(entry, id, paths[id]);
        CResAccess setting(entry.strSettingPath);
        ReadKind(entry, setting);
        entries.Add(entry);
        idMap[Upper(id)] = kind + index;
    }
}

// A live device of `id` of the class `rtc`, and its object status.
CDeviceA *FindDevice(const char *id, iRtc *rtc, bool &sameKind)
{
    CClassA *found = glGetInstanceByName(CDeviceA::GetClassID(), id);
    // sameKind is false both when no instance has the name and when the instance is of another
    // class; the pointer is still returned in the second case.
    sameKind = found && found->IsKindOf(rtc);
    return found ? static_cast<CDeviceA *>(found) : nullptr;
}

} // namespace

void CVideoDevMgr_Impl::Initialise(const char *path)
{
    CVideoDevMgrConfig config;
    config.LoadFromRes(path);
    CMapStringToString paths;
    config.GetDevSettingPath(paths);

    // The entries are read before the lock is taken: reads of settings take their time.
    std::unordered_map<std::string, int32_t> idMap;
    CArray<tagVideoSrc> src;
    CArray<tagVideoRec> rec;
    CArray<tagVideoAux> aux;
    CArray<tagVideoStore> store;
    CArray<tagVideoSwitch> sw;
    MakeEntries(config.VideoSrc, VIDEODEV_SRC, "VideoSrc", paths, src, idMap);
    MakeEntries(config.VideoRec, VIDEODEV_REC, "VideoRec", paths, rec, idMap);
    MakeEntries(config.VideoAux, VIDEODEV_AUX, "VideoAux", paths, aux, idMap);
    MakeEntries(config.VideoStore, VIDEODEV_STORE, "VideoStore", paths, store, idMap);
    MakeEntries(config.VideoSwitch, VIDEODEV_SWITCH, "VideoSwitch", paths, sw, idMap);
    CStringArray checkIds;
    // The check list is upper-cased and its duplicates are dropped, keeping the order in which ids
    // first appear.
    for (CString id : config.CheckDevList) {
        id.MakeUpper();
        if (std::find(checkIds.begin(), checkIds.end(), id) == checkIds.end()) checkIds.Add(id);
    }

    StopCheckThread(); // of an earlier initialisation
    {
        std::lock_guard<CDataLock> lk(m_lock);
        m_strConfigPath = path;
        // The tables are replaced together under m_lock, so a reader holding the lock sees either
        // the old set or the new one, never a mix.
        m_Src = src;
        m_Rec = rec;
        m_Aux = aux;
        m_Store = store;
        m_Switch = sw;
        m_IdMap = std::move(idMap);
        m_CheckIds = checkIds;
        m_strSrcDef = config.VideoSrcDef;
        m_strRecDef = config.VideoRecDef;
        m_strAuxDef = config.VideoAuxDef;
        m_strStoreDef = config.VideoStoreDef;
        m_strSwitchDef = config.VideoSwitchDef;
    }
    {
        std::lock_guard<std::mutex> tl(m_threadLock);
        // Each initialisation creates a new thread object under m_threadLock, before the checks
        // are added.
        m_pThread = tagThreadAPI<1>::Create();
        m_pThread->SetProc(&CheckThreadProc, this);
    }
    for (const CString &id : checkIds) AddCheck(id, kCheckInterval, true);
}

void CVideoDevMgr_Impl::Finalise()
{
    StopCheckThread();

    struct Existing {
        int32_t kind;
        CString id;
    };
    // Only ids are collected under the lock; devices are looked up, stopped and closed after
    // m_lock is released.
    std::vector<Existing> configured;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        m_IdMap.clear();
        m_CheckIds.RemoveAll();
        for (int32_t kind :
             {VIDEODEV_SRC, VIDEODEV_REC, VIDEODEV_AUX, VIDEODEV_STORE, VIDEODEV_SWITCH}) {
            // The default of each kind is emptied along with its table.
            DefaultLocked(kind).Empty();
            // HeadLocked returns null past the last entry, which ends this walk.
            for (int i = 0; tagVideoDev *head = HeadLocked(kind, i); ++i)
                configured.push_back({kind, head->strDevID});
        }
        m_Src.RemoveAll();
        m_Rec.RemoveAll();
        m_Aux.RemoveAll();
        m_Store.RemoveAll();
        m_Switch.RemoveAll();
    }

    // The active devices, each held by a reference while the manager closes it.
    std::vector<std::pair<int32_t, CDeviceA *>> open;
    for (const Existing &e : configured) {
        bool sameKind = false;
        CDeviceA *device = FindDevice(e.id, GetVideoDevKindRtc(e.kind), sameKind);
        // Devices that are missing, of another class or not active are skipped. AddRef keeps each
        // remaining device alive until its Release below.
        if (!device || !sameKind || device->GetObjectStatus() != OBJ_ACTIVE) continue;
        device->AddRef();
        open.emplace_back(e.kind, device);
    }
    // Every recorder is stopped before any device is closed.
    for (auto &[kind, device] : open)
        if (kind == VIDEODEV_REC) static_cast<CVideoRecA *>(device)->DevStop();
    for (auto &[kind, device] : open) {
        device->DevClose();
        CDeviceWait::EndIn(device);
    }
    // A task thread given up inside a device (its manager released during a long exchange) is
    // woken by the close and ends at once: the devices stay until it has left them, since the
    // close of the application frees them.
    const uint32_t begin = plat::GetTickCount();
    // The bound is shared: each wait gets only what is left of kCallEndWaitMs since begin. With a
    // bound of 2000 and 1500 already gone, the next wait gets 500, and any later one gets 0.
    for (auto &[kind, device] : open) {
        const uint32_t elapsed = plat::TickElapsed(begin);
        if (!CDeviceCall::WaitEnded(device,
                                    elapsed < kCallEndWaitMs ? kCallEndWaitMs - elapsed : 0)) {
            CString text;
            text.Format("device %s closed while a task thread is still in it",
                        device->GetInstanceName());
            glReportLog(kLogType, text, "");
        }
        // Release is made whether or not the wait succeeded.
        device->Release();
    }
}

CString &CVideoDevMgr_Impl::DefaultLocked(int32_t kind)
{
    switch (kind) {
    case VIDEODEV_SRC:
        return m_strSrcDef;
    case VIDEODEV_REC:
        return m_strRecDef;
    case VIDEODEV_AUX:
        return m_strAuxDef;
    case VIDEODEV_STORE:
        return m_strStoreDef;
    default:
        // Any kind other than the first four falls to the switch default.
        return m_strSwitchDef;
    }
}

int32_t CVideoDevMgr_Impl::FindDevByIDLocked(const char *id)
{
    auto found = m_IdMap.find(Upper(id));
    // 0 means the id is unknown.
    return found == m_IdMap.end() ? 0 : found->second;
}

tagVideoDev *CVideoDevMgr_Impl::HeadLocked(int32_t kind, int index)
{
    auto at = [index](auto &entries) -> tagVideoDev * {
        // An index out of range gives null rather than an entry.
        return index >= 0 && index < entries.GetSize() ? &entries[index] : nullptr;
    };
    switch (kind) {
    case VIDEODEV_SRC:
        return at(m_Src);
    case VIDEODEV_REC:
        return at(m_Rec);
    case VIDEODEV_AUX:
        return at(m_Aux);
    case VIDEODEV_STORE:
        return at(m_Store);
    case VIDEODEV_SWITCH:
        return at(m_Switch);
    default:
        return nullptr;
    }
}

tagVideoDev *CVideoDevMgr_Impl::HeadOfLocked(const char *id)
{
    const int32_t value = FindDevByIDLocked(id);
    return value ? HeadLocked(value & kKindMask, value & 0xFF) : nullptr;
}

bool CVideoDevMgr_Impl::ResolveLocked(int32_t kind, const char *id, CString &devId, int &index)
{
    // A null or empty id stands for the kind's configured default, which is resolved through the
    // same map.
    const char *wanted = id && *id ? id : DefaultLocked(kind).GetString();
    const int32_t value = FindDevByIDLocked(wanted);
    // An id configured under another kind is refused.
    if (!value || (value & kKindMask) != kind) return false;
    index = value & 0xFF;
    tagVideoDev *head = HeadLocked(kind, index);
    if (!head) return false;
    // devId takes the configured spelling, not the caller's casing.
    devId = head->strDevID;
    return true;
}

bool CVideoDevMgr_Impl::PassOpenGate(int32_t kind, const CString &devId)
{
    std::lock_guard<CDataLock> lk(m_lock);
    CString id;
    int index = 0;
    if (!ResolveLocked(kind, devId, id, index)) return false; // finalised meanwhile
    // Passes only when kOpenGateMs have gone by since the entry's dwLastOpen, as judged by
    // IsTickIntervalElapsed.
    return IsTickIntervalElapsed(HeadLocked(kind, index)->dwLastOpen, kOpenGateMs) != 0;
}

CDeviceA *CVideoDevMgr_Impl::FindOrOpen(int32_t kind, const CString &devId, int open,
                                        tagDevStatus &status)
{
    iRtc *rtc = GetVideoDevKindRtc(kind);
    bool sameKind = false;
    if (CDeviceA *device = FindDevice(devId, rtc, sameKind)) {
        // A device that failed to open is tried again through the same gate as a new one.
        if (sameKind && open && device->GetObjectStatus() != OBJ_ACTIVE &&
            PassOpenGate(kind, devId))
            device->ActiveInstance();
        // Only an active instance of the right class is returned with a normal status. Another
        // class, or an instance still inactive, gives RUN_FAILED and null.
        if (sameKind && device->GetObjectStatus() == OBJ_ACTIVE) {
            status.SetStatus(DEVSTATUS_NORMAL);
            return device;
        }
        status.SetStatus(DEVSTATUS_RUN_FAILED);
        return nullptr;
    }
    // For a device with no instance yet, the caller gets the entry's last stored status and null
    // when open is 0 or the gate is closed.
    if (!open || !PassOpenGate(kind, devId)) {
        std::lock_guard<CDataLock> lk(m_lock);
        if (tagVideoDev *head = HeadOfLocked(devId)) status = head->status;
        return nullptr;
    }
    // OpenDev fills status on failure; a success overrides it with normal.
    CDeviceA *device = CDeviceA::OpenDev(devId, rtc, &status);
    if (device) status.SetStatus(DEVSTATUS_NORMAL);
    return device;
}

CDeviceA *CVideoDevMgr_Impl::GetDev(int32_t kind, const char *id, int open, tagDevStatus *statusOut)
{
    // Begun before the entries are read: a close of the device found that comes after this
    // point ends the calls the thread then makes into it.
    const CDeviceLookup lookup;
    CString devId;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        int index = 0;
        // An unknown id or an id of another kind returns null before statusOut is written.
        if (!ResolveLocked(kind, id, devId, index)) return nullptr;
    }
    tagDevStatus status;
    CDeviceA *device = nullptr;
    {
        // One thread at a time finds, creates and opens a device of this id; a lookup never
        // meets the device of its own id half made by another thread.
        CNamedLocks::Hold one(m_openLocks, devId);
        if (one.Held()) {
            device = FindOrOpen(kind, devId, open, status);
        } else {
            // Its opener waits, in turn, for a device this thread is opening.
            CString text;
            text.Format("device %s not opened: its open waits for this one", devId.GetString());
            glReportLog(kLogType, text, "");
            status.SetStatus(DEVSTATUS_RUN_FAILED);
        }
    }
    // statusOut is optional.
    if (statusOut) *statusOut = status;
    lookup.Found(device);
    return device;
}

CDeviceA *CVideoDevMgr_Impl::GetAnyDev(const char *id, int open, tagDevStatus *status)
{
    // Unlike GetDev, an empty id is refused here instead of falling back to a default.
    if (!id || !*id) return nullptr;
    int32_t value = 0;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        value = FindDevByIDLocked(id);
    }
    // GetDev resolves the id again under its own lock, so this can still return null if the tables
    // changed in between.
    return value ? GetDev(value & kKindMask, id, open, status) : nullptr;
}

int CVideoDevMgr_Impl::SetDevStatusByID(const char *id, const tagDevStatus &status)
{
    int result = 0;
    CString name;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        // An unknown id stores nothing and returns 0, but its status is still reported, with an
        // empty name.
        if (tagVideoDev *head = HeadOfLocked(id)) {
            head->status = status;
            name = head->strDevName;
            result = 1;
        }
    }
    const CString message = name + " " + status.GetText() + " ";
    CString text;
    text.Format("<DEV=\"%s\" ID=\"%d\" MSG=\"%s\">", id ? id : "", status.nCode,
                message.GetString());
    glReportLog(kStatusChannel, text, "");
    return result;
}
