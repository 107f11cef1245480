/*
 * Keeps one jointly owned VDCP engine port object, set up with a command set and options, and
 * opens a channel on it for a device. ReadSettings stores the port number that OpenOwn later
 * passes to SetPort, so it comes before any open. Open takes the port from GetSharedPort: a port
 * another device holds is accepted only when the channel selected there is the one asked for,
 * while a port of its own is opened, given the channel, selected and checked. OpenRoute runs Open
 * and hands out the engine only when it then reports open.
 */
#include "drivers/sources/vdcp/VdcpEngineRoute.h"

#include "KestLib20/CResAccess.h"
#include "devext/device/CDeviceA.h"

namespace {
// Passed to SetShareMode: the duplex mode when the "Duplex" key is nonzero, else the shared mode.
constexpr int32_t kShareDuplex = 4;
constexpr int32_t kShareShared = 3;
} // namespace

VdcpEngineRoute::VdcpEngineRoute(const char *commandSet, int32_t options)
    : m_pEngine(std::make_shared<CRetiring<CVDCP>>())
{
    m_pEngine->SelectCommandSet(commandSet);
    m_pEngine->SetOptions(options);
}

VdcpEngineRoute::~VdcpEngineRoute()
{
    // Close only closes an engine that reports open.
    Close();
}

void VdcpEngineRoute::ReadSettings(const char *path)
{
    CResAccess setting(path);
    m_pEngine->ReadPortKey(path, "Com");
    m_nPort = m_pEngine->GetPortNumber();
    // The current value is the default, so a missing key keeps it.
    m_nDuplex = setting["Duplex"].GetAsInteger(m_nDuplex);
    m_pEngine->SetShareMode(m_nDuplex ? kShareDuplex : kShareShared);
}

std::shared_ptr<ISerialVDCP> VdcpEngineRoute::Get(int32_t *kind)
{
    std::shared_ptr<ISerialVDCP> engine;
    int32_t access = 0;
    // A failed lookup yields null whatever GetSharedPort left in `engine`.
    if (!m_pEngine->GetSharedPort(engine, &access)) engine = nullptr;
    // `kind` is optional; OpenRoute passes null because it needs only the engine.
    if (kind) *kind = access;
    return engine;
}

const char *VdcpEngineRoute::OpenOwn(ISerialVDCP &engine, int32_t channel)
{
    // An engine already open is left as it is and counts as success.
    if (engine.IsOpen()) return nullptr;
    engine.SetPort(m_nPort, channel);
    if (!engine.Open()) return "VDCPOpen failed";
    if (!engine.OpenPort(channel, 0, nullptr)) return "Open Port failed";
    if (!engine.SelectPort(channel)) return "Select Port failed";
    int32_t status2 = 0;
    // Channel 0 skips the check; any other channel must come back as the second status value, e.g.
    // channel 2 needs status2 == 2.
    if (channel != 0 &&
        (!engine.GetStatus(nullptr, &status2, nullptr, 0, nullptr) || status2 != channel))
        return "Open Port Error";
    return nullptr;
}

void VdcpEngineRoute::Open(CDeviceA &device, int32_t channel)
{
    // Reset first, so only a failure below leaves another status.
    device.SetDevStatus(DEVSTATUS_NORMAL);
    int32_t kind = 0;
    const std::shared_ptr<ISerialVDCP> engine = Get(&kind);
    if (!engine) {
        device.SetDevStatus(DEVSTATUS_RUN_FAILED, "设备打开错误");
        return;
    }
    if (kind == kAccessShared) {
        // Another device's channel is selected on this port: usable only when it is ours.
        int32_t status2 = 0;
        const bool ours =
            engine->IsOpen() &&
            (channel == 0 ||
             (engine->GetStatus(nullptr, &status2, nullptr, 0, nullptr) && status2 == channel));
        if (!ours) device.SetDevStatus(DEVSTATUS_RUN_FAILED, "当前的端口不匹配");
        return;
    }
    // The failure's text becomes the device status and the half-opened engine is closed again.
    if (const char *failure = OpenOwn(*engine, channel)) {
        device.SetDevStatus(DEVSTATUS_RUN_FAILED, failure);
        engine->Close();
    }
}

std::shared_ptr<ISerialVDCP> VdcpEngineRoute::OpenRoute(CDeviceA &device, int32_t channel)
{
    Open(device, channel);
    const std::shared_ptr<ISerialVDCP> engine = Get(nullptr);
    // Success is judged by the engine being open, not by the status Open set.
    if (engine && engine->IsOpen()) return engine;
    device.SetDevStatus(DEVSTATUS_COM_OPEN_FAILED);
    return nullptr;
}

void VdcpEngineRoute::Close()
{
    if (m_pEngine->DevIsOpen()) m_pEngine->Close();
}
