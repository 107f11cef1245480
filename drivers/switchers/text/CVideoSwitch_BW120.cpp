/*
 * Registers the BW120 video switch driver, with its serial line on port 2 at 9600 baud and 16
 * sources on 2 channels. A take is refused for a channel outside 1..kBw120Channels or one the base
 * lacks; any other take goes out as one Bw120Command frame through WriteFrame.
 */
#include "drivers/switchers/text/CVideoSwitch_BW120.h"

#include "devext/device/DeviceDescription.h"
#include "drivers/switchers/text/TextSwitchFrames.h"

namespace {

constexpr const char *kDescription = "视频切换(BW120切换开关)";

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_BW120, CVideoSwitchA, kDescription)

CSerialIO_BW120::CSerialIO_BW120() : CSerialSwitchIO({.port = 2, .baud = 9600, .turnaroundGap = 50})
{
}

CVideoSwitch_BW120::CVideoSwitch_BW120()
    : CVideoSwitchSerial({.typeId = "LVSWITCH_SWITCH_BW120",
                          .description = kDescription,
                          .sources = 16,
                          .channels = 2,
                          .clampEntry = false})
{
}

bool CVideoSwitch_BW120::TakesChannel(int channel) const
{
    // The range test comes first, so channel 0 or 10 fails before HasChannel is asked and no frame
    // is written.
    return channel >= 1 && channel <= swframe::kBw120Channels && HasChannel(channel);
}

int CVideoSwitch_BW120::SendRoute(CSerialIO_BW120 &port, int channel, int entry)
{
    // Returns WriteFrame's result unchanged.
    return port.WriteFrame(swframe::Bw120Command(channel, entry));
}
