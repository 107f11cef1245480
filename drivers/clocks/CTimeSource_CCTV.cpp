/*
 * Implements the serial station-clock time sources. The shared base builds a CClockLine for each
 * reading, optionally closes it and rests kGapMs, then opens it, collects frames and closes it.
 * The kept variant holds one line for its whole life and reopens it every kReopenMs. Both pass the
 * frame count through Taken, so a read cut short by the stop reports ReadEndedByStop instead of a
 * failure. The model classes differ only in model, default baud, and whether the rest and the baud
 * key apply.
 */
#include "drivers/clocks/CTimeSource_CCTV.h"

#include "Kest20/KestLog.h"
#include "platform/String.h"

using clockframe::Model;

IMPLEMENT_KEST_CLASS(CTimeSource_CCTV_SY, CTimeSourceA)
IMPLEMENT_KEST_CLASS(CTimeSource_CCTV_Z3400, CTimeSourceA)
IMPLEMENT_KEST_CLASS(CTimeSource_CCTV_KHC3400, CTimeSourceA)
IMPLEMENT_KEST_CLASS(CTimeSource_CCTV_ST3100, CTimeSourceA)
IMPLEMENT_KEST_CLASS(CTimeSource_CCTV_TVZ3100, CTimeSourceA)
IMPLEMENT_KEST_CLASS(CTimeSource_CCTV_BJSX, CTimeSourceA)
IMPLEMENT_KEST_CLASS(CTimeSource_CCTV_MCG, CTimeSourceA)

CTimeSource_CCTV_Serial::CTimeSource_CCTV_Serial(Model model, uint16_t baud, bool gap, bool baudKey)
    : m_Model(model), m_nBaud(baud), m_bGap(gap), m_bBaudKey(baudKey)
{
}

int32_t CTimeSource_CCTV_Serial::OnInitInstance()
{
    // The line reads its keys as every serial line does; the values are kept here.
    CRetiring<CClockLine> line(m_Model);
    line.SetPort(m_nPort, m_nBaud);
    line.SetConfig(GetSettingInfo());
    m_nPort = line.GetSetting().nPort;
    if (m_bBaudKey) m_nBaud = line.GetSetting().nBaud;
    return CTimeSourceA::OnInitInstance();
}

int CTimeSource_CCTV_Serial::GetStandardTime(DYNAMIC_TIME &t)
{
    CRetiring<CClockLine> line(m_Model);
    line.SetPort(m_nPort, m_nBaud);
    if (m_bGap) {
        line.DevClose();
        // A stop during the rest ends the read without opening the line.
        if (StopSignal().Wait(kGapMs) == plat::WAIT_OBJECT_0) return ReadEndedByStop();
    }
    // A failed open is a plain failure, not a stopped read.
    if (!line.DevOpen()) return 0;
    const int frames = line.CollectFrames(t, StopSignal());
    line.DevClose();
    return Taken(frames);
}

int CTimeSource_CCTV_Serial::Taken(int frames)
{
    // CollectFrames stops at kEnoughFrames, so three or four frames give 1.
    if (frames >= kFramesNeeded) return 1;
    // Too few, as the stop ended the rounds: the clock did not fail.
    return StopSignal().IsSet() ? ReadEndedByStop() : 0;
}

CTimeSource_CCTV_Kept::CTimeSource_CCTV_Kept(Model model, uint16_t baud)
    : CTimeSource_CCTV_Serial(model, baud, true, false),
      m_pLine(std::make_unique<CRetiring<CClockLine>>(model))
{
}

CTimeSource_CCTV_Kept::~CTimeSource_CCTV_Kept()
{
    m_pLine->DevClose();
}

int CTimeSource_CCTV_Kept::GetStandardTime(DYNAMIC_TIME &t)
{
    const plat::Waitable &stop = StopSignal();
    // Unsigned tick subtraction keeps the hour right across a tick wrap.
    if (m_pLine->DevIsOpen() && plat::GetTickCount() - m_dwReopenTick >= kReopenMs) {
        m_dwReopenTick = plat::GetTickCount();
        m_pLine->DevClose();
        if (stop.Wait(kGapMs) == plat::WAIT_OBJECT_0) return ReadEndedByStop();
    }
    if (!m_pLine->DevIsOpen()) {
        // Port and baud are applied only while the line is closed, as SetPort requires.
        m_pLine->SetPort(m_nPort, m_nBaud);
        // The hour runs from the open, so that a fresh line is not reopened at once.
        if (m_pLine->DevOpen()) m_dwReopenTick = plat::GetTickCount();
        // The rest follows even a failed open, so each attempt takes at least kGapMs.
        if (stop.Wait(kGapMs) == plat::WAIT_OBJECT_0) return ReadEndedByStop();
    }
    // Still closed after the attempt: this is logged and reported as a failure, and the next
    // reading tries to open again.
    if (!m_pLine->DevIsOpen()) {
        CString text;
        text.Format("%s : GetDev failure", GetInstanceName());
        glReportLog("#LOG_DEV", text, nullptr);
        return 0;
    }
    return Taken(m_pLine->CollectFrames(t, stop));
}

// SY is read without the closing rest; every other model here rests first.
CTimeSource_CCTV_SY::CTimeSource_CCTV_SY() : CTimeSource_CCTV_Serial(Model::SY, 2400, false, false)
{
}
CTimeSource_CCTV_Z3400::CTimeSource_CCTV_Z3400()
    : CTimeSource_CCTV_Serial(Model::Z3400, 4800, true, false)
{
}
CTimeSource_CCTV_KHC3400::CTimeSource_CCTV_KHC3400()
    : CTimeSource_CCTV_Serial(Model::KHC3400, 9600, true, false)
{
}
// ST3100 and TVZ3100 take their baud from "COM_Baud"; the other models keep the baud given here.
CTimeSource_CCTV_ST3100::CTimeSource_CCTV_ST3100()
    : CTimeSource_CCTV_Serial(Model::ST3100, 9600, true, true)
{
}
CTimeSource_CCTV_TVZ3100::CTimeSource_CCTV_TVZ3100()
    : CTimeSource_CCTV_Serial(Model::TVZ3100, 9600, true, true)
{
}
CTimeSource_CCTV_BJSX::CTimeSource_CCTV_BJSX() : CTimeSource_CCTV_Kept(Model::BJSX, 9600) {}
CTimeSource_CCTV_MCG::CTimeSource_CCTV_MCG() : CTimeSource_CCTV_Kept(Model::MCG, 38400) {}
