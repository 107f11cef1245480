/*
 * Finds, per device id, the device's broadcast-task process interface and its timing. Each result
 * is cached, absence included, so a later lookup of the same id reuses it without asking the
 * devices again.
 */
#include "drivers/tasks/BroTaskSources.h"

#include <algorithm>

int64_t CBroTaskSources::Source::LeadMs() const
{
    // Negative times count as zero: prepare -5 and play-before 200 give a lead of 200 ms.
    return std::max(timing.nPrepareTime, 0) + PlayBeforeMs();
}

int64_t CBroTaskSources::Source::PlayBeforeMs() const
{
    return std::max(timing.nPlayBeforeTime, 0);
}

const CBroTaskSources::Source *CBroTaskSources::Of(const char *devId)
{
    // A null id is cached under the empty string.
    const std::string id = devId ? devId : "";
    auto found = m_found.find(id);
    // A device without the interface is cached as nullopt too, so it is not searched for again.
    if (found == m_found.end()) found = m_found.emplace(id, Find(m_devices, devId)).first;
    return found->second ? &*found->second : nullptr;
}

std::optional<CBroTaskSources::Source> CBroTaskSources::Find(const char *devId)
{
    CTaskDevices devices;
    // This form caches nothing and asks a fresh CTaskDevices each time.
    return Find(devices, devId);
}

std::optional<CBroTaskSources::Source> CBroTaskSources::Find(CTaskDevices &devices,
                                                             const char *devId)
{
    CDeviceA *device = devices.Device(devId);
    auto *process = CTaskDevices::Answer<IVideoBroTaskProcess>(device, IID_IVideoBroTaskProcess);
    if (!process) return std::nullopt;
    return Source{device, process, CTaskDevices::Timing(device)};
}
