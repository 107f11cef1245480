/*
 * Simulates a VDCP video server on a ScriptedPeer. FindFrame cuts STX-framed requests by their
 * byte count. Respond checks the checksum, records each valid command, applies the refused and
 * unanswered settings, and hands the command to Serve, which tries ServeEncoder first and then
 * handles the transport, preset and query groups. Play, cue and record state lives in members
 * guarded by m_. Update brings that state up to date by advancing the position by elapsed time and
 * completing pending cues and play ends; Respond and the Status1 and Position getters call it
 * before reading. Replies are built by Frame and pass through peer_.Shape, with NAK as the
 * refusal.
 */
#include "tests/sim/VdcpSim.h"

#include "platform/TimeSource.h"

#include <algorithm>
#include <utility>

namespace kestsim {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kAck = 0x04;
constexpr uint8_t kNak = 0x05;
constexpr int32_t kFps = 25;

// Where the first complete frame ends in `pending` (0: none yet); bytes before its STX go
// with it.
size_t FindFrame(const Bytes &pending)
{
    const auto stx = std::find(pending.begin(), pending.end(), kStx);
    if (stx == pending.end() || stx + 1 == pending.end()) return 0;
    const size_t at = static_cast<size_t>(stx - pending.begin());
    // The count byte covers cmd1, cmd2 and the data, so the frame adds STX, the count and the
    // checksum. 02 02 10 01 cs ends at at + 5.
    const size_t end = at + pending[at + 1] + 3u;
    return pending.size() >= end ? end : 0;
}

uint8_t Bcd(int32_t value)
{
    // Packs 0 to 99 into two BCD digits; 37 gives 0x37.
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

int32_t FromBcd(uint8_t value)
{
    return (value >> 4) * 10 + (value & 0x0F);
}

int32_t TimecodeAt(const Bytes &data, size_t at)
{
    if (data.size() < at + 4) return 0;
    // The bytes are frames, seconds, minutes and hours at 25 frames per second, so an hour is
    // 90000 frames and a minute 1500. Missing bytes read as 0.
    return FromBcd(data[at + 3]) * 90000 + FromBcd(data[at + 2]) * 1500 +
           FromBcd(data[at + 1]) * kFps + FromBcd(data[at]);
}

} // namespace

VdcpSim::VdcpSim(PtyPair &pty) : peer_(pty)
{
    peer_.When(FindFrame, [this](const Bytes &request) { return Respond(request); });
}

Bytes VdcpSim::Frame(uint8_t cmd1, uint8_t cmd2, const Bytes &data)
{
    Bytes frame{kStx, static_cast<uint8_t>(data.size() + 2), cmd1, cmd2};
    frame.insert(frame.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (size_t i = 2; i < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    // The checksum makes cmd1 through the checksum sum to 0 modulo 256, which is what Respond
    // checks.
    frame.push_back(static_cast<uint8_t>(0x100 - sum));
    return frame;
}

Bytes VdcpSim::Timecode(int32_t frames)
{
    // For example, 1537 frames is 12 frames, 1 second and 1 minute: 12 01 01 00. Hours wrap at
    // 100.
    return {Bcd(frames % kFps), Bcd(frames / kFps % 60), Bcd(frames / 1500 % 60),
            Bcd(frames / 90000 % 100)};
}

void VdcpSim::AddClip(const std::string &name, int32_t frames)
{
    std::lock_guard<std::mutex> lk(m_);
    // order_ keeps the position from the first time a name was added, so re-adding a clip only
    // changes its length.
    if (!clips_.count(name)) order_.push_back(name);
    clips_[name] = frames;
}

void VdcpSim::SetRefused(uint8_t cmd1, uint8_t cmd2, bool on)
{
    // Refusals ignore the 0x80 bit of cmd1, so both forms of a command are refused. Erasing first
    // keeps one entry per kind.
    const std::pair<uint8_t, uint8_t> kind{static_cast<uint8_t>(cmd1 & 0x7F), cmd2};
    std::lock_guard<std::mutex> lk(m_);
    std::erase(refused_, kind);
    if (on) refused_.push_back(kind);
}

bool VdcpSim::HasClip(const std::string &name) const
{
    std::lock_guard<std::mutex> lk(m_);
    return clips_.count(name) != 0;
}

void VdcpSim::SetPlayOnTicks(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    playOnTicks_ = on;
}

void VdcpSim::SetCueDelay(uint32_t ms)
{
    std::lock_guard<std::mutex> lk(m_);
    cueDelayMs_ = ms;
}

void VdcpSim::SetFreeChannels(std::vector<uint8_t> channels)
{
    std::lock_guard<std::mutex> lk(m_);
    free_ = std::move(channels);
}

void VdcpSim::SetIgnoreSelect(bool ignore)
{
    std::lock_guard<std::mutex> lk(m_);
    ignoreSelect_ = ignore;
}

void VdcpSim::SetExtended(uint32_t value)
{
    std::lock_guard<std::mutex> lk(m_);
    extended_ = value;
}

void VdcpSim::SetIdsPerReply(size_t count)
{
    std::lock_guard<std::mutex> lk(m_);
    // Zero is raised to one so that each id-list reply advances the list.
    idsPerReply_ = std::max<size_t>(count, 1);
}

void VdcpSim::SetUnanswered(uint8_t cmd1, uint8_t cmd2, int count)
{
    std::lock_guard<std::mutex> lk(m_);
    // Matched without the 0x80 bit, like refusals. count is how many matching commands get no
    // answer.
    unansweredCmd1_ = cmd1 & 0x7F;
    unansweredCmd2_ = cmd2;
    unanswered_ = count;
}

size_t VdcpSim::CountOf(uint8_t cmd1, uint8_t cmd2) const
{
    // Unlike refusals, cmd1 is compared as sent, with the 0x80 bit included.
    return commands_.CountOf([&](const Command &c) { return c.cmd1 == cmd1 && c.cmd2 == cmd2; });
}

bool VdcpSim::WaitForCount(uint8_t cmd1, uint8_t cmd2, size_t count, uint32_t ms) const
{
    return commands_.WaitFor(count, ms,
                             [&](const Command &c) { return c.cmd1 == cmd1 && c.cmd2 == cmd2; });
}

uint8_t VdcpSim::Status1() const
{
    std::lock_guard<std::mutex> lk(m_);
    // Update brings the status up to date with the time passed before it is read.
    Update();
    return status1_;
}

uint8_t VdcpSim::SelectedChannel() const
{
    std::lock_guard<std::mutex> lk(m_);
    return selected_;
}

int32_t VdcpSim::Position() const
{
    std::lock_guard<std::mutex> lk(m_);
    Update();
    return position_;
}

std::string VdcpSim::CuedClip() const
{
    std::lock_guard<std::mutex> lk(m_);
    return cued_;
}

std::string VdcpSim::OnAirClip() const
{
    std::lock_guard<std::mutex> lk(m_);
    return onAir_;
}

void VdcpSim::Update() const
{
    const auto now = Clock::now();
    if (playing_) {
        // With playOnTicks_, the elapsed time is measured with the platform tick count instead of
        // the steady clock.
        const auto ms =
            playOnTicks_
                ? plat::TickDiff(plat::GetTickCount(), sinceTick_)
                : std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count();
        // Only whole frames count. 90 ms gives 2 frames; since_ advances by 80 ms and the
        // remaining 10 ms count toward the next frame.
        const auto frames = static_cast<int32_t>(ms * kFps / 1000);
        position_ += frames;
        since_ += std::chrono::milliseconds(frames * 1000 / kFps);
        sinceTick_ += static_cast<uint32_t>(frames * 1000 / kFps);
    }
    // The play end fires once, stopping playback with status 08.
    if (playEndArmed_ && plat::TickDiff(plat::GetTickCount(), playEndTick_) >= 0) {
        playEndArmed_ = false;
        playing_ = false;
        status1_ = 0x08;
    }
    // A cue completes once its delay has passed, giving status 81.
    if (cueing_ && now >= cueReady_) {
        cueing_ = false;
        status1_ = 0x81;
    }
}

std::string VdcpSim::ClipOf(uint8_t cmd1, const Bytes &data, size_t &used) const
{
    // With the 0x80 bit the name is length-prefixed: {3, 'A', 'B', 'C', ...} gives "ABC" and used
    // 4. Without it, the name is eight bytes cut at the first NUL. `used` tells the caller where
    // any data after the name, such as a timecode, starts.
    if (cmd1 & 0x80) {
        const size_t length = data.empty() ? 0 : data[0];
        used = std::min(data.size(), length + 1);
        return data.size() > 1 ? std::string(data.begin() + 1, data.begin() + used) : "";
    }
    used = std::min<size_t>(data.size(), 8);
    std::string name(data.begin(), data.begin() + used);
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    return name;
}

Answer VdcpSim::Respond(const Bytes &request)
{
    const Clock::time_point at = Clock::now();
    // Bytes before the STX are dropped.
    const auto stx = std::find(request.begin(), request.end(), kStx);
    const Bytes frame(stx, request.end());
    std::lock_guard<std::mutex> lk(m_);
    uint8_t sum = 0;
    for (size_t i = 2; i < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    // A short frame or one with a bad checksum gets a NAK and is not recorded.
    if (frame.size() < 5 || sum != 0) return peer_.Shape({kNak}, {kNak});
    const Bytes data(frame.begin() + 4, frame.end() - 1);
    // Recording comes before the refusal check, so refused and unanswered commands still count.
    commands_.Add({frame[2], frame[3], data, at, plat::GetTickCount()});
    const std::pair<uint8_t, uint8_t> kind{static_cast<uint8_t>(frame[2] & 0x7F), frame[3]};
    if (std::find(refused_.begin(), refused_.end(), kind) != refused_.end())
        return peer_.Shape({kNak}, {kNak});
    // Serve runs even for an unanswered command, so its state change still happens.
    Update();
    Bytes answer = Serve(frame[2], frame[3], data);
    if (unanswered_ > 0 && (frame[2] & 0x7F) == unansweredCmd1_ && frame[3] == unansweredCmd2_) {
        --unanswered_;
        return Answer::Silence();
    }
    return peer_.Shape(std::move(answer), {kNak});
}

Bytes VdcpSim::Serve(uint8_t cmd1, uint8_t cmd2, const Bytes &data)
{
    const uint8_t group = cmd1 & 0x7F;
    const auto reply = [&](const Bytes &bytes) {
        return Frame(static_cast<uint8_t>(cmd1 | 0x80), static_cast<uint8_t>(cmd2 | 0x80), bytes);
    };
    // Commands handled by ServeEncoder take precedence over those below.
    if (std::optional<Bytes> answer = ServeEncoder(cmd1, cmd2, data)) return *answer;
    size_t used = 0;
    if (group == 0x10) {
        // Any transport command cancels a pending play end.
        playEndArmed_ = false; // a PLAY arms it again
        switch (cmd2) {
        case 0x00: // stop
            playing_ = false;
            status1_ = 0x08;
            break;
        case 0x01: // play
        case 0x06: // continue
            // PLAY starts from the cued start point and puts the cued clip on air; CONTINUE
            // resumes from the current position.
            if (cmd2 == 0x01 && !cued_.empty()) position_ = cuedSom_;
            if (cmd2 == 0x01) onAir_ = cued_;
            if (cmd2 == 0x01 && playEndsMs_ >= 0) {
                playEndArmed_ = true;
                playEndTick_ = plat::GetTickCount() + static_cast<uint32_t>(playEndsMs_);
            }
            playing_ = true;
            since_ = Clock::now();
            sinceTick_ = plat::GetTickCount();
            status1_ = 0x04;
            break;
        case 0x04: // still
            playing_ = false;
            status1_ = 0x01;
            break;
        case 0x07: { // jog: one signed byte or four bytes big-endian
            int32_t frames = 0;
            // Other data lengths jog by zero frames; {FE} moves back two frames.
            if (data.size() == 1)
                frames = static_cast<int8_t>(data[0]);
            else if (data.size() == 4)
                frames = static_cast<int32_t>(static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 |
                                              data[2] << 8 | data[3]);
            playing_ = false;
            position_ += frames;
            status1_ = 0x10;
            break;
        }
        case 0x08: // variable play
            status1_ = 0x20;
            break;
        default:
            break;
        }
        return {kAck};
    }
    if (group == 0x20) {
        switch (cmd2) {
        case 0x22: // select port
            // With ignoreSelect_ the port stays as it was, but the command is still acknowledged.
            if (!data.empty() && !ignoreSelect_) selected_ = data[0];
            break;
        case 0x24:   // play cue
        case 0x25: { // cue with data
            const std::string clip = ClipOf(cmd1, data, used);
            // An unknown clip is answered NAK and changes nothing.
            if (!clips_.count(clip)) return {kNak};
            cued_ = clip;
            // Cue with data reads the start timecode that follows the name.
            cuedSom_ = cmd2 == 0x25 ? TimecodeAt(data, used) : 0;
            playing_ = false;
            playEndArmed_ = false;
            position_ = cuedSom_;
            cueing_ = true;
            status1_ = 0x02;
            cueReady_ = Clock::now() + std::chrono::milliseconds(cueDelayMs_);
            // With a zero delay, this Update completes the cue at once, so the status is already
            // 81.
            Update();
            break;
        }
        case 0x26: // delete
            // Only clips_ loses the name. order_ keeps it, so id lists still name the clip.
            clips_.erase(ClipOf(cmd1, data, used));
            break;
        default:
            break;
        }
        return {kAck};
    }
    // Any other group is answered NAK.
    if (group != 0x30) return {kNak};
    switch (cmd2) {
    case 0x01: // open port: refused unless free
        // Only channels listed by SetFreeChannels can be opened.
        if (data.empty() || std::find(free_.begin(), free_.end(), data[0]) == free_.end())
            return {kNak};
        return reply({1});
    case 0x05: // port status
        // extended_ goes out as three bytes, lowest first.
        return reply({data.empty() ? uint8_t(0) : data[0], status1_, selected_, 0,
                      static_cast<uint8_t>(extended_), static_cast<uint8_t>(extended_ >> 8),
                      static_cast<uint8_t>(extended_ >> 16)});
    case 0x06: { // position
        Bytes out{0x01};
        const Bytes tc = Timecode(position_);
        out.insert(out.end(), tc.begin(), tc.end());
        return reply(out);
    }
    case 0x10: // system status
        if (!data.empty() && data[0] == 0x02) return reply({0x02, 0x12, 0x34});
        {
            Bytes out{0x01};
            const Bytes tc = Timecode(36000);
            out.insert(out.end(), tc.begin(), tc.end());
            return reply(out);
        }
    case 0x11:   // id list
    case 0x02: { // next part of it
        // 11 restarts the list and 02 continues it. For example, five clips at two per reply
        // report 3, then 1, then 0 left.
        if (cmd2 == 0x11) listNext_ = 0;
        Bytes out{0, 0};
        size_t taken = 0;
        for (; listNext_ < order_.size() && taken < idsPerReply_; ++listNext_, ++taken) {
            std::string id = order_[listNext_].substr(0, 8);
            // Each name is cut or NUL-padded to eight bytes.
            id.resize(8, '\0');
            out.insert(out.end(), id.begin(), id.end());
        }
        const size_t left = order_.size() - listNext_;
        // The count of names left goes first, high byte first.
        out[0] = static_cast<uint8_t>(left >> 8);
        out[1] = static_cast<uint8_t>(left);
        return reply(out);
    }
    case 0x14: { // id size
        const auto clip = clips_.find(ClipOf(cmd1, data, used));
        if (clip == clips_.end()) return {kNak};
        return reply(Timecode(clip->second));
    }
    case 0x16: // id request
        // Answers 1 when the clip is known, else 0.
        return reply({static_cast<uint8_t>(clips_.count(ClipOf(cmd1, data, used)) ? 1 : 0)});
    default:
        return {kNak};
    }
}

// ---- encoders and the NEW-form id list ----

void VdcpSim::SetPlayEndsAfter(int32_t ms)
{
    std::lock_guard<std::mutex> lk(m_);
    // A play end is armed only when this value is 0 or more, so a negative value leaves PLAY
    // without a timed end.
    playEndsMs_ = ms;
}

void VdcpSim::SetStopIdleAfter(int32_t ms)
{
    std::lock_guard<std::mutex> lk(m_);
    // Like the play end, only a value of 0 or more turns STOP into stop-then-idle.
    stopIdleMs_ = ms;
}

void VdcpSim::SetNewFormIdList(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    newFormIdList_ = on;
}

std::string VdcpSim::RecordClip() const
{
    std::lock_guard<std::mutex> lk(m_);
    return recordClip_;
}

std::optional<Bytes> VdcpSim::ServeEncoder(uint8_t cmd1, uint8_t cmd2, const Bytes &data)
{
    // The idle change is checked here, on the next command, not in Update. Status1 alone therefore
    // keeps showing 08 until another command comes.
    if (idleArmed_ && Clock::now() >= idleAt_) {
        idleArmed_ = false;
        status1_ = 0x01;
    }
    const uint8_t group = cmd1 & 0x7F;
    // With stopIdleMs_ negative, STOP falls through to the plain stop in Serve.
    if (group == 0x10 && cmd2 == 0x00 && stopIdleMs_ >= 0) { // stop, then idle
        playing_ = false;
        status1_ = 0x08;
        idleArmed_ = true;
        idleAt_ = Clock::now() + std::chrono::milliseconds(stopIdleMs_);
        return Bytes{kAck};
    }
    if (group == 0x10 && cmd2 == 0x02) { // record: the clip comes into the list
        // The clip named by record init joins the list with the duration given there. With no clip
        // named, recording still starts.
        if (!recordClip_.empty()) {
            if (!clips_.count(recordClip_)) order_.push_back(recordClip_);
            clips_[recordClip_] = recordFrames_;
        }
        position_ = 0;
        playing_ = true;
        since_ = Clock::now();
        sinceTick_ = plat::GetTickCount();
        status1_ = 0x04;
        return Bytes{kAck};
    }
    if (group == 0x20 && cmd2 == 0x23) { // record init: cued for recording
        size_t used = 0;
        // The duration timecode follows the name.
        recordClip_ = ClipOf(cmd1, data, used);
        recordFrames_ = TimecodeAt(data, used);
        playing_ = false;
        cueing_ = true;
        status1_ = 0x02;
        cueReady_ = Clock::now() + std::chrono::milliseconds(cueDelayMs_);
        Update();
        return Bytes{kAck};
    }
    // Only the 0x80 form of id list changes under this setting. It lists every name,
    // length-prefixed, in one reply after a leading count of 0 0, and leaves listNext_ unchanged.
    if (newFormIdList_ && (cmd1 & 0x80) && group == 0x30 && cmd2 == 0x11) {
        Bytes out{0, 0};
        for (const std::string &name : order_) {
            out.push_back(static_cast<uint8_t>(name.size()));
            out.insert(out.end(), name.begin(), name.end());
        }
        return Frame(static_cast<uint8_t>(cmd1 | 0x80), static_cast<uint8_t>(cmd2 | 0x80), out);
    }
    return std::nullopt;
}

} // namespace kestsim
