// The base of every serial protocol object. It owns one port object of a chosen kind, keeps
// the line settings, runs every operation on the line under one port lock, and receives the
// line's bytes through OnRecvData. Devices on one line share one protocol object: a driver
// asks GetByActivePort first and makes its own only when there is none. Request is the one
// request-and-reply loop that every protocol runs on this base, WriteFrame the one write that
// awaits no reply; both wait out the pauses the line keeps.
//
// The lookups (GetByActivePort, OpenOrShare) hand out held references: an object found may
// belong to another device, and the destruction of that device waits until the reference is
// released. Keep one for an operation, never beyond it. A protocol object is made as
// CRetiring<Protocol>, which retires it before its members go.
#pragma once

#include "Kest20/ClassA.h"
#include "KestLib20/CDataLock.h"
#include "KestLib20/buffer_t.h"
#include "devext/Devext20Api.h"
#include "devext/device/COM_SETTING.h"
#include "devext/device/CReplyRule.h"
#include "devext/device/CRetiring.h"
#include "platform/Collections.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

class IStringAccess;
class CSerialDevA;

class DEVEXT20_API CSerialIO : public CClassA {
    DECLARE_KEST_CLASS(CSerialIO)

    // The receive buffer of a request-and-reply protocol: the bytes, and how many appends
    // filled it since it was last emptied.
    class DEVEXT20_API CBuffer : public CByteArray {
    public:
        void RemoveAll();
        // Nothing for a null `data` or a `length` below 1.
        void Append(const void *data, int length);
        // Removes the first `count` bytes (all of them when there are fewer).
        void Delete(int count);
        // The index of the first `byte`, -1 when there is none.
        int Find(unsigned char byte) const;
        // Removes the bytes before the first one that is in the `n` bytes of `set`; with no
        // such byte (or an empty set) it empties the buffer. The count removed.
        int DeleteUntil(const unsigned char *set, int n);
        int32_t GetAppendCount() const { return m_nAppendCount; }

    private:
        int32_t m_nAppendCount = 0;
    };

    // What a protocol makes of the reply that its OnRecvData signalled.
    using ReplyCheck = CReplyRule::ReplyCheck;
    using ReplyTest = std::function<ReplyCheck()>;
    // How a request ended (Closed: the port closed, or the hooks' stop was set, while a try
    // awaited its reply or paused).
    enum class RequestEnd { Accepted, Refused, Unanswered, WriteFailed, Closed };
    // What a request reports: how it ended, the tries it began (a try whose write failed
    // counts; the tries that only waited on for a reply count too) and whether a frame of it
    // went out (the line took it).
    struct RequestResult {
        RequestEnd end = RequestEnd::Unanswered;
        int tries = 0;
        bool written = false;
    };
    // What a protocol does on each try of a request: `arm` runs under the receive lock, after
    // the receive buffer is emptied and before the frame is written (a protocol notes there
    // what the request asks, for reading its replies); `test` judges the reply that the
    // receive path signalled (none: any reply is accepted); `ended` (optional) runs once the
    // request has ended, still under the request lock; `stop` (optional), once set, cuts the
    // reply waits, the pauses and the wait for an abandoned frame's reply short and ends the
    // request as Closed.
    struct TryHooks {
        TryHooks() : stop(nullptr) {}
        TryHooks(std::function<void()> armHook, ReplyTest testHook = {},
                 std::function<void(RequestEnd)> endedHook = {},
                 const plat::Waitable *stopSignal = nullptr)
            : arm(std::move(armHook)), test(std::move(testHook)), ended(std::move(endedHook)),
              stop(stopSignal)
        {
        }
        std::function<void()> arm;
        ReplyTest test;
        std::function<void(RequestEnd)> ended;
        const plat::Waitable *stop;
    };
    // What the open-or-share rule makes of another object that holds the port number open.
    enum class ShareVerdict {
        Share,   // send through it
        Refuse,  // the line is taken: none
        OpenOwn, // it let the line go: open this object's port
    };

    // What a protocol object is made as, by name through its run-time class record too.
    template <class Protocol> using Made = CRetiring<Protocol>;

    CSerialIO();
    CSerialIO(const CSerialIO &) = delete;
    CSerialIO &operator=(const CSerialIO &) = delete;
    // Closes the port. CRetiring has retired the object already; only one whose construction
    // threw is unlisted here.
    ~CSerialIO() override;

    // The port object's operations under the port lock; 0 while no port object is held or
    // when the operation throws.
    virtual int DevWrite(const char *data, int length);
    virtual int DevRead(char *buffer, int &length);
    virtual int DevFlush(int mode);
    virtual int DevIsOpen();
    virtual int DevBreak(int time);
    // Every block of bytes the line receives, with its port number, on the port's delivering
    // thread and not under the port lock; the bytes live during the call (see Receive for the
    // blocks that came before a frame). Base: 0.
    virtual int OnRecvData(int port, pointer_t &data);

    // 1 at once when open; else opens a port object of the port class (any kind when none is
    // set) with the settings and routes its received bytes to OnRecvData. 1 when one is held;
    // 0 once the object is retired.
    int DevOpen();
    // Closes and releases the port object, and wakes a request waiting for its reply. 1.
    int DevClose();
    int DevBreakWH();

    // The line of a device model, written with the fields' names: a field left out is the
    // default line's (COM_SETTING), with the first port kind that opens.
    struct Line {
        uint16_t port = COM_SETTING{}.nPort;
        uint16_t baud = COM_SETTING{}.nBaud;
        uint16_t dataBits = COM_SETTING{}.nDataBits;
        uint16_t parity = COM_SETTING{}.nParity;               // ComParity
        uint16_t stopBits = COM_SETTING{}.nStopBits;           // ComStopBits
        uint16_t turnaroundGap = COM_SETTING{}.nTurnaroundGap; // ms between writes (half duplex)
        iRtc *portClass = nullptr;
        // ms the line stays quiet after each send, a device's fixed pause after a command (a
        // router's settling time): the line's next frame, whichever device sends it, waits it
        // out (QuietFor).
        uint16_t pauseAfterSend = 0;
    };
    // The line's settings and port class; they take effect at the next open.
    void SetLine(const Line &line);
    Line GetLine() const;
    int32_t GetPortNumber() const { return GetSetting().nPort; }
    // Takes effect at the next open. A number outside 0..65535 changes nothing: 0; else 1.
    // A protocol that must let go of the old port first overrides it.
    virtual int SetPortNumber(int32_t port);
    // The integer key `key` of the setting `path` as the port number (see SetPortNumber); a
    // missing key or a number that does not fit leaves it as it is: 0. Port keys are read
    // this one way, whatever the case of the key's name a model gives ("COM", "Com").
    int ReadPortKey(const char *path, const char *key);
    // The same for a key already looked up (an item of a property list).
    int ReadPortKey(IStringAccess &&key);

    // While no port object is held: the keys "COM", "COM_Baud" and "Parity" (first letter,
    // upper case: N O E M S) of `path` (null: the own setting path) into the settings. A
    // missing key, a number that does not fit its 16-bit field or another letter leaves the
    // value as it is.
    void SetConfig(const char *path = nullptr);
    COM_SETTING GetSetting() const;

    // One request and its reply, under the request lock: up to `tries` times, `pauseMs`
    // apart, empty the receive buffer (after DevFlush(2)), arm the try, write `frame` and wait
    // up to `replyMs` for SignalReply; then the hooks' test judges the reply.
    //
    // Which frame a reply answers is the line's reply rule (CReplyRule): a request whose
    // frame's reply did not come leaves its frame abandoned, and the next request waits out
    // that reply before it writes. Before anything of its first try it waits out the line's
    // quiet (QuietFor); the line's turnaround gap comes after the arm. The stop ends each of
    // these waits, and the pause between tries. Once a frame went out the line keeps its pause
    // after a send (Line::pauseAfterSend).
    //
    // Once a reply asks to keep waiting, the tries left write nothing and only wait (the rest
    // of this one's wait first). 1 when a reply was accepted; 0 when refused, when every try
    // went unanswered or was turned down for another, when the port closed or the stop was
    // set, or at once when a write fails (no further try). `result` (when given) tells which,
    // and the tries begun.
    //
    // Without a frame (null or `length` below 1) the request only listens: the first try
    // arms (no flush, nothing written) and every try waits, as for a device that talks on its
    // own; what the line received before the arm is no reply to it.
    int Request(const char *frame, int length, int tries, uint32_t replyMs, uint32_t pauseMs,
                const TryHooks &hooks = {}, RequestResult *result = nullptr);
    // The same with only a reply test.
    int Request(const char *frame, int length, int tries, uint32_t replyMs, uint32_t pauseMs,
                const ReplyTest &test)
    {
        return Request(frame, length, tries, replyMs, pauseMs, TryHooks{{}, test});
    }

    // One frame written alone on the line, no reply awaited: once the line's quiet is over,
    // `arm` (when given) runs under the receive lock and the frame goes out; the line keeps
    // its pause after a send from then. The quiet is waited out before the line is taken, and
    // what a send meanwhile began of it after; `stop` (when given) ends both waits, and then
    // nothing is written. 1 when the line took the frame.
    int WriteFrame(const char *frame, int length, const plat::Waitable *stop = nullptr,
                   const std::function<void()> &arm = {});

    // The pause a device keeps after a send, kept by the line instead of the sending thread:
    // the line stays quiet `ms` from now (a longer quiet already under way stands), and the
    // next frame on it, whichever device sends it, waits out the rest first (QuietLeftMs). So
    // a thread that serves several devices goes on to another line at once.
    void QuietFor(uint32_t ms);
    uint32_t QuietLeftMs() const;
    // Waits until the line's quiet is over (a quiet that grows meanwhile too); false when
    // `stop` (when given) was set first.
    bool WaitOutQuiet(const plat::Waitable *stop = nullptr);

    // The open-or-share rule of the devices on one line: this object when its port is open;
    // else, when another object holds the port number open, what `judge` says of it; else
    // this object once its port opens, when `openDue` (none: always) allows a try now; else
    // null. Held (this object too).
    std::shared_ptr<CSerialIO>
    OpenOrShare(const std::function<ShareVerdict(CSerialIO &holder)> &judge,
                const std::function<bool()> &openDue = {});
    // The rule for a protocol class `Own` (this object's own): an open object of that class
    // on the line is shared, one of another protocol refuses the line.
    template <class Own> std::shared_ptr<Own> OpenOrShare(const std::function<bool()> &openDue = {})
    {
        return std::dynamic_pointer_cast<Own>(OpenOrShare(
            [](CSerialIO &holder) {
                return dynamic_cast<Own *>(&holder) ? ShareVerdict::Share : ShareVerdict::Refuse;
            },
            openDue));
    }

    // The open protocol object on port number `port` to share, newest first, held; null
    // when none.
    static std::shared_ptr<CSerialIO> GetByActivePort(int port);

protected:
    // How long a call waits for the line while other exchanges hold it, when it waits with a
    // stop (AloneUnless).
    static constexpr uint32_t kLineBoundMs = 30000;

    // OnRecvData tells a waiting Request that a reply is in the buffer.
    void SignalReply() { m_hReplyEvent.Set(); }
    // Runs `use(buffer)` under the receive lock, the one the arm hooks run under: what it
    // returns. OnRecvData gathers received bytes there (or feeds its own decoder), the request
    // side reads and consumes them there.
    template <class Use> auto WithBuffer(Use use)
    {
        std::lock_guard<CDataLock> lk(m_RecvLock);
        return use(m_Buffer);
    }
    // Runs `use` under the receive lock: what it returns. For what a protocol keeps from its
    // replies and reads on the request side.
    template <class Use> auto Received(Use use) const
    {
        std::lock_guard<CDataLock> lk(m_RecvLock);
        return use();
    }
    // Runs `use` alone on the line: no request of this object comes between the requests and
    // the bookkeeping it makes. What it returns.
    template <class Use> auto Alone(Use use)
    {
        std::lock_guard<CDataLock> lk(m_RequestLock);
        return use();
    }
    // How a wait for the line ended.
    enum class LineTaken { Yes, Stopped, Bound };
    // The same for a call that may be given up: its wait for the line ends once `stop` (when
    // given) is set, or after `boundMs` with the line still taken; then nothing runs and
    // `given` is what it returns. A stop set by the time the line is free runs nothing either.
    // `how` (when given) tells how the wait ended.
    template <class Use, class Result = std::invoke_result_t<Use &>>
    Result AloneUnless(const plat::Waitable *stop, Use use, Result given = Result{},
                       uint32_t boundMs = kLineBoundMs, LineTaken *how = nullptr)
    {
        const LineTaken taken = TakeLine(stop, boundMs);
        if (how) *how = taken;
        if (taken != LineTaken::Yes) return given;
        std::lock_guard<CDataLock> lk(m_RequestLock, std::adopt_lock);
        return use();
    }
    // The same, unless a request or another Alone is in progress on another thread: then
    // nothing runs and `busy` is set.
    template <class Use> auto AloneUnlessBusy(Use use, bool &busy) -> decltype(use())
    {
        std::unique_lock<CDataLock> lk(m_RequestLock, std::try_to_lock);
        busy = !lk.owns_lock();
        if (busy) return {};
        return use();
    }
    // What a destruction does first, in CRetiring's destructor: no lookup finds the object any
    // more and its port does not open again; the port closes (which ends the requests of the
    // devices that hold it), then it waits until no other thread holds it.
    void Retire();

    // ---- The reply rule (CReplyRule), what the answering core (CAnsweringIO) builds on ----

    // Every block the line receives, with its place in the line's stream (`place` bytes came
    // before it since the port opened), on the port's delivering thread and outside every
    // lock. Base: OnRecvData, the bytes from before the frame on the line went out handed on
    // first and on their own; where the stream reaches that frame the receive buffer is
    // emptied, and only a block from there on lets the request take its signal.
    virtual int Receive(int port, pointer_t &data, uint64_t place);
    // The line's reply rule, to be used with the receive lock held (in Received, WithBuffer).
    CReplyRule &Rule() { return m_Rule; }
    const CReplyRule &Rule() const { return m_Rule; }
    // The reply test of a request on the answering core: the reading of the replies to the
    // frame on the line (Retry for none).
    ReplyTest ReadingTest();
    // What this object's next write would wait for the line's turnaround gap (see
    // CSerialDevA::TurnaroundWait): a request waits it out before it places its frame.
    virtual uint32_t TurnaroundWait();
    // A send went out on the line past its writes (a character put through the board
    // library): the line keeps its pause after a send from now, as after a frame it wrote.
    void AfterSend();

private:
    // Pure until CRetiring completes the class: no protocol object is made without it.
    virtual CRetiringProof MadeRetiring() const = 0;

    // What holds a frame before it goes out, in the order a try waits them out: the pause
    // between tries, the line's quiet, the reply window of a frame abandoned before (its
    // reply ends it early) and, once the try is armed, the line's turnaround gap.
    enum class Hold { Pause, Quiet, Abandoned, Turnaround };
    enum class Woken { Reply, Timeout, Stopped };
    // Waits up to `ms` for `reply` (null: for nothing), cut short by `stop` (when given).
    static Woken WaitFor(const plat::Waitable *reply, const plat::Waitable *stop, uint32_t ms);
    // The wait of a try for the reply to the frame numbered `exchange`, up to `replyMs`, the
    // hooks' test judging it: how the request ended; none when the try ended without (no
    // reply, or one asking for the next try). A reply that asks to keep waiting sets
    // `waitingOn`, and the wait goes on.
    std::optional<RequestEnd> AwaitReply(uint64_t exchange, uint32_t replyMs, const TryHooks &hooks,
                                         bool &waitingOn);
    // Waits out `holds` in their order (`pauseMs`: the pause's length): false when `stop` was
    // set before or during one, and the frame is not to go out.
    bool WaitOut(std::span<const Hold> holds, const plat::Waitable *stop, uint32_t pauseMs = 0);

    COM_SETTING m_Setting;      // under m_PortLock; set through SetLine and SetPortNumber
    iRtc *m_pPortRtc = nullptr; // the port kind to open; null: every kind
    std::atomic<uint16_t> m_nPauseAfterSend{0}; // Line::pauseAfterSend
    plat::Event m_hReplyEvent;                  // auto-reset; signalled through SignalReply
    CBuffer m_Buffer;
    CReplyRule m_Rule;
    mutable CDataLock m_RecvLock; // guards m_Buffer and m_Rule
    CDataLock m_RequestLock;      // one request and its reply at a time

    // The line's quiet: the tick it began at (high half) and its length in ms (low half).
    std::atomic<uint64_t> m_quiet{0};

    // The port object's operation under the port lock: its result, a default value while no
    // port object is held or when it throws.
    template <class Operation> auto Forward(Operation operation);
    // Takes the request lock (the line) for AloneUnless: polled every few milliseconds, as
    // the system's lock cannot be waited for with a stop. Yes when taken (the caller unlocks
    // it); Stopped when `stop` was set first (or by the time it was taken); Bound when
    // `boundMs` passed on the time source.
    LineTaken TakeLine(const plat::Waitable *stop, uint32_t boundMs);
    // Where the received bytes stand in the line's stream now (see CSerialDevA::ReceivedCount).
    uint64_t ReceivedMark();
    // Takes the port object and closes and releases it outside the port lock.
    void ReleasePort();

    mutable CDataLock m_PortLock;
    CSerialDevA *m_pPort = nullptr; // owned
    bool m_bRetired = false;        // under m_PortLock
};
