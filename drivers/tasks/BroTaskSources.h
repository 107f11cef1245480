// The play-out sources one step of the process unit looks at: each found once by its device id
// through the engine's door to its devices, asked once for its broadcast-task process interface
// and its timing, and kept for the rest of the step. A step that weighs a preset, the tasks
// after it and then calls the preset's source asks the device manager once for each device.
#pragma once

#include "drivers/model/tasks/IVideoBroTaskProcess.h"
#include "drivers/tasks/TaskDevices.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CDeviceA;

class CBroTaskSources {
public:
    struct Source {
        CDeviceA *device = nullptr; // the device that answers the process interface
        IVideoBroTaskProcess *process = nullptr;
        tagBroTaskTiming timing;
        // PrepareTime and PlayBeforeTime together (ms), each counted from 0.
        int64_t LeadMs() const;
        // PlayBeforeTime (ms), counted from 0.
        int64_t PlayBeforeMs() const;
    };

    // The source of device `devId`, found on the step's first ask; null when there is none (no
    // device manager, no such device, or no answer to the process interface).
    const Source *Of(const char *devId);

    // The source of device `devId`, found now, for a caller outside a step.
    static std::optional<Source> Find(const char *devId);

private:
    static std::optional<Source> Find(CTaskDevices &devices, const char *devId);

    CTaskDevices m_devices;
    std::map<std::string, std::optional<Source>> m_found;
};
