// A tape item handed to a Betacam source while it runs, the play list's own thread running the
// source's steps against a simulated VTR, the framework clock just past local midnight of the
// year's last day and stepped from the test: the item is cued where its material will have got
// to, played from there and stopped at its end, with the VTR's default timing and across the
// tape's 24:00:00:00 alike; the host hears it on air only once the PLAY has gone out, and no
// flag. An item cued a few seconds before its start, or joined, is played at its instant
// whatever the distance and the source's timing.
#include "drivers/sources/vtr/CVideoSrc_BetaCamX.h"
#include "tests/kit/CalendarTime.h"
#include "tests/vtr/VtrTestKit.h"

#include <mutex>

using namespace vtrtest;

namespace {

constexpr int32_t kFramesPerDay = 2160000;
constexpr int64_t kFrame = 40 * kMs;
constexpr int32_t kTaskId = 7;
constexpr int32_t kHeadStartMs = 500;

// What the host is told of its item, with the tick it came at.
class Host : public CVideoPlayTaskReceiver {
public:
    struct Told {
        int32_t status, extra;
        uint32_t tick;
    };
    int OnStatus(int32_t id, int32_t status, int32_t extra)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (id == kTaskId) m_told.push_back({status, extra, plat::GetTickCount()});
        return 0;
    }
    std::vector<Told> All()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_told;
    }
    bool Heard(int32_t status)
    {
        for (const Told &t : All())
            if (t.status == status) return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<Told> m_told;
};

// Steps the manual clock `stepMs` at a time until `done` holds or the framework clock reaches
// `until`.
void StepUntil(int64_t until, uint32_t stepMs, const std::function<bool()> &done = {})
{
    devtest::AdvanceUntil([&] { return (done && done()) || devtest::ManualTime::Now() >= until; },
                          stepMs, 600000);
}

using Keys = std::vector<std::pair<std::string, std::string>>;

// The Betacam source VTR1, initialised with the keys `timing` beside its defaults, on a line
// whose far end is a simulated VTR.
struct Deck {
    explicit Deck(const Keys &timing) : settings(devtest::Section("VTR1", KeysOf(timing)))
    {
        source.InitInstance("/etc/tvx/VTR1", "VTR1");
    }
    static Keys KeysOf(const Keys &timing)
    {
        Keys keys{{"class", "CVideoSrc_BetaCamX"}, {"Com", std::to_string(kComPort)}};
        keys.insert(keys.end(), timing.begin(), timing.end());
        return keys;
    }

    devtest::MountedSettings settings;
    kit::SimLine<kestsim::VtrSim> farEnd{plat::SerialPortKind::COM, kComPort};
    kestsim::VtrSim &vtr = farEnd.Sim();
    Quick<CVideoSrc_BetaCamX> source;
};

int32_t InDay(int64_t frames)
{
    return static_cast<int32_t>((frames % kFramesPerDay + kFramesPerDay) % kFramesPerDay);
}

int32_t CuePoint(const kestsim::VtrSim::Command &c)
{
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    return ((bcd(c.data[3]) * 60 + bcd(c.data[2])) * 60 + bcd(c.data[1])) * 25 + bcd(c.data[0]);
}

} // namespace

TEST(VtrJoin, ARunningTapeItemHandedOverIsCuedPlayedWhereItsMaterialIsAndStoppedAtItsEnd)
{
    const struct {
        const char *name;
        Keys timing; // keys beside the defaults
        int32_t prepareMs, playBeforeMs;
        int32_t som;   // of the item, which started 11 s before it is handed over at 00:00:01
        int32_t cueAt; // the CUE UP WITH DATA point the VTR is told
    } rows[] = {
        // Re-cued to start 13 s on: 24 s of its material gone, less the 5 s pre-roll.
        {"the default timing", {}, 3000, 5000, 900000, 900000 + 600 - 125},
        // Re-cued 10 s on at 24:00:11:00 of the tape, cued at 00:00:09:00.
        {"across the tape's day wrap",
         {{"PrepareTime", "3000"}, {"PlayBeforeTime", "2000"}},
         3000,
         2000,
         kFramesPerDay - 250,
         225},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        devtest::ManualTime time;
        ScopedTimeZone tz{"CST-8"};
        plat::TestClock::SetFileTime(kit::LocalFileTime(2021, 1, 1, 0, 0, 1));
        glGetClock()->Reset(40, 1.0);
        Deck deck(row.timing);
        kestsim::VtrSim &vtr = deck.vtr;
        auto &source = deck.source;
        ASSERT_TRUE(deck.farEnd.Pty().Valid());
        vtr.SetPosition(row.som - 90000); // parked an hour of tape away
        ASSERT_EQ(source.GetPrepareTime(), row.prepareMs);
        ASSERT_EQ(source.GetPlayBeforeTime(), row.playBeforeMs);
        ASSERT_EQ(source.DevOpen(), 1);
        vtr.ClearCommands();

        Host host;
        const uint32_t tick0 = plat::GetTickCount();
        const int64_t now0 = devtest::ManualTime::Now();
        const auto tickAt = [&](int64_t at) {
            return tick0 + static_cast<uint32_t>((at - now0) / kMs);
        };
        CVideoPlayTask item;
        item.m_nTaskID = kTaskId;
        item.m_strClipID = "TAPE";
        // Half a millisecond on, so that what the list reads a few units later gives whole
        // frames.
        item.m_nStart = now0 - 11 * kSecond + kMs / 2;
        item.m_nSOM = row.som;
        item.m_nDUR = 60 * 25;
        item.SetCallBack(&host, &Host::OnStatus);
        CVideoPlayTaskArray list;
        list.Add(item);
        ASSERT_EQ(source.GetPlayList().SubmitTaskList(list), 1);
        CVideoPlayTask recue;
        ASSERT_TRUE(devtest::Eventually([&] {
            return source.GetPlayList().GetPresetTask(recue, 0) == kTaskId ||
                   source.GetPlayList().GetPgmTask(recue) == kTaskId;
        }));
        const int64_t reached = (recue.m_nStart - item.m_nStart + kFrame / 2) / kFrame;
        EXPECT_GE(recue.m_nStart - now0, (row.prepareMs + row.playBeforeMs + 5000) * kMs);
        EXPECT_EQ(recue.m_nSOM, row.som + reached) << "where the material will be";
        EXPECT_EQ(recue.m_nDUR, item.m_nDUR - reached);

        const auto played = [&] { return vtr.Count(0x20, 0x01) > 0; };
        const int64_t playAt = recue.m_nStart - (kHeadStartMs + row.playBeforeMs) * kMs;
        StepUntil(playAt - 300 * kMs, 100, played);
        StepUntil(recue.m_nStart + kSecond, 10, played);
        const int64_t end = item.GetEnd();
        StepUntil(end - 300 * kMs, 100);
        StepUntil(end + 2 * kSecond, 10, [&] { return host.Heard(PLAYTASK_STOPPED); });

        const auto commands = vtr.Commands();
        const auto play = std::find_if(commands.begin(), commands.end(),
                                       [](const auto &c) { return c.Is(0x20, 0x01); });
        ASSERT_TRUE(play != commands.end()) << "played";
        EXPECT_EQ(vtr.Count(0x20, 0x01), 1u);
        const auto cue = std::find_if(std::make_reverse_iterator(play), commands.rend(),
                                      [](const auto &c) { return c.Is(0x24, 0x31); });
        ASSERT_TRUE(cue != commands.rend()) << "cued before its PLAY";
        EXPECT_EQ(CuePoint(*cue), row.cueAt);
        const uint32_t startTick = tickAt(recue.m_nStart);
        EXPECT_NEAR(plat::TickDiff(play->tick, startTick), -(kHeadStartMs + row.playBeforeMs), 15);
        // The simulated tape runs from the PLAY's arrival, where a VTR takes the head start to
        // get up to speed.
        EXPECT_NEAR(vtr.TapeAt(startTick) - kHeadStartMs / 40.0, InDay(recue.m_nSOM), 0.5)
            << "at the start the tape stands where the material has got to";
        const auto stop =
            std::find_if(play, commands.end(), [](const auto &c) { return c.Is(0x20, 0x00); });
        ASSERT_TRUE(stop != commands.end()) << "stopped";
        EXPECT_NEAR(plat::TickDiff(stop->tick, tickAt(end)), 0, 15) << "at the item's end";

        const auto told = host.All();
        std::vector<int32_t> statuses;
        for (const Host::Told &t : told) {
            statuses.push_back(t.status);
            EXPECT_NE(t.status, PLAYTASK_ERR_NOTIFY) << "a flag, " << t.extra;
            if (t.status == PLAYTASK_ON_AIR) {
                EXPECT_GE(plat::TickDiff(t.tick, play->tick), 0) << "on air after the PLAY";
            }
            if (t.status == PLAYTASK_STOPPED) {
                EXPECT_GE(plat::TickDiff(t.tick, stop->tick), 0) << "stopped after the STOP";
            }
        }
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), PLAYTASK_ON_AIR), 1);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), PLAYTASK_STOPPED);
        source.DevClose();
    }
}

// However far from its start an item was cued (the whole seconds the cue step counts, and the
// pause it gives the tape) and whatever timing the source has, its PLAY goes out at its
// instant: start less HeadStartTime and PlayBeforeTime.
TEST(VtrJoin, ATapeItemIsPlayedAtItsInstantHoweverLateBeforeItsStartItWasCued)
{
    const Keys ownTiming{
        {"PlayBeforeTime", "2000"}, {"PrepareTime", "1000"}, {"HeadStartTime", "300"}};
    const struct {
        const char *name;
        Keys timing; // keys beside the defaults
        int32_t headStartMs, playBeforeMs;
        int64_t startIn;   // ms from the hand-over; below 0 an item running that long is joined
        uint32_t answerMs; // the VTR's answers come this long after each command
    } rows[] = {
        // The start step cues once more, 6 whole seconds ahead.
        {"cued 6 s ahead", {}, 500, 5000, 6250, 0},
        {"cued 8 s ahead", {}, 500, 5000, 8680, 0},
        {"cued 10 s ahead", {}, 500, 5000, 10400, 0},
        {"cued 8 s ahead, slow answers", {}, 500, 5000, 8680, 80},
        // The first cue's pause, the second cue time close to the start.
        {"a short second cue time", {{"Second_Cue", "2"}}, 500, 5000, 8300, 0},
        // Joined 8 s ahead: the answers before the cue take the rest of that second.
        {"a join with the VTR's own short timing", ownTiming, 300, 2000, -11000, 80},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        devtest::ManualTime time;
        Deck deck(row.timing);
        kestsim::VtrSim &vtr = deck.vtr;
        auto &source = deck.source;
        ASSERT_TRUE(deck.farEnd.Pty().Valid());
        vtr.SetPosition(90000);
        ASSERT_EQ(source.DevOpen(), 1);
        vtr.ClearCommands();
        vtr.Peer().ChangeFaults([&](kestsim::Faults &f) {
            f.delayMs = row.answerMs;
            f.delayOnTicks = true;
        });

        Host host;
        const uint32_t tick0 = plat::GetTickCount();
        const int64_t now0 = devtest::ManualTime::Now();
        CVideoPlayTask item;
        item.m_nTaskID = kTaskId;
        item.m_strClipID = "TAPE";
        item.m_nStart = now0 + row.startIn * kMs + kMs / 2;
        item.m_nSOM = 180000;
        item.m_nDUR = 60 * 25;
        item.SetCallBack(&host, &Host::OnStatus);
        CVideoPlayTaskArray list;
        list.Add(item);
        ASSERT_EQ(source.GetPlayList().SubmitTaskList(list), 1);
        // A joined item starts where its re-cue does, well beyond the source's lead.
        int64_t start = item.m_nStart;
        if (row.startIn < 0) {
            CVideoPlayTask recue;
            ASSERT_TRUE(devtest::Eventually(
                [&] { return source.GetPlayList().GetPresetTask(recue, 0) == kTaskId; }));
            start = recue.m_nStart;
        }

        const auto played = [&] { return vtr.Count(0x20, 0x01) > 0; };
        StepUntil(start + kSecond, 10, played);
        const auto commands = vtr.Commands();
        const auto play = std::find_if(commands.begin(), commands.end(),
                                       [](const auto &c) { return c.Is(0x20, 0x01); });
        ASSERT_TRUE(play != commands.end()) << "played";
        const int64_t instant = start - (row.headStartMs + row.playBeforeMs) * kMs;
        const int32_t late =
            plat::TickDiff(play->tick, tick0 + static_cast<uint32_t>((instant - now0) / kMs));
        EXPECT_GE(late, 0) << "not before its instant";
        EXPECT_LT(late, 40) << "within a frame of its instant";
        EXPECT_TRUE(std::any_of(commands.begin(), play, [](const auto &c) {
            return c.Is(0x24, 0x31);
        })) << "cued before its PLAY";
        for (const Host::Told &t : host.All())
            EXPECT_NE(t.status, PLAYTASK_ERR_NOTIFY) << "a flag, " << t.extra;
        source.DevClose();
    }
}
