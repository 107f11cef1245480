/*
 * Finds a step's devices through the process's device manager and caches each lookup in m_found,
 * keyed by kind and id, so one CTaskDevices object fetches a device once. Found does the lookup
 * for every kind; the typed accessors only pick the manager's getter and whether to open. A lookup
 * without open that found nothing is retried when asked with open; a found device, or a null after
 * an open ask, stays cached. The static helpers read configuration and interfaces straight from
 * the manager or the device, bypassing the cache. With no manager, every call yields null, false
 * or empty.
 */
#include "drivers/tasks/TaskDevices.h"

#include "drivers/model/CVideoDevMgr.h"
#include "drivers/model/CVideoRecA.h"
#include "drivers/model/CVideoSrcA.h"
#include "drivers/model/CVideoStoreA.h"
#include "drivers/model/CVideoSwitchA.h"

namespace {

// The device manager of the process; null when none lives.
CVideoDevMgr *TaskDevMgr()
{
    // Read atomically on each call, so a manager created or destroyed later is seen by the next
    // lookup.
    return __atomic_load_n(&CVideoDevMgr::m_pVideoDevMgr, __ATOMIC_SEQ_CST);
}

} // namespace

template <class T>
T *CTaskDevices::Found(Kind kind, T *(CVideoDevMgr::*get)(const char *, int, tagDevStatus *),
                       const char *id, bool open)
{
    // A null id shares the key of the empty id; try_emplace inserts a default Look only on the
    // first ask.
    auto [at, first] = m_found.try_emplace({kind, id ? id : ""});
    Look &look = at->second;
    // For example, Source(id, false) gets null, then Source(id, true) asks the manager again; a
    // null from an open ask is never retried.
    if (first || (!look.device && !look.open && open)) {
        CVideoDevMgr *devMgr = TaskDevMgr();
        look = {devMgr ? (devMgr->*get)(id, open ? 1 : 0, nullptr) : nullptr, open};
    }
    return static_cast<T *>(look.device);
}

CVideoSrcA *CTaskDevices::Source(const char *id, bool open)
{
    return Found(Kind::Source, &CVideoDevMgr::GetVideoSrcDev, id, open);
}

CVideoRecA *CTaskDevices::Recorder(const char *id)
{
    return Found(Kind::Recorder, &CVideoDevMgr::GetVideoRecDev, id, true);
}

CVideoStoreA *CTaskDevices::Store(const char *id)
{
    return Found(Kind::Store, &CVideoDevMgr::GetVideoStoreDev, id, true);
}

CVideoSwitchA *CTaskDevices::Switcher(const char *id, bool open)
{
    return Found(Kind::Switcher, &CVideoDevMgr::GetVideoSwitchDev, id, open);
}

CDeviceA *CTaskDevices::Device(const char *id)
{
    return id && *id ? Found(Kind::Any, &CVideoDevMgr::GetVideoDev, id, true) : nullptr;
}

void *CTaskDevices::AnswerOf(CDeviceA *device, const IID &iid)
{
    void *answer = nullptr;
    if (device) device->QueryInterface(&iid, &answer);
    return answer;
}

tagBroTaskTiming CTaskDevices::Timing(CDeviceA *device)
{
    auto *timing = Answer<IVideoBroTaskTiming>(device, IID_IVideoBroTaskTiming);
    return timing ? timing->DevTaskTiming() : tagBroTaskTiming{};
}

bool CTaskDevices::SourceEntry(const char *id, tagVideoSrc &entry)
{
    CVideoDevMgr *devMgr = TaskDevMgr();
    return devMgr && devMgr->GetVideoSrc(id, entry);
}

bool CTaskDevices::RecorderEntry(const char *id, tagVideoRec &entry)
{
    CVideoDevMgr *devMgr = TaskDevMgr();
    return devMgr && devMgr->GetVideoRec(id, entry);
}

CString CTaskDevices::StoreAt(int32_t location)
{
    CVideoDevMgr *devMgr = TaskDevMgr();
    return devMgr ? devMgr->GetVideoStoreIDByLocation(location) : CString();
}

CStringArray CTaskDevices::AuxiliariesOfType(const char *typeId)
{
    CStringArray byPrefix, exact;
    CVideoDevMgr *devMgr = TaskDevMgr();
    if (!devMgr) return exact;
    devMgr->GetVideoAuxIDList(byPrefix, 2, typeId);
    for (const CString &id : byPrefix) {
        tagVideoAux entry;
        // Keeps only ids whose entry's type id equals typeId exactly; ids whose entry cannot be
        // read are dropped.
        if (devMgr->GetVideoAux(id, entry) && entry.strTypeID == typeId) exact.Add(id);
    }
    return exact;
}
