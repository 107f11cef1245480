// What every VDCP port object shares: one command and its reply over the answering core
// (tries, 50 ms pause, reply wait, the unanswered count; a sense reply answers only the
// command it names), the cached port status, the play-position counter that follows the
// commands, and the commands themselves (the clips cued and played are the sources' record,
// vdcp::CChannelClips). CVDCP adds the
// protocol engine's interface, CSerialIO_VDCP_SHARED the route of the devices that share a
// port.
#pragma once

#include "KestLib20/CDataLock.h"
#include "devext/device/CAnsweringIO.h"
#include "drivers/KsOvra20Api.h"
#include "drivers/model/CPlayCounter.h"
#include "drivers/sources/vdcp/VdcpCommands.h"
#include "drivers/sources/vdcp/VdcpFrame.h"
#include "drivers/sources/vdcp/VdcpReply.h"
#include "platform/String.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// The bits of status byte 1.
enum VdcpStatusBits : int32_t {
    VDCP_ST_IDLE = 0x01,
    VDCP_ST_CUEING = 0x02,
    VDCP_ST_PLAYING = 0x04, // recording on a recorder
    VDCP_ST_STOPPED = 0x08,
    VDCP_ST_JOG = 0x10,
    VDCP_ST_SHUTTLE = 0x20,
    VDCP_ST_BUSY = 0x40,
    VDCP_ST_CUED = 0x80,
};

class KSOVRA20_API CSerialIO_VDCP : public CAnsweringIO<vdcp::CReplyDecoder> {
public:
    static constexpr int kTries = 2;
    static constexpr int kPortTries = 1; // the port commands are tried once
    static constexpr uint32_t kPauseMs = 50;
    static constexpr uint32_t kDefaultReplyMs = 1000;
    static constexpr int32_t kClosedFailCount = 255;
    static constexpr uint32_t kStatusPollMs = 400;
    static constexpr int32_t kWaitGiveUpFails = 6;
    static constexpr uint32_t kStaleMs = 3000;       // age of a status worth refreshing
    static constexpr uint32_t kOpenSpacingMs = 5000; // between two open attempts

    ~CSerialIO_VDCP() override;

    // The reply wait of every try (the owners' "ComTimeout").
    void SetReplyWait(uint32_t ms) { m_nReplyMs = ms; }
    uint32_t GetReplyWait() const { return m_nReplyMs; }
    // The VDCP channel that a port command given channel 0 addresses.
    void SetChannel(int32_t channel) { m_nChannel = channel; }
    int32_t GetChannel() const { return m_nChannel; }
    // The serial port number; a change closes a held port first and takes effect at the next
    // open. A number outside 0..65535 changes nothing: 0; else 1.
    int SetPortNumber(int32_t port) override;
    // Consecutive unanswered tries: 0 after an answered exchange, 255 while closed.
    int32_t GetFailCount() const { return m_nFailCount; }
    // The port held and the last exchange answered.
    bool IsAnswering() { return DevIsOpen() && m_nFailCount == 0; }
    // Closes the port; the unanswered count becomes 255. 1.
    int Close();

    // The counter's position in frames.
    int32_t GetCounterFrames() { return m_Counter.GetTimecode(); }
    double GetCounterSpeed() const { return m_Counter.GetSpeed(); }

    // The caller's lock around several operations in a row (not the exchange lock): 1.
    int Lock();
    int Unlock();
    // The exchanges made so far (answered, or written and unanswered) and the tick at which
    // the last one ended, read together: a caller that holds Lock around a step tells from
    // them whether the step sent and when the device last heard from it.
    struct tagExchanges {
        uint32_t nCount = 0;
        uint32_t dwLastTick = 0;
    };
    tagExchanges GetExchanges() const;

    // Transport commands; the counter follows them.
    int Play();
    int Record();
    int Stop();
    int Still();
    int Continue();
    int Step();
    int Freeze();
    int Unfreeze();
    // Below 128 frames in magnitude one signed byte, else four bytes big-endian.
    int Jog(int32_t frames);
    // Jogs by the distance from the position read now (or, failing that, the cached one).
    int Goto(int32_t frame);
    // The counter runs at +10 for a forward speed and -10 otherwise (CVDCP's at a third of
    // the speed).
    int VariablePlay(double speed);
    int EEMode(int32_t mode);
    int SetDiskPreroll(int32_t frames, int32_t seconds);

    // Cues the clip from its start; with a wait, the cued bit must come within it.
    int PlayCue(const char *clip, int32_t waitMs);
    // Cues SOM .. SOM + DUR (both within one day); with a wait, the cued bit must come.
    int CueWithData(const char *clip, int32_t som, int32_t dur, int32_t waitMs);
    // With a wait, the result is that of the wait for the cued bit (CVDCP's is the send's).
    int RecordInit(const char *clip, int32_t duration, int32_t waitMs);
    int DeleteId(const char *clip);
    // The clip's duration in frames.
    int GetIdSize(const char *clip, int32_t *frames);
    // The device's answer byte about the clip (0 on failure).
    int IdRequest(const char *clip, int32_t *answer);

    // The port commands (channel 0: the own channel), tried once.
    int ClosePort(int32_t channel);
    int SelectPort(int32_t channel);
    int OpenPort(int32_t channel, int32_t mode, int32_t *answer);

    // The status asked for a device check (as QueryStatus with age 0): on a port whose last
    // try went unanswered it is tried once, so that a check of a failing port holds the line
    // for one reply wait, not for all the tries.
    int CheckStatus(int32_t *status1, int32_t *status2, int32_t *extended);

    // Polls the status every 400 ms until a bit of `mask` is set in status byte 1; gives up
    // at the time-out, after six unanswered tries in a row, once the port has closed, or on a
    // nonzero extended status where GivesUpOnExtended says so. The first look comes 400 ms
    // after the call.
    int WaitStatus(int32_t mask, int32_t timeoutMs);

protected:
    // The VDCP line on the RS-422 board port, with the given turnaround gap (ms, 0: none).
    explicit CSerialIO_VDCP(vdcp::Variant variant, uint16_t turnaroundGapMs = 0);

    vdcp::Variant GetVariant() const { return m_variant; }
    void SetVariant(vdcp::Variant variant) { m_variant = variant; }

    // One command with its data: up to `tries` tries under the exchange lock. 1 when the
    // device answered with anything but a NAK; `reply` (when given) receives the answer. 0,
    // with nothing sent, for an id the command set lacks or data that does not fit.
    int Exchange(int32_t id, const vdcp::Data &data, int tries = kTries,
                 vdcp::Reply *reply = nullptr);
    // A sense request whose reply must be a frame with at least `dataBytes` data bytes.
    int Sense(int32_t id, const vdcp::Data &data, int dataBytes, vdcp::Reply &reply,
              int tries = kTries);

    // The gate of open attempts: true (and the attempt noted) when none was made within
    // kOpenSpacingMs.
    bool OpenAttemptDue();
    // True when no exchange was made within `ms` (and the moment noted as the last exchange).
    // Not the line's QuietFor, which keeps the line quiet after a send.
    bool NoExchangeWithin(uint32_t ms);

    // The status: the cached values when refreshed less than `ageMs` ago, else the port
    // status request (up to `tries` tries). Outs may be null; `since` is the age of the values
    // in ms.
    int QueryStatus(int32_t *status1, int32_t *status2, int32_t *extended, uint32_t ageMs,
                    int32_t *since, int tries = kTries);
    // The position in frames: from the counter when asked less than `ageMs` ago (the status
    // refreshed when older than kStaleMs), else the position request.
    int QueryPosition(int32_t *frames, uint32_t ageMs, int32_t *since);
    // Sends the clamped speed; the counter runs on at `counterSpeed`.
    int SendVariablePlay(double speed, double counterSpeed);
    // The record init command alone; the owners decide what a wait means for the result.
    int SendRecordInit(const char *clip, int32_t duration);
    // The data byte of the port status request: which status bytes it asks for.
    virtual uint8_t StatusRequest() const { return 0x0F; }
    // Whether WaitStatus gives up on a nonzero extended status while waiting for `mask`.
    virtual bool GivesUpOnExtended(int32_t mask) const = 0;

    // An ACK or a NAK answers the command on the line; a sense reply answers it only when it
    // carries the command's bytes (top bits aside), else it is another command's: none. An
    // invalid reply is logged and read as a NAK. A reply read is kept for the exchange.
    std::optional<ReplyCheck> Read(const std::vector<vdcp::ReplyEvent> &replies) override;
    void ForgetReplies() override;

    // The guard of the cached status and the gates.
    mutable CDataLock m_StateLock;

private:
    // After a request: an answered one (a NAK too) clears the unanswered count, else every
    // try written counts as unanswered; either notes the moment of the exchange.
    void CountTries(const RequestResult &result);
    uint8_t ChannelByte(int32_t channel) const;
    int Transport(int32_t id, double speed);

    std::atomic<vdcp::Variant> m_variant;
    std::atomic<uint32_t> m_nReplyMs{kDefaultReplyMs};
    std::atomic<int32_t> m_nChannel{1};

    // Under the receive lock: the command bytes of the command on the line (0: none asked
    // yet) and the reply that answered it.
    uint8_t m_nAwaitedCmd1 = 0;
    uint8_t m_nAwaitedCmd2 = 0;
    vdcp::Reply m_reply;

    std::atomic<int32_t> m_nFailCount{kClosedFailCount};
    std::atomic<uint32_t> m_dwExchangeTick{0};
    tagExchanges m_Exchanges; // under m_StateLock

    // Under m_StateLock.
    int32_t m_nStatus1 = 0;
    int32_t m_nStatus2 = 0;
    int32_t m_nExtended = 0;
    bool m_bStatusValid = false;
    uint32_t m_dwStatusTick = 0;
    bool m_bPositionAsked = false;
    uint32_t m_dwPositionTick = 0;
    bool m_bOpenTried = false;
    uint32_t m_dwOpenTick = 0;

    CPlayCounter m_Counter;
    CDataLock m_CallerLock;
};
