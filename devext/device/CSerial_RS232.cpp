/*
 * Drives a machine COM port through plat::SerialLine. DevOpen turns the port's COM_SETTING into
 * line settings, resolves the device path for COM<port>, opens it, raises DTR and RTS and starts
 * the line's receiver. The receiver's data callback goes through a PortDelivery, and its hang-up
 * callback sets the shared hung-up flag. DevClose cuts the delivery before stopping the receiver,
 * so a receiver that is given up can no longer reach this object. DevRead runs under the read
 * lock; DevWrite and DevIsOpen share the hung-up flag with the receive thread.
 */
#include "devext/device/CSerial_RS232.h"

#include "devext/device/PortDelivery.h"
#include "platform/SerialPortResolver.h"

#include "platform/Process.h"

#include <cerrno>
#include <mutex>

IMPLEMENT_KEST_CLASS(CSerial_RS232, CSerialDevA)

namespace {

// The read lock's stale-holder time-out.
constexpr uint32_t kReadLockTimeOutMs = 30000;

bool ToLineSettings(const COM_SETTING &setting, plat::SerialSettings *line)
{
    // Refuses parity or stop bits beyond COM_PARITY_SPACE and COM_STOPBITS_TWO, so the casts below
    // only see values up to those; baud and data bits pass unchecked.
    if (setting.nParity > COM_PARITY_SPACE || setting.nStopBits > COM_STOPBITS_TWO) return false;
    line->baud = setting.nBaud;
    line->dataBits = setting.nDataBits;
    line->parity = static_cast<plat::Parity>(setting.nParity);
    line->stopBits = static_cast<plat::StopBits>(setting.nStopBits);
    return true;
}

} // namespace

CSerial_RS232::CSerial_RS232()
{
    m_ReadLock.SetTimeOut(kReadLockTimeOutMs);
}

int CSerial_RS232::DevOpen()
{
    if (m_bOpen) return 1;
    plat::SerialSettings settings;
    // Settings that do not convert fail the open before any device is touched.
    if (!ToLineSettings(m_Setting, &settings)) return 0;
    const int port = m_Setting.nPort;
    const std::string path = plat::ResolveSerialPort(plat::SerialPortKind::COM, port);
    // An empty path means the resolver has no device for this number; a failed open leaves the
    // port closed with nothing to undo.
    if (path.empty() || !m_Line.Open(path, settings)) return 0;
    // Where the line has no modem lines (a pseudo-terminal) these are taken as done.
    m_Line.SetDtr(true);
    m_Line.SetRts(true);
    // Made before the receiver starts, so its count starts at 0 together with the line's; the data
    // lambda holds it by shared_ptr, which keeps it alive for a receive thread that outlives the
    // close.
    auto delivery = std::make_shared<PortDelivery>(this, port);
    *m_pHungUp = false;
    // The hang-up callback captures the shared flag rather than this, so it can still set it after
    // the port object is gone.
    if (!m_Line.StartReceiver(
            [delivery](const uint8_t *data, size_t length) { delivery->Deliver(data, length); },
            [hungUp = m_pHungUp] { *hungUp = true; })) {
        // Closes the line just opened, so a receiver that failed to start leaves no open device
        // behind.
        m_Line.Close();
        return 0;
    }
    m_pDelivery = std::move(delivery);
    SetOpened();
    return 1;
}

int CSerial_RS232::DevClose()
{
    if (!m_bOpen) return 1;
    // Cut first: a receive thread that StopReceiver gives up then has no port to deliver to.
    m_pDelivery->Cut();
    m_Line.StopReceiver();
    m_Line.SetDtr(false);
    m_Line.Close();
    m_pDelivery.reset();
    SetClosed();
    return 1;
}

int CSerial_RS232::DevIsOpen()
{
    // A hung-up line reads as closed, while m_bOpen stays set until DevClose.
    return m_bOpen && !*m_pHungUp ? 1 : 0;
}

uint64_t CSerial_RS232::ReceivedCount()
{
    return m_bOpen ? m_Line.ReceivedCount() : 0;
}

int CSerial_RS232::DevWrite(const char *data, int length)
{
    // A negative length, or null data with bytes to send, is refused.
    if (!m_bOpen || length < 0 || (!data && length > 0)) return 0;
    HalfTime();
    const size_t count = static_cast<size_t>(length);
    if (m_Line.Write(data, count, m_Line.WriteBoundMs(count)) == count) return 1;
    // A line that failed rather than one too slow to take the bytes is gone.
    if (plat::GetLastError() != ETIMEDOUT) *m_pHungUp = true;
    return 0;
}

int CSerial_RS232::DevRead(char *buffer, int &length)
{
    // Held for the whole read, so two readers do not split one burst of bytes between them.
    std::lock_guard<CDataLock> lk(m_ReadLock);
    const int room = length;
    // Zeroed before the checks, so every early return reports no bytes.
    length = 0;
    if (!m_bOpen || !buffer || room <= 0) return 0;
    // Only this first read waits. Example: room 100, first read 40, then a zero-wait read gets 30,
    // and the next gets 0, so length ends at 70.
    int got = m_Line.Read(buffer, static_cast<size_t>(room), kReadWaitMs);
    // Then whatever else waits already, until the buffer is full.
    while (got > 0) {
        length += got;
        // Stops once the buffer is full, so Read is never asked for zero bytes.
        if (length >= room) break;
        got = m_Line.Read(buffer + length, static_cast<size_t>(room - length), 0);
    }
    return length;
}

int CSerial_RS232::DevFlush(int mode)
{
    if (!m_bOpen) return 0;
    // Mode 3 flushes both sides, 1 only input and 2 only output; mode 0 flushes nothing but still
    // returns 1.
    const bool input = (mode & 1) != 0;
    const bool output = (mode & 2) != 0;
    if (input && output)
        m_Line.Flush(plat::FlushMode::Both);
    else if (input)
        m_Line.Flush(plat::FlushMode::Input);
    else if (output)
        m_Line.Flush(plat::FlushMode::Output);
    return 1;
}
