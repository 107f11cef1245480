// The gpi monitor's main dialog: opens the GPI card, watches line 0 of a chosen port on a
// receive thread, counts its triggers and announces each one to the station as the net
// message "#SYNOP"; two buttons drive an output channel high or low to test the wiring. The
// watched port, the trigger level and the interrupt mode start as the section [GPI] of the
// program's settings says (`Port`, 0 to 7; `TriggerHigh`; `Interrupt`), and the receive thread
// may start with the dialog, as the program does when run as a service; whoever runs the dialog
// may be told when the card cannot be watched.
#pragma once

#include "gpi/CGPICard_PinioTech.h"

#include "KestLib20/thread_c.h"
#include "platform/Sync.h"
#include "platform/ui/CDialog.h"

#include <atomic>
#include <cstdint>
#include <functional>

class CGpiDlg : public CDialog {
public:
    enum { IDD = 102 };

    // `receiveAtStart`: the card is opened and the receive thread started as the dialog opens, as
    // "启动接收线程" starts it; the card's open is over before the dialog takes any input.
    // `onReceiveFailed` is told, on the thread it happens on, when watching fails: the card
    // cannot be opened, or the receive thread ends on the card's failure (not on a stop).
    explicit CGpiDlg(CWnd *parent = nullptr, bool receiveAtStart = false,
                     std::function<void()> onReceiveFailed = {});
    // Ends a receive thread still running before the card closes.
    ~CGpiDlg() override;

    int32_t GetTriggerCount() const { return m_nCount.load(); }
    // Whether the receive thread runs (it ends when the card fails).
    bool IsReceiving() { return m_thread.Active() != 0; }
    // Whether watching failed (as `onReceiveFailed` is told) since the thread last started.
    bool HasReceiveFailed() const { return m_bReceiveFailed.load(); }
    CGPICard_PinioTech &GetCard() { return m_card; }
    // The text of the "#SYNOP" message: the same for every trigger.
    static CString SynopText();

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // The About entry opens the About box; other commands take the default path.
    void OnSysCommand(UINT id, LPARAM lParam) override;
    void OnDestroy() override;
    // Announces one trigger (on the receive thread).
    virtual void PostSynop(const CString &text);

private:
    static uint32_t ReceiveThrdProc(void *dialog);
    // False when it ends on the card's failure.
    bool Receive();
    // Opens the card for the receive thread; false, logged, when it cannot be opened.
    bool OpenForReceive();
    void ReceiveFailed();
    void ReadSettings();
    void StartReceive();
    void EndReceive();
    void OnOpenDevice();
    void SetOutput(uint16_t level);

    std::atomic<int32_t> m_nCount{0};
    int m_nOutputChannel = 0;
    const bool m_bReceiveAtStart;
    const std::function<void()> m_onReceiveFailed;
    std::atomic<bool> m_bReceiveFailed{false};
    thread_c m_thread;
    std::atomic<int64_t> m_lLastTrigger{0};
    std::atomic<int32_t> m_bStop{1};
    plat::Event m_stopEvent{true, false}; // set with the stop flag: ends a pause at once
    std::atomic<int32_t> m_bInterrupt{0};
    std::atomic<int32_t> m_bTriggerHigh{0};
    std::atomic<int32_t> m_nPort{0}; // the port list's selection, for the receive thread
    CGPICard_PinioTech m_card;
};
