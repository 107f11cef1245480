// What each play-out source class answers of its timing: the VTRs that report their tape's
// position play by tape (the record run times a recording's start by their tape), every other
// source keeps a start time itself. Over every registered source class the answer is what the
// record run once told from the class: a kind of CVideoSrc_BetaCamX.
#include "drivers/model/CVideoSrcA.h"
#include "drivers/model/tasks/IVideoBroTaskProcess.h"

#include "KestLib20/KestRtc.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// The timing an object of the class `rtc` answers (the record's defaults when it answers
// none); none for a class that makes no object.
std::optional<tagBroTaskTiming> TimingOf(iRtc &rtc)
{
    void *made = rtc.CreateInstance(nullptr);
    if (!made) return std::nullopt;
    auto *source = static_cast<CVideoSrcA *>(static_cast<IClassA *>(made));
    void *answer = nullptr;
    source->QueryInterface(&IID_IVideoBroTaskTiming, &answer);
    tagBroTaskTiming timing;
    if (answer) {
        timing = static_cast<IVideoBroTaskTiming *>(answer)->DevTaskTiming();
        EXPECT_EQ(timing.nPrepareTime, source->GetPrepareTime());
        EXPECT_EQ(timing.nPlayBeforeTime, source->GetPlayBeforeTime());
    }
    rtc.DeleteInstance(made);
    return timing;
}

iRtc *SourceClass(const char *name)
{
    return CVideoSrcA::GetClassID()->Find(name, iRtc::FIND_CLASSNAME);
}

} // namespace

TEST(SourceTiming, OnlyTheVtrsThatReportTheirPositionPlayByTape)
{
    const struct {
        const char *name;
        bool byTape;
    } cases[] = {
        {"CVideoSrc_BetaCamX", true},   {"CVideoSrc_BetaCam", true},
        {"CVideoSrc_BetaCamRec", true}, {"CVideoSrc_BetacamCart", true},
        {"CVideoSrc_UVW", false},       {"CVideoSrcX_Line", false},
        {"CVideoSrc_Line", false},      {"CVideoSrcX_VDCP", false},
        {"CVideoSrcX_MAV70", false},    {"CVideoSrc_VDCP", false},
        {"CVideoSrcA", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        iRtc *rtc = SourceClass(c.name);
        ASSERT_NE(rtc, nullptr);
        const std::optional<tagBroTaskTiming> timing = TimingOf(*rtc);
        ASSERT_TRUE(timing.has_value());
        EXPECT_EQ(timing->bPlaysByTape, c.byTape);
    }

    iRtc *deck = SourceClass("CVideoSrc_BetaCamX");
    ASSERT_NE(deck, nullptr);
    int classes = 0;
    const std::function<void(iRtc &)> walk = [&](iRtc &rtc) {
        if (const std::optional<tagBroTaskTiming> timing = TimingOf(rtc)) {
            ++classes;
            EXPECT_EQ(timing->bPlaysByTape, rtc.IsKindOf(deck))
                << rtc.GetClassInfoA()->lpszClassName;
        }
        for (int32_t i = 0; i < rtc.GetSonRtcCount(); ++i) walk(*rtc.GetSonRtc(i));
    };
    walk(*CVideoSrcA::GetClassID());
    EXPECT_GE(classes, static_cast<int>(std::size(cases)));
}
