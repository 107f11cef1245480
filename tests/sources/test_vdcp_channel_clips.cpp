// What a VDCP source believes of its channel, step by step as the cue, play and stop calls
// leave it: whether a cue can be skipped, and which clip the play puts on air.
#include "drivers/sources/vdcp/VdcpPlay.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Step {
    const char *what;
    // One of: "cue ok", "cue failed", "play", "stop", "forget".
    const char *call;
    const char *clip;
    int32_t som;
    int32_t dur;
    // The look before the next cue of CLIP1 at SOM 100 for DUR 250, with the channel
    // reporting cued, and the records after the call.
    bool skipped;
    const char *cued;
    const char *current;
};

void Call(vdcp::CChannelClips &clips, const Step &step)
{
    const std::string call = step.call;
    if (call == "cue ok" || call == "cue failed")
        clips.NoteCue(call == "cue ok", step.clip, step.som, step.dur);
    else if (call == "play")
        clips.TakeCued();
    else if (call == "stop")
        clips.Stopped();
    else
        clips.Forget();
}

} // namespace

TEST(VdcpChannelClips, ACueIsSkippedOnlyForTheClipCuedAndAPlayPutsItOnAir)
{
    const Step steps[] = {
        {"a clip cued", "cue ok", "CLIP1", 100, 250, true, "CLIP1", ""},
        {"another range", "cue ok", "CLIP1", 100, 300, false, "CLIP1", ""},
        {"cued as asked again", "cue ok", "CLIP1", 100, 250, true, "CLIP1", ""},
        {"the play", "play", "", 0, 0, false, "", "CLIP1"},
        {"the next cue", "cue ok", "CLIP2", 0, 50, false, "CLIP2", "CLIP1"},
        {"the stop", "stop", "", 0, 0, false, "CLIP2", ""},
        {"CLIP1 cued once more", "cue ok", "CLIP1", 100, 250, true, "CLIP1", ""},
        {"a cue that failed", "cue failed", "CLIP1", 100, 250, false, "", ""},
        {"cued again, then played", "cue ok", "CLIP1", 100, 250, true, "CLIP1", ""},
        {"the play", "play", "", 0, 0, false, "", "CLIP1"},
        {"the source closed", "forget", "", 0, 0, false, "", ""},
    };
    vdcp::CChannelClips clips;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        Call(clips, step);
        EXPECT_EQ(std::string(clips.Cued().strName), step.cued);
        EXPECT_EQ(std::string(clips.Current().strName), step.current);
        // The look itself leaves a clip still cued as it was.
        EXPECT_EQ(clips.CuedAlready(true, "CLIP1", 100, 250), step.skipped);
        EXPECT_EQ(std::string(clips.Cued().strName), step.cued);
    }
}

TEST(VdcpChannelClips, AChannelThatDoesNotReportCuedHasNothingCued)
{
    vdcp::CChannelClips clips;
    clips.NoteCue(true, "CLIP1", 100, 250);
    EXPECT_FALSE(clips.CuedAlready(false, "CLIP1", 100, 250));
    EXPECT_EQ(std::string(clips.Cued().strName), "") << "the cue was lost on the channel";
    EXPECT_FALSE(clips.CuedAlready(true, "CLIP1", 100, 250)) << "forgotten, not just passed";
    clips.TakeCued();
    EXPECT_EQ(std::string(clips.Current().strName), "") << "nothing cued goes on air";
}
