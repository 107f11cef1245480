// One decoder channel of a VDCP video server as a play-out source of the task engine's
// process unit: the shared task side of the play-out sources on VDCP commands, sent through
// the port object of whichever source holds the serial port open. Preview runs on the same
// channel. A virtual (backup) source sends nothing: its device operations are the simulated
// source's.
#pragma once

#include "drivers/sources/CSourceVirtualMode.h"
#include "drivers/sources/vdcp/CSerialIO_VDCP_SHARED.h"
#include "drivers/sources/vdcp/VdcpPlay.h"
#include "drivers/sources/CVideoSrcX.h"

#include <atomic>
#include <memory>

// The VDCP play-out source's device operations, which CVideoSrcX_VDCP guards for virtual mode.
class CVideoSrcX_VDCPDevice : public CVideoSrcX {
public:
    static constexpr tagVirtualAnswers kVirtualAnswers{};
    static constexpr int32_t kCueWaitMs = 6000;

    CVideoSrcX_VDCPDevice();
    ~CVideoSrcX_VDCPDevice() override;

    // CVideoSrcA's keys, then "Com", "Decoder" and "ComTimeout".
    int32_t OnInitInstance() override;

    // Opens (or finds open) the port and claims the decoder channel on it.
    int DevOpen() override;
    int DevClose() override;
    int DevIsOpen() override;
    // Asks the status and posts it on "#OVRA_STATUSDEV".
    int DevTest(const char *argument) override;

    int DevCueEx(const char *clip, timecode_t som, timecode_t dur, tagCallBack *callback) override;
    int DevCue(const char *clip, timecode_t som, timecode_t dur) override;
    int DevPlay(const int64_t *at) override;
    int DevStop() override;
    int DevPause() override;
    int DevContinue() override;
    int DevJog(int frames) override;
    int DevShuttle(double speed) override;
    int DevEject() override;
    int DevIDReq(const char *clip, int &present) override;
    int DevGetPosition(int mode, timecode_t &position) override;
    // The clip's duration in frames when the server knows it; 0 on any failure.
    int DevGetClipSize(const char *clip, timecode_t &size) override;
    int DevCheckCompatible(const char *type, const char *clip) override;

    int PreviewCue(const char *clip, int32_t som, int32_t dur, int32_t position) override;
    int PreviewGoto(int32_t frame) override;
    int PreviewJog(int32_t frames) override;
    // `stop` is the caller's plat::Event that ends the play.
    int PreviewPlay(double speed, void *stop) override;
    int PreviewStill() override;
    int PreviewStop() override;
    int PreviewGetPosition(int32_t *frames) override;

    // The channel stills.
    int32_t DevTaskPause(IVideoBroTaskMgr *mgr, int32_t reserved) override;
    // Stills a cued trigger task on its first frame when asked through the attached object.
    int32_t DevTaskTrace(IVideoBroTaskMgr *mgr, int32_t reserved) override;
    // The start is a PLAY that waits for the server's answer.
    bool PlayWaitsForAnswer() const override { return true; }

protected:
    // The route of every device operation (null: no port to be had). When the own port of a
    // claimed channel has closed (its line hung up), or the own port has taken the line
    // from the source whose port this one shared, the next operation opens the port and
    // claims the channel anew, as the device's open does.
    std::shared_ptr<CSerialIO_VDCP_SHARED> Route();
    // The id request and, for a clip the server has, its size.
    ClipAnswer AskClip(const char *clip, timecode_t &size) override;
    // The channel plays PlayBeforeTime ahead of the start (its pre-roll).
    int32_t PlayLeadMs() const override { return m_nPlayBeforeTime; }
    // The channel's status, asked afresh, shows it playing.
    bool IsPlayingNow() override;
    // The source's own port object, whether or not it holds the port.
    CSerialIO_VDCP_SHARED &OwnPort() { return m_Port; }
    void ForgetClips() { m_Clips.Forget(); }
    // What this source believes cued on its channel.
    tagVdcpClip GetCued() const { return m_Clips.Cued(); }
    void SetCued(const tagVdcpClip &clip) { m_Clips.SetCued(clip); }

private:
    // The preview range [start, end] of the port object.
    bool PreviewRange(int32_t &start, int32_t &end);

    CRetiring<CSerialIO_VDCP_SHARED> m_Port;
    int32_t m_nDecoder = 1;
    std::atomic<bool> m_bOpened{false};
    std::atomic<bool> m_bOwnClaim{false};  // the channel was claimed on the own port
    std::atomic<bool> m_bClaimLost{false}; // the own port closed under the claimed channel
    vdcp::CChannelClips m_Clips;
};

class CVideoSrcX_VDCP : public CSourceVirtualMode<CVideoSrcX_VDCPDevice> {
    DECLARE_KEST_CLASS(CVideoSrcX_VDCP)
};
