/*
 * Drives the Talley tally controller over a serial port, and adds an economic variant. A route
 * reaches SendRoute, which passes the entry to the port object. The port object looks the entry's
 * code up in the conversion table, encodes it with TalleyCommand and writes it kRepeats times,
 * logging the bytes only after every write succeeded. The economic device reads "Virtual",
 * "SrcHD1" and "SrcHD2" from its settings, and the share-bus reader's callback can also set the
 * virtual flag. While that flag is on, DevPreset sends SrcHD2 in place of SrcHD1.
 */
#include "drivers/switchers/tally/CVideoSwitch_Talley.h"

#include "Kest20/KestLog.h"
#include "KestLib20/CResAccess.h"
#include "KestLib20/StringConvert.h"
#include "devext/device/CSerial_M422.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/model/DeviceCalls.h"
#include "drivers/switchers/tally/TallyFrames.h"

namespace {

constexpr const char *kDescription = "Talley控制";
constexpr const char *kEconomicDescription = "Talley控制经济舱";
constexpr const char *kConvertTable = "/etc/tvx/TalleyConvertTable";
constexpr const char *kLogType = "LOG_TALLEY";
constexpr const char *kDumpType = "LOG_DBG_TALLEY";

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_Talley, CVideoSwitchA, kDescription)
IMPLEMENT_KEST_DEVICE(CVideoSwitch_TalleyEconomic, CVideoSwitch_Talley, kEconomicDescription)

CSerialIO_Talley::CSerialIO_Talley()
    : CSerialSwitchIO({.port = 33,
                       .baud = 38400,
                       .turnaroundGap = 50,
                       .portClass = CSerial_M422::GetClassID(),
                       .pauseAfterSend = kRepeatPauseMs})
{
}

// The key is the entry in decimal. For example, entry 3 looks up "3", and a key missing from the
// table gives kDefaultCode 4.
int CSerialIO_Talley::ConvertCode(int entry)
{
    CString key;
    key.Format("%i", entry);
    return CResAccess(kConvertTable)[key].GetAsInteger(kDefaultCode);
}

int CSerialIO_Talley::SendSource(int entry)
{
    // Encoded once, so every repeat writes the same bytes.
    const swframe::Bytes command = swframe::TalleyCommand(ConvertCode(entry));
    // The pause after each write is the line's, which the next write on it waits out: the one
    // after the last holds the line's next command, not the thread.
    for (int repeat = 0; repeat < kRepeats; ++repeat)
        if (!WriteFrame(command)) return 0;
    // Reached only when every write succeeded, so a failed take leaves no dump.
    glReportLog(kDumpType,
                Bin2String(reinterpret_cast<const char *>(command.data()),
                           static_cast<int>(command.size())),
                nullptr);
    return 1;
}

CVideoSwitch_Talley::CVideoSwitch_Talley()
    : CVideoSwitchSerial({.typeId = "LVSWITCH_MCS_TALLEY",
                          .description = kDescription,
                          .sources = 16,
                          .channels = 1,
                          .preset = Preset::Kept,
                          .logType = kLogType})
{
}

// The channel is unused; the controller has one channel.
int CVideoSwitch_Talley::SendRoute(CSerialIO_Talley &port, int, int entry)
{
    return port.SendSource(entry);
}

CVideoSwitch_TalleyEconomic::CVideoSwitch_TalleyEconomic()
{
    m_strDescription = kEconomicDescription;
    // The callback captures this, which is why the destructor ends the reader first.
    m_pShareReader = std::make_unique<CShareBusReader>([this](bool on) { m_bVirtualFlag = on; });
}

CVideoSwitch_TalleyEconomic::~CVideoSwitch_TalleyEconomic()
{
    // Resetting in the body drops the callback before any member or base is destroyed.
    m_pShareReader.reset();
}

int32_t CVideoSwitch_TalleyEconomic::ReadKeys(CResAccess &setting)
{
    // Current values serve as defaults, so a key that is missing leaves its field unchanged.
    m_bVirtualFlag = setting["Virtual"].GetAsBool(m_bVirtualFlag);
    m_nSrcHD1 = setting["SrcHD1"].GetAsInteger(m_nSrcHD1);
    m_nSrcHD2 = setting["SrcHD2"].GetAsInteger(m_nSrcHD2);
    return 1;
}

int CVideoSwitch_TalleyEconomic::DevPreset(int channel, int entry)
{
    entry = ClampEntry(entry);
    // Clamped first so the comparison sees the entry that will be sent. For example, with SrcHD1 4
    // and SrcHD2 5, a preset of 4 sends 5 and a preset of 5 stays 5.
    if (m_bVirtualFlag && entry == m_nSrcHD1) entry = m_nSrcHD2;
    return CVideoSwitch_Talley::DevPreset(channel, entry);
}
