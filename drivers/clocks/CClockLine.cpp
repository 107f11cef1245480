/*
 * Drives a station clock's serial line. Each received block is logged for two models and fed to
 * the model's decoder under the receive lock. Each valid reading is stamped with the framework
 * time and counter, stored as the standard time with the frame count raised, and signalled as a
 * reply. CollectFrames is the reader's side: it flushes the line, makes a listen-only request, and
 * in each round compares the frame count with the last count seen to pick up a fresh stamp.
 */
#include "drivers/clocks/CClockLine.h"

#include "Kest20/KestLog.h"
#include "KestLib20/CFileTime.h"
#include "devext/device/CSerial_M422.h"
#include "devext/device/CSerial_RS232.h"
#include "platform/String.h"

#include <mutex>
#include <vector>

using clockframe::Model;
using clockframe::Reading;

namespace {

// Only BJSX and MCG use the RS-232 port class; every other model opens on the RS-422 board.
bool OnRs232(Model model)
{
    return model == Model::BJSX || model == Model::MCG;
}

} // namespace

CClockLine::CClockLine(Model model) : m_Model(model), m_pDecoder(clockframe::MakeDecoder(model))
{
    // The port and its speed come from the source's settings (SetPort).
    SetLine(
        {.portClass = OnRs232(model) ? CSerial_RS232::GetClassID() : CSerial_M422::GetClassID()});
}

CClockLine::~CClockLine()
{
    DevClose();
}

void CClockLine::SetPort(uint16_t port, uint16_t baud)
{
    // Once the line is open, its port and baud stay as they are, and the call is simply dropped,
    // so they must be set before DevOpen.
    if (DevIsOpen()) return;
    Line line = GetLine();
    line.port = port;
    line.baud = baud;
    SetLine(line);
}

int32_t CClockLine::GetFrameCount()
{
    // Read under the same lock that OnRecvData raises the count in.
    return WithBuffer([this](CBuffer &) { return m_nFrames; });
}

DYNAMIC_TIME CClockLine::Stamp(const Reading &reading) const
{
    DYNAMIC_TIME stamp{};
    // Starts from the framework time and counter of this moment; only the time part is replaced
    // below, so the counter stays the reception's.
    glGetTimeEx(&stamp);
    // A reading that carries its own date is used whole.
    if (!reading.timeOfDay) {
        stamp.time = CFileTime(reading.time).GetTime();
    } else if (m_Model == Model::BJSX) {
        // The date and milliseconds are the computer's.
        plat::SYSTEMTIME local{};
        plat::GetLocalTime(&local);
        // Only hour, minute and second come from the clock; year, month, day and milliseconds stay
        // the computer's local ones.
        local.wHour = reading.time.wHour;
        local.wMinute = reading.time.wMinute;
        local.wSecond = reading.time.wSecond;
        stamp.time = CFileTime(local).GetTime();
    } else {
        // The date is the framework clock's.
        CFileTime time(stamp.time);
        timecode_t ofDay;
        // The frame part is 0, so the stamp falls on the whole second the clock sent.
        ofDay.SetAsDetail(reading.time.wHour, reading.time.wMinute, reading.time.wSecond, 0);
        time.SetTime(ofDay);
        stamp.time = time.GetTime();
    }
    return stamp;
}

void CClockLine::LogBlock(const uint8_t *data, size_t length) const
{
    const char *name = m_Model == Model::Z3400    ? "Z3400"
                       : m_Model == Model::ST3100 ? "ST3100"
                                                  : nullptr;
    if (!name) return;
    CString bytes;
    // Each byte becomes two hex digits and an underscore: bytes 0x12 and 0xAB give "12_AB_".
    for (size_t i = 0; i < length; ++i) bytes.AppendFormat("%02X_", data[i]);
    CString text;
    text.Format("<DEV=%s;R=%s>", name, static_cast<const char *>(bytes));
    glReportLog("LOG_DEV", text, nullptr);
}

void CClockLine::LogInvalid(const Reading &reading) const
{
    const plat::SYSTEMTIME &t = reading.time;
    const bool st3100 = m_Model == Model::ST3100;
    CString text;
    text.Format("DEV=%s; Info=Recv invalid data;Data=%4d/%2d/%2d(%d) %2d:%2d:%2d",
                st3100 ? "ST3100" : "3400", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour,
                t.wMinute, t.wSecond);
    // Invalid ST3100 frames go to the error log; the others go to the device log under the name
    // 3400.
    glReportLog(st3100 ? "LOG_ERROR" : "LOG_DEV", text, nullptr);
}

int CClockLine::OnRecvData(int, pointer_t &data)
{
    const auto *bytes = static_cast<const uint8_t *>(data.data);
    // A negative length counts as empty, and an empty or null block returns 0 before anything is
    // logged or decoded.
    const size_t length = data.length > 0 ? static_cast<size_t>(data.length) : 0;
    if (!bytes || length == 0) return 0;
    LogBlock(bytes, length);

    // One block can yield several readings or none.
    const std::vector<Reading> readings =
        WithBuffer([&](CBuffer &) { return m_pDecoder->Feed(bytes, length); });
    // Logged outside the lock, which the log readers know nothing of.
    for (const Reading &reading : readings)
        if (!reading.valid) LogInvalid(reading);
    for (const Reading &reading : readings) {
        if (!reading.valid) continue;
        // The stamp is made outside the lock; the store and the increment happen together, so a
        // reader that sees the new count also sees its stamp.
        const DYNAMIC_TIME stamp = Stamp(reading);
        WithBuffer([&](CBuffer &) {
            m_StdTime = stamp;
            ++m_nFrames;
        });
        SignalReply();
    }
    return 1;
}

int CClockLine::CollectFrames(DYNAMIC_TIME &last, const plat::Waitable &stop)
{
    DevFlush(3);
    // The line only listens: each round waits up to kRoundMs; a frame ends its round, and the
    // request ends after kEnoughFrames, on the stop or when the line closes.
    int taken = 0;
    int32_t counted = 0;
    // Runs when a round is armed: the decoder starts clean, and the current count becomes the base
    // that a fresh frame must differ from.
    const auto arm = [&] {
        m_pDecoder->Reset();
        counted = m_nFrames;
    };
    const ReplyTest test = [&] {
        DYNAMIC_TIME stamp{};
        const bool fresh = WithBuffer([&](CBuffer &) {
            // An unchanged count means no frame since the last look; several frames in between
            // count as one taken, with the newest stamp.
            if (m_nFrames == counted) return false;
            counted = m_nFrames;
            stamp = m_StdTime;
            return true;
        });
        if (!fresh) return ReplyCheck::KeepWaiting;
        last = stamp;
        // With kEnoughFrames at 4, the first three fresh frames return Retry and start another
        // round, and the fourth returns Accept.
        return ++taken < kEnoughFrames ? ReplyCheck::Retry : ReplyCheck::Accept;
    };
    Request(nullptr, 0, kRounds, kRoundMs, 0, TryHooks(arm, test, {}, &stop));
    // Below kEnoughFrames when the rounds run out, the stop is set or the line closes; `last` is
    // written only once a frame is taken.
    return taken;
}
