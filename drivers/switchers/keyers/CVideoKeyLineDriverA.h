// What the keyer drivers on a protocol object of their own share: the object, which the keyer
// closes with itself (a keyer that shares another's line closes only its own), the open that
// is the driver's in either mode (opening its own port sends nothing), and the line of those
// on a board port.
#pragma once

#include "devext/device/CRetiring.h"
#include "devext/device/CSerialIO.h"
#include "devext/device/CSerial_M422.h"
#include "drivers/switchers/keyers/CKeyerVirtualMode.h"
#include "drivers/switchers/keyers/CVideoKeyDriverA.h"

#include <cstdint>

namespace keyline {

// ms the line of a keyer on a board port stays quiet after each key command.
constexpr uint16_t kCommandPauseMs = 100;

// The line of a keyer on an RS-422 board port (4 until its key names another) at `baud`: a
// turnaround gap of 50 ms, and the pause after each command.
inline CSerialIO::Line BoardLine(uint16_t baud, uint16_t parity = COM_PARITY_NONE)
{
    return {.port = 4,
            .baud = baud,
            .parity = parity,
            .turnaroundGap = 50,
            .portClass = CSerial_M422::GetClassID(),
            .pauseAfterSend = kCommandPauseMs};
}

} // namespace keyline

template <class IO> class CVideoKeyLineDriverA : public CVideoKeyDriverA {
public:
    static constexpr tagKeyerVirtualAnswers kVirtualAnswers{.openInEitherMode = true};

    // Closes the own port: 1.
    int DevClose() override
    {
        m_Serial.DevClose();
        return CVideoKeyCtrlA::DevClose();
    }

    IO &Protocol() { return m_Serial; }

protected:
    using CVideoKeyDriverA::CVideoKeyDriverA;

    CRetiring<IO> m_Serial;
};
