/*
 * Implements the GPI monitor dialog. The template registered below lays out its controls.
 * OnInitDialog fills the port list and reads the settings before the base's data exchange shows
 * them. OnCommand turns clicks into opening the card, starting the receive thread or driving an
 * output channel. The receive thread runs Receive, which reads the chosen port's state about every
 * 40 ms and, on each change to the trigger level, raises the count, writes it into the count
 * control and posts the synop message. Port, trigger level, interrupt flag, stop flag and count
 * pass between the UI thread and that thread through atomics, and EndReceive runs before the
 * controls or the card go.
 */
#include "gpi/main/CGpiDlg.h"
#include "gpi/CardEventWait.h"
#include "gpi/main/CAboutDlg.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CDSClient.h"
#include "KestLib20/CResAccess.h"
#include "KestLib20/CSimplexStringMap.h"
#include "platform/TimeSource.h"
#include "platform/ui/CButton.h"
#include "platform/ui/CComboBox.h"
#include "platform/ui/CDataExchange.h"
#include "platform/ui/DialogTemplate.h"

#include <string>
#include <utility>

namespace {

// Control ids shared by the template below, OnCommand and DoDataExchange; each must stay unique
// within the dialog.
constexpr int IDC_RECEIVE = 1000;
constexpr int IDC_HIGH = 1001;
constexpr int IDC_LOW = 1002;
constexpr int IDC_OPEN = 1008;
constexpr int IDC_PORT = 1009;
constexpr int IDC_COUNT = 1010;
constexpr int IDC_TRIGGER_HIGH = 1014;
constexpr int IDC_INTERRUPT = 1015;
constexpr int IDC_CHANNEL = 1016;

constexpr const char *kLogDev = "LOG_DEV";
constexpr const char *kSettings = "/etc/tvx/GPI";
// Bound for the Port setting in ReadSettings; it must match the eight entries put into the port
// list in OnInitDialog.
constexpr int kPorts = 8;
constexpr uint16_t kInputEvent = 1;
// Bounds one card event wait, so the loop looks at the stop flag and the interrupt box again at
// least once a second.
constexpr uint32_t kEventWaitMs = 1000;
constexpr uint32_t kPollMs = 40;
constexpr uint32_t kStopWaitMs = 2000;

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kTab = kChild | WS_TABSTOP;

// Entries with id -1 are labels that no code addresses; the rectangles are in dialog coordinates.
const CDlgTemplateReg s_template(
    {CGpiDlg::IDD,
     "GPI",
     WS_POPUP | WS_CAPTION,
     {0, 0, 260, 190},
     {
         {IDC_OPEN, UiControl::Button, nullptr, "打开设备", kTab, {10, 8, 90, 26}},
         {-1, UiControl::Static, nullptr, "受控（接收GPI触发）", kChild, {6, 34, 254, 46}},
         {IDC_RECEIVE, UiControl::Button, nullptr, "启动接收线程", kTab, {10, 50, 110, 68}},
         {IDC_TRIGGER_HIGH,
          UiControl::Button,
          nullptr,
          "高电平触发",
          kTab | BS_AUTOCHECKBOX,
          {120, 50, 190, 66}},
         {IDC_INTERRUPT,
          UiControl::Button,
          nullptr,
          "中断",
          kTab | BS_AUTOCHECKBOX,
          {196, 50, 250, 66}},
         {-1, UiControl::Static, nullptr, "端口", kChild, {10, 76, 40, 90}},
         {IDC_PORT, UiControl::ComboBox, nullptr, "", kTab | CBS_DROPDOWNLIST, {44, 74, 100, 150}},
         {-1, UiControl::Static, nullptr, "计数", kChild, {110, 76, 140, 90}},
         {IDC_COUNT, UiControl::Edit, nullptr, "", kTab | ES_READONLY, {144, 74, 250, 90}},
         {-1, UiControl::Static, nullptr, "主控（发送高低电平）", kChild, {6, 104, 254, 116}},
         {IDC_CHANNEL, UiControl::Edit, nullptr, "", kTab, {10, 122, 70, 138}},
         {IDC_HIGH, UiControl::Button, nullptr, "高", kTab, {80, 120, 130, 140}},
         {IDC_LOW, UiControl::Button, nullptr, "低", kTab, {136, 120, 186, 140}},
         {IDOK, UiControl::Button, nullptr, "退出", kTab, {196, 160, 250, 180}},
     }});

} // namespace

CGpiDlg::CGpiDlg(CWnd *parent, bool receiveAtStart, std::function<void()> onReceiveFailed)
    : CDialog(IDD, parent), m_bReceiveAtStart(receiveAtStart),
      m_onReceiveFailed(std::move(onReceiveFailed))
{
}

CGpiDlg::~CGpiDlg()
{
    EndReceive();
}

// Receive builds this once per thread run, so every trigger of that run posts identical text.
CString CGpiDlg::SynopText()
{
    CSimplexStringMap map;
    map["Interrupt"].SetAsBool(true);
    map.SetAt("Chn", "CHN1");
    map["OP"].SetAsInteger(100);
    return map.GetAsXmlProp('<');
}

BOOL CGpiDlg::OnInitDialog()
{
    if (CMenu *menu = GetSystemMenu(FALSE)) {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, CAboutDlg::IDM_ABOUTBOX, CAboutDlg::kMenuText);
    }
    // The port list before the base's data exchange, which shows the selection.
    if (auto *ports = dynamic_cast<CComboBox *>(GetDlgItem(IDC_PORT))) {
        // Index equals port number ("0" at index 0), which DDX_CBIndex and the CBN_SELCHANGE
        // handler rely on when they treat the selection as the port.
        for (const char *port : {"0", "1", "2", "3", "4", "5", "6", "7"}) ports->AddString(port);
        ports->SetCurSel(0);
    }
    // Before the base's OnInitDialog, whose data exchange copies the members into the controls;
    // the other way round the controls would show the defaults.
    ReadSettings();
    const BOOL result = CDialog::OnInitDialog();
    if (m_bReceiveAtStart) {
        // Opened here, not on the thread, so that whoever runs the dialog knows the outcome
        // before it reads its first input.
        if (OpenForReceive())
            StartReceive();
        else
            ReceiveFailed();
    }
    return result;
}

void CGpiDlg::ReadSettings()
{
    CResAccess setting(kSettings);
    CString port = setting["Port"].GetAsString("");
    port.TrimLeft();
    port.TrimRight();
    const std::string text = static_cast<const char *>(port);
    int number = -1;
    // At most three digits keeps std::stoi from overflowing. For example " 5 " trims to "5" and is
    // taken; "12" parses but fails the range check; "-1" has a non-digit and stays -1; all of
    // these but " 5 " are logged and leave m_nPort as it was.
    if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == text.npos)
        number = std::stoi(text);
    if (number >= 0 && number < kPorts) {
        m_nPort = number;
    } else if (!text.empty()) {
        // A port the list does not have is refused, not read as another.
        CString refusal;
        refusal.Format("Dev=GPI setting Port=%s is no port (0 to 7); port 0 is watched",
                       text.c_str());
        glReportLog(kLogDev, refusal, "");
    }
    // Stored as 0 or 1, the form the check boxes and the receive thread expect.
    m_bTriggerHigh = setting["TriggerHigh"].GetAsBool(false) ? 1 : 0;
    m_bInterrupt = setting["Interrupt"].GetAsBool(false) ? 1 : 0;
}

void CGpiDlg::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    // DDX works on plain ints and the members are atomics, so copies are exchanged and written
    // back only when saving; the count is shown but never read back.
    int port = m_nPort;
    int interrupt = m_bInterrupt;
    int triggerHigh = m_bTriggerHigh;
    int count = m_nCount;
    DDX_CBIndex(dx, IDC_PORT, port);
    DDX_Check(dx, IDC_INTERRUPT, interrupt);
    DDX_Check(dx, IDC_TRIGGER_HIGH, triggerHigh);
    DDX_Text(dx, IDC_COUNT, count);
    DDX_Text(dx, IDC_CHANNEL, m_nOutputChannel);
    if (dx->m_bSaveAndValidate) {
        m_nPort = port;
        m_bInterrupt = interrupt;
        m_bTriggerHigh = triggerHigh;
    }
}

// The check boxes and the port list update the atomics at once, so a running receive thread sees
// the change on its next pass without UpdateData.
BOOL CGpiDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = static_cast<int>(LOWORD(wParam));
    const UINT code = HIWORD(wParam);
    auto checked = [this](int box) {
        auto *button = dynamic_cast<CButton *>(GetDlgItem(box));
        // Yields 1 only when the control exists and is checked; a missing control counts as
        // cleared.
        return button && button->GetCheck() == BST_CHECKED ? 1 : 0;
    };
    switch (id) {
    case IDC_OPEN:
        OnOpenDevice();
        return TRUE;
    case IDC_RECEIVE:
        StartReceive();
        return TRUE;
    case IDC_HIGH:
        SetOutput(1);
        return TRUE;
    case IDC_LOW:
        SetOutput(0);
        return TRUE;
    case IDC_TRIGGER_HIGH:
        m_bTriggerHigh = checked(IDC_TRIGGER_HIGH);
        return TRUE;
    case IDC_INTERRUPT:
        m_bInterrupt = checked(IDC_INTERRUPT);
        return TRUE;
    case IDC_PORT:
        // Only a selection change updates the port; other port-list notifications are still taken
        // as handled.
        if (code == CBN_SELCHANGE)
            if (auto *ports = dynamic_cast<CComboBox *>(GetDlgItem(IDC_PORT)))
                m_nPort = ports->GetCurSel();
        return TRUE;
    default:
        return CDialog::OnCommand(wParam, lParam);
    }
}

void CGpiDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    if (!CAboutDlg::IsAboutCommand(id)) {
        CDialog::OnSysCommand(id, lParam);
        return;
    }
    CAboutDlg about(this);
    about.DoModal();
}

void CGpiDlg::OnDestroy()
{
    // The thread writes into the count control: it ends before the controls go.
    EndReceive();
    CDialog::OnDestroy();
}

void CGpiDlg::OnOpenDevice()
{
    // Opens the card apart from the receive thread and only reports the outcome.
    MessageBox(m_card.OpenDevice() ? "Open Succeed" : "Open Fail");
}

void CGpiDlg::SetOutput(uint16_t level)
{
    // Pulls the channel edit, and the other exchanged controls, into the members before the
    // channel is used.
    UpdateData(TRUE);
    const int channel = m_nOutputChannel;
    CString text;
    // A number the card cannot have is refused, not wrapped round onto another channel.
    if (channel < 0 || channel > UINT16_MAX) {
        text.Format("Dev=GPI channel %d out of range", channel);
        glReportLog(kLogDev, text, "");
    } else if (!m_card.SetChannelState(static_cast<uint16_t>(channel), level)) {
        text.Format("Dev=GPI set channel %d failed", channel);
        glReportLog(kLogDev, text, "");
    }
}

void CGpiDlg::StartReceive()
{
    // A second click while the thread runs does nothing.
    if (m_thread.Active()) return;
    m_bReceiveFailed = false;
    // The stop flag is cleared and the stop event reset before the thread exists; a leftover set
    // event from the last stop would end every event wait at once.
    m_bStop = 0;
    m_stopEvent.Reset();
    m_thread.Create(&CGpiDlg::ReceiveThrdProc, this);
}

void CGpiDlg::EndReceive()
{
    // With no thread ever created there is nothing to stop.
    if (m_thread.IsNull()) return;
    // The flag ends the polling loop; the event ends a pending card event wait at once instead of
    // after up to a second.
    m_bStop = 1;
    m_stopEvent.Set();
    m_thread.StopWithin(kStopWaitMs, 0);
}

uint32_t CGpiDlg::ReceiveThrdProc(void *dialog)
{
    auto *self = static_cast<CGpiDlg *>(dialog);
    // Runs on the receive thread, so the failure callback does too; a return on stop does not
    // count as failure.
    if (!self->Receive()) self->ReceiveFailed();
    return 0;
}

void CGpiDlg::ReceiveFailed()
{
    // Set before the callback, so whoever the callback wakes already sees HasReceiveFailed true.
    m_bReceiveFailed = true;
    if (m_onReceiveFailed) m_onReceiveFailed();
}

bool CGpiDlg::OpenForReceive()
{
    if (m_card.OpenDevice()) return true;
    glReportLog(kLogDev, "Dev=GPI Open failed", "");
    return false;
}

void CGpiDlg::PostSynop(const CString &text)
{
    CDSClient client;
    client.PostNetMsg("Kest", "#SYNOP", static_cast<const char *>(text), nullptr);
}

bool CGpiDlg::Receive()
{
    const CString synop = SynopText();
    if (!OpenForReceive()) return false;
    // Both start at 1. With a low trigger the first read of 0 counts; with a high trigger a line
    // already at 1 when the thread starts does not.
    uint16_t previous = 1;
    uint16_t level = 1;
    bool eventOn = false;
    while (!m_bStop) {
        // The card's event follows the box, also when it is ticked or cleared while the
        // thread runs (a wait for an event not enabled would fail at once, every time).
        const bool interrupt = m_bInterrupt != 0;
        if (interrupt != eventOn) {
            // A nonzero result is taken as failure only when enabling; a failed disable is ignored
            // and the loop still follows the box.
            if (m_card.EnableEvent(kInputEvent, interrupt ? 1 : 0, 1) != 0 && interrupt) {
                glReportLog(kLogDev, "Dev=GPI don't surport event", "");
                return false;
            }
            eventOn = interrupt;
        }
        if (interrupt) {
            // Events are waited for; nothing is counted or sent.
            WaitCardEvent(m_card, kInputEvent, kEventWaitMs, m_stopEvent);
            continue;
        }
        // The port is read on every pass, so a new selection applies to the next read. A failed
        // read leaves previous unchanged and only sleeps.
        if (m_card.ReadChannelState(static_cast<uint16_t>(m_nPort.load()), 0, level)) {
            int64_t now = 0;
            glGetTimeEx(&now);
            const uint16_t trigger = m_bTriggerHigh ? 1 : 0;
            // Counts edges into the trigger level only. With a high trigger, readings 0,1,1,0,1
            // count on the second and fifth.
            if (level != previous && level == trigger) {
                m_lLastTrigger = now;
                CString count;
                count.Format("%d", ++m_nCount);
                // Writes into a control from this thread, which is why the thread ends before the
                // dialog's controls do.
                SetDlgItemText(IDC_COUNT, count);
                glReportLog(kLogDev, " Dev = GPI ", "");
                PostSynop(synop);
            }
            previous = level;
        }
        // This sleep is not cut short by the stop event, so in polling mode a stop takes effect
        // after up to one poll interval.
        plat::Sleep(kPollMs);
    }
    return true;
}
