#include "drivers/tasks/BroTaskSources.h"

#include "drivers/tasks/BroTaskDevices.h"

#include <algorithm>

int64_t CBroTaskSources::Source::LeadMs() const
{
    return std::max(timing.nPrepareTime, 0) + PlayBeforeMs();
}

int64_t CBroTaskSources::Source::PlayBeforeMs() const
{
    return std::max(timing.nPlayBeforeTime, 0);
}

const CBroTaskSources::Source *CBroTaskSources::Of(const char *devId)
{
    const std::string id = devId ? devId : "";
    auto found = m_found.find(id);
    if (found == m_found.end()) found = m_found.emplace(id, Find(devId)).first;
    return found->second ? &*found->second : nullptr;
}

std::optional<CBroTaskSources::Source> CBroTaskSources::Find(const char *devId)
{
    CVideoDevMgr *devMgr = devId && *devId ? TaskDevMgr() : nullptr;
    CDeviceA *device = devMgr ? devMgr->GetVideoDev(devId, 1, nullptr) : nullptr;
    if (!device) return std::nullopt;
    void *answer = nullptr;
    device->QueryInterface(&IID_IVideoBroTaskProcess, &answer);
    if (!answer) return std::nullopt;
    auto *process = static_cast<IVideoBroTaskProcess *>(answer);
    return Source{device, process, process->DevTaskTiming()};
}
