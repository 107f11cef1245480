// The task engine's one way to its devices. A step of a unit holds one object and finds each
// device it touches by its id through the process's device manager once (created and opened
// when needed), keeping it for the rest of the step; what a device is and can do is read from
// what it answers (its interfaces), never from its class. The device manager's configuration
// (entries, ids) is read through the same door, without making a device.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "devext/device/tagDevStatus.h"
#include "drivers/model/VideoDevEntries.h"
#include "drivers/model/tasks/IVideoBroTaskProcess.h"
#include "platform/ComTypes.h"
#include "platform/Collections.h"
#include "platform/String.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

class CDeviceA;
class CVideoDevMgr;
class CVideoSrcA;
class CVideoRecA;
class CVideoStoreA;
class CVideoSwitchA;

class KSOVRA20_API CTaskDevices {
public:
    // The device of `id` configured as that kind, found on the step's first ask; null when
    // there is none (no device manager, an id not of that kind, a device that cannot be had).
    // A device not found without `open` is looked for again when asked with it.
    CVideoSrcA *Source(const char *id, bool open = true);
    CVideoRecA *Recorder(const char *id);
    CVideoStoreA *Store(const char *id);
    CVideoSwitchA *Switcher(const char *id, bool open = true);
    // The device of `id` whatever its kind (a non-empty id only).
    CDeviceA *Device(const char *id);

    // The answer of `device` to interface `iid`; null for a null device or no answer.
    template <class I> static I *Answer(CDeviceA *device, const IID &iid)
    {
        return static_cast<I *>(AnswerOf(device, iid));
    }
    // The timing `device` answers; a device that answers none has the record's defaults
    // (nothing ahead, a start that waits, no tape).
    static tagBroTaskTiming Timing(CDeviceA *device);

    // 1 and the entry when `id` is configured as that kind, else 0.
    static bool SourceEntry(const char *id, tagVideoSrc &entry);
    static bool RecorderEntry(const char *id, tagVideoRec &entry);
    // The store at `location`; empty when none is.
    static CString StoreAt(int32_t location);
    // Every auxiliary whose device type id is exactly `typeId`.
    static CStringArray AuxiliariesOfType(const char *typeId);

private:
    enum class Kind { Any, Source, Recorder, Store, Switcher };
    static void *AnswerOf(CDeviceA *device, const IID &iid);
    // The device of `id` that the device manager's `get` gives, on the step's first ask.
    template <class T>
    T *Found(Kind kind, T *(CVideoDevMgr::*get)(const char *, int, tagDevStatus *), const char *id,
             bool open);

    struct Look {
        CDeviceA *device = nullptr;
        bool open = false; // asked with open
    };
    std::map<std::pair<Kind, std::string>, Look> m_found;
};
