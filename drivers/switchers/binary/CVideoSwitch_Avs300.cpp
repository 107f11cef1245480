/*
 * Drives the Avs300 switch by writing one frame per entry without awaiting a reply. The protocol
 * object remembers what it last wrote per bus: program on bus 1, preset on bus 0. A take swaps the
 * two. It sends the preset entry as program and the old program entry as preset.
 */
#include "drivers/switchers/binary/CVideoSwitch_Avs300.h"

#include "devext/device/CSerial_M422.h"
#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/SwitchEntries.h"
#include "drivers/switchers/binary/SwitchFrames.h"

namespace {

constexpr const char *kDescription = "视频切换(Avs300切换开关)";
constexpr int kProgramBus = 1;
constexpr int kPresetBus = 0;

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_Avs300, CVideoSwitchA, kDescription)

CSerialIO_Avs300::CSerialIO_Avs300()
    : CSerialSwitchIO({.port = 2,
                       .baud = 38400,
                       .parity = COM_PARITY_ODD,
                       .turnaroundGap = 50,
                       .portClass = CSerial_M422::GetClassID()})
{
}

int CSerialIO_Avs300::SendEntry(int entry, int bus)
{
    // The frame carries only the entry. The bus picks which kept state is updated, so a program
    // and a preset of the same entry write the same bytes. State changes only after a successful
    // write.
    if (!WriteFrame(swframe::Avs300Frame(entry))) return 0;
    (bus == kProgramBus ? m_nProgram : m_nPreset) = entry - 1;
    return 1;
}

CVideoSwitch_Avs300::CVideoSwitch_Avs300()
    : CVideoSwitchSerial({.typeId = "LVSWITCH_SWITCH_AVS300",
                          .description = kDescription,
                          .sources = 8,
                          .channels = 1,
                          .portKey = "Com",
                          .preset = Preset::Sent,
                          .clampEntry = false})
{
}

int CVideoSwitch_Avs300::SendRoute(CSerialIO_Avs300 &port, int, int entry)
{
    // Entries go out unclamped, and the channel is unused.
    return port.SendEntry(entry, kProgramBus);
}

int CVideoSwitch_Avs300::SendPreset(CSerialIO_Avs300 &port, int, int entry)
{
    return port.SendEntry(entry, kPresetBus);
}

int CVideoSwitch_Avs300::SendTake(CSerialIO_Avs300 &port, int, int)
{
    // Read before the preset goes out as program, so the old program entry can follow to the
    // preset bus.
    const int program = swentry::Program(*this, 1);
    // The result rests on this write alone; the preset write's outcome is not checked.
    if (!port.SendEntry(PresetEntry(1), kProgramBus)) return 0;
    port.SendEntry(program, kPresetBus);
    return 1;
}
