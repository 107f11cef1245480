/*
 * Drives the Panacea matrix over serial port 2 at 9600 baud, pausing 10 ms after each character.
 * ReadKeys sets the program destination, preset destination and level text at initialisation. The
 * two takes go through CrossPoint, which activates the device before anything is sent. DevPreset
 * stores its source in an atomic, and a later DevTake routes that source. Every send builds the
 * Panacea line and hands it to PutLine, which writes it one character at a time through the board
 * library and logs it only when the whole line went out.
 */
#include "drivers/switchers/leitch/CVideoSwitch_LeitchPanacea.h"

#include "devext/device/DeviceDescription.h"
#include "devext/device/PCommLibrary.h"
#include "drivers/model/DeviceCalls.h"
#include "drivers/switchers/leitch/LeitchFrames.h"
#include "drivers/switchers/leitch/LeitchKeys.h"

#include <cstdlib>

namespace {

constexpr const char *kDescription = "视频切换(Leitch1602矩阵)";

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSwitch_LeitchPanacea, CVideoSwitchA, kDescription)

CSerialIO_LeitchPanacea::CSerialIO_LeitchPanacea()
    : CSerialSwitchIO(
          {.port = 2, .baud = 9600, .turnaroundGap = 50, .pauseAfterSend = kCharPauseMs})
{
}

int CSerialIO_LeitchPanacea::SendXPoint(int level, int source, int destination)
{
    return PutLine(leitch::PanaceaXPoint(level, source, destination), PCommLibrary::Get().putch);
}

int CSerialIO_LeitchPanacea::PutLine(const std::string &line, PutChar putChar)
{
    if (!putChar) return 0;
    const int port = GetPortNumber();
    // The stop is checked before every character, so a stopping calling unit abandons the line
    // partway; such a partial line returns 0 and is not logged.
    const plat::Waitable *stop = CCallingUnit::CurrentStop();
    // One line at a time: two lines' characters never interleave. The pause after each
    // character is the line's: the next character, or the line's next command after the
    // last, waits it out, while the thread goes on once the line is written.
    const bool whole = Alone([&] {
        for (const char c : line) {
            if (!WaitOutQuiet(stop)) return false;
            // The character is cast to unsigned char so a byte above 0x7F does not reach the
            // library as a negative int; a negative return from putChar counts as failure.
            if (putChar(port, static_cast<unsigned char>(c)) < 0) return false;
            AfterSend();
        }
        return true;
    });
    if (!whole) return 0;
    leitchkeys::LogLine(line, true);
    return 1;
}

CVideoSwitch_LeitchPanacea::CVideoSwitch_LeitchPanacea()
    : CVideoSwitchSerial(kTypeId, kDescription, 4)
{
}

int32_t CVideoSwitch_LeitchPanacea::ReadKeys(CResAccess &setting)
{
    // The default is the current value, so a missing "PGM" leaves the program destination as it
    // was (0 at first).
    m_nPgmDest = leitchkeys::Low16(setting["PGM"].GetAsInteger(m_nPgmDest));
    m_nPstDest = leitchkeys::Low16(setting["PST"].GetAsInteger(-1));
    m_strLevel = static_cast<const char *>(setting["LEVEL"].GetAsString("0"));
    return 1;
}

int CVideoSwitch_LeitchPanacea::Level() const
{
    // Text that is not a number gives level 0; "3" gives 3.
    return std::atoi(m_strLevel.c_str());
}

int CVideoSwitch_LeitchPanacea::DevDirectTake(int, int entry)
{
    return CrossPoint(entry, m_nPgmDest);
}

int CVideoSwitch_LeitchPanacea::DevPreset(int, int entry)
{
    m_nPresetSource = entry;
    // A preset destination of 0 means there is no preview route: the source is still kept for
    // DevTake, and 1 is returned without sending or activating.
    if (m_nPstDest == 0) return 1;
    return m_Serial.SendXPoint(Level(), entry, m_nPstDest);
}

int CVideoSwitch_LeitchPanacea::DevTake(int channel)
{
    // With PGM 5 and channel 2 the destination is 5; with PGM 0, or a negative PGM, it is 2.
    return CrossPoint(m_nPresetSource, m_nPgmDest > 0 ? m_nPgmDest : channel);
}

int CVideoSwitch_LeitchPanacea::CrossPoint(int source, int destination)
{
    // When activation fails, 0 is returned and nothing is written.
    if (!Activate()) return 0;
    return m_Serial.SendXPoint(Level(), source, destination);
}
