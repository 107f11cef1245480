// The recorder's start from a tape deck, end to end through the record task list on Betacam
// VTRs and a VDCP encoder simulated over pseudo-terminals, measured on the wire: RECORD reaches
// the encoder as the tape reaches the in-point whatever the deck's pre-roll, at the planned
// start of a TIME job and at the start a TRIGGER job writes back; a start that cannot be kept
// (the tape past its in-point, the moment gone, a deck that does not play, an encoder that
// refuses to record) records nothing, the host hears it, and a deck that played is stopped.
// The manual clock is stepped from the test.
#include "tests/cliptasks/RecTaskSimKit.h"

#include <atomic>
#include <cmath>
#include <string>

using namespace cliptest;

namespace {

class RecTaskStartTest : public RecTaskSimTest {
protected:
    // The tick at which the clock shows framework time `time`, the clock standing still.
    static uint32_t TickOf(int64_t time)
    {
        return plat::GetTickCount() +
               static_cast<uint32_t>((time - devtest::ManualTime::Now()) / devtest::kMs);
    }
};

struct Deck {
    const char *id;
    int32_t preroll; // ms
};
constexpr Deck kDecks[] = {{"VTR2", 2000}, {"VTR3", 3000}, {"VTR1", 5000}};

TEST_F(RecTaskStartTest, RecordReachesTheEncoderAsTheTapeReachesTheInPointAtTheStart)
{
    struct Job {
        int32_t type;
        Deck deck;
        int64_t startIn; // of a TIME job
    };
    std::vector<Job> jobs;
    for (const int32_t type : {RECTASK_SEQ, RECTASK_TIME, RECTASK_TRIGGER})
        for (const Deck &deck : kDecks) jobs.push_back({type, deck, 25 * kSecond});
    // Handed over 7 s before its start: the pause after the cue leaves the deck's 5 s pre-roll.
    jobs.push_back({RECTASK_TIME, kDecks[2], 7 * kSecond});
    int job = 0;
    for (const Job &j : jobs) {
        const int32_t type = j.type;
        const Deck &deck = j.deck;
        const std::string id = "S" + std::to_string(++job);
        const std::string name = id + " " + CVideoRecTaskList::TaskTypeToString(type).GetString() +
                                 " pre-roll " + std::to_string(deck.preroll);
        Reopen();
        CVideoRecTaskList list;
        Receiver told;
        // Half-frame steps from a while before the deck plays: the planned start less the
        // pre-roll, or the status 12 of a start 6 s away.
        const uint32_t planned =
            plat::GetTickCount() + static_cast<uint32_t>(j.startIn / devtest::kMs);
        std::atomic<uint32_t> fineFrom{type == RECTASK_TIME ? planned - deck.preroll - 500 : 0};
        told.onStatus = [&](const char *, int32_t status, int32_t) {
            if (status == RECTASK_BEGINREC && !fineFrom) fineFrom = plat::GetTickCount();
        };
        ASSERT_EQ(Submit(list, id, type, id, told, {.source = deck.id, .startIn = j.startIn}), 1)
            << name;
        ASSERT_TRUE(devtest::AdvanceUntil(
            [&] { return fineFrom && static_cast<int32_t>(plat::GetTickCount() - fineFrom) >= 0; },
            100, 60000))
            << name;
        ASSERT_TRUE(devtest::AdvanceUntil([&] { return CountOf(enc().Commands(), kEncRecord) > 0; },
                                          20, 20000))
            << name << ": never recorded";
        const auto commands = enc().Commands();
        const uint32_t recorded = commands[IndexOf(commands, kEncRecord)].tick;
        EXPECT_NEAR(vtr(deck.id).TapeAt(recorded), kInPoint, 2.0)
            << name << ": the tape's position when RECORD came";
        CVideoRecTask task;
        ASSERT_EQ(list.GetTaskAt(id.c_str(), task), 1) << name;
        if (type == RECTASK_TIME) {
            EXPECT_LE(std::abs(static_cast<int32_t>(recorded - planned)), 100)
                << name << ": RECORD against the planned start";
        }
        if (type == RECTASK_TRIGGER) {
            EXPECT_LE(std::abs(static_cast<int32_t>(recorded - TickOf(task.m_nStart))), 100)
                << name << ": RECORD against the start written back";
        }

        ASSERT_TRUE(Ended(list, id.c_str())) << name;
        ASSERT_EQ(list.GetTaskAt(id.c_str(), task), 1) << name;
        EXPECT_EQ(task.m_nStatus, RECTASK_FINISHED) << name;
        EXPECT_EQ(task.m_nError, 0) << name;
    }
}

// A station clock's correction while a TIME job waits for its start moves the start with the
// clock: the deck plays its pre-roll ahead of the planned start on the corrected clock, and
// RECORD comes as its tape reaches the in-point, however much longer the wait became.
TEST_F(RecTaskStartTest, ACorrectionWhileATimeStartWaitsMovesTheStartWithTheClock)
{
    Reopen();
    CVideoRecTaskList list;
    Receiver told;
    std::atomic<bool> begun{false};
    told.onStatus = [&](const char *, int32_t status, int32_t) {
        if (status == RECTASK_BEGINREC) begun = true;
    };
    ASSERT_EQ(
        Submit(list, "C1", RECTASK_TIME, "C1", told, {.source = "VTR2", .startIn = 25 * kSecond}),
        1);
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return begun.load(); }, 100, 60000));
    // The clock is found 5 s ahead: it runs at a quarter of its speed for 6.7 s, then on.
    DYNAMIC_TIME now{};
    glGetTimeEx(&now);
    const DYNAMIC_TIME behind{now.time - 5 * kSecond, now.counter};
    ASSERT_EQ(glSetTimeEx(&behind, 0), 1);
    CVideoRecTask task;
    ASSERT_EQ(list.GetTaskAt("C1", task), 1);
    const uint32_t planned = TickOf(task.m_nStart) + 5000;
    ASSERT_TRUE(devtest::AdvanceUntil(
        [&] { return static_cast<int32_t>(plat::GetTickCount() - (planned - 2500)) >= 0; }, 100,
        60000));
    ASSERT_TRUE(
        devtest::AdvanceUntil([&] { return CountOf(enc().Commands(), kEncRecord) > 0; }, 20, 20000))
        << "never recorded";
    const auto commands = enc().Commands();
    const uint32_t recorded = commands[IndexOf(commands, kEncRecord)].tick;
    EXPECT_NEAR(vtr("VTR2").TapeAt(recorded), kInPoint, 2.0);
    EXPECT_LE(std::abs(static_cast<int32_t>(recorded - planned)), 100)
        << "RECORD against the planned start on the corrected clock";
    ASSERT_TRUE(Ended(list, "C1"));
    ASSERT_EQ(list.GetTaskAt("C1", task), 1);
    EXPECT_EQ(task.m_nStatus, RECTASK_FINISHED);
    EXPECT_EQ(task.m_nError, 0);
}

// A start given up after the deck has played (its tape past the in-point, RECORD refused)
// stops the deck: its tape is not left running.
TEST_F(RecTaskStartTest, AStartThatCannotBeKeptRecordsNothingAndTheHostHearsIt)
{
    struct Case {
        int32_t type;
        const char *deck;
        int64_t startIn;    // of a TIME job
        bool tapeMoved;     // the tape is wound past the in-point before the start
        bool refusesPlay;   // the deck refuses PLAY
        bool refusesRecord; // the encoder refuses RECORD
        const char *exit;   // the step's exit line, if any
    };
    const Case cases[] = {
        {RECTASK_SEQ, "VTR2", 0, true, false, false, nullptr},
        {RECTASK_TIME, "VTR3", 25 * kSecond, true, false, false, "_RecTask_Time 退出 --- 011"},
        {RECTASK_TRIGGER, "VTR1", 0, true, false, false, "_RecTask_Trigger 退出 --- 016"},
        {RECTASK_TIME, "VTR2", 25 * kSecond, false, true, false, "_RecTask_Time 退出 --- 011"},
        // Less than the pre-roll is left once the cue is done.
        {RECTASK_TIME, "VTR1", 4 * kSecond, false, false, false, "_RecTask_Time 退出 --- 011"},
        {RECTASK_TIME, "VTR3", 25 * kSecond, false, false, true, "_RecTask_Time 退出 --- 010"},
        {RECTASK_TRIGGER, "VTR2", 0, false, false, true, "_RecTask_Trigger 退出 --- 015"},
        // The tape loaded by the robot for the dub.
        {RECTASK_TIME, "CART1", 25 * kSecond, true, false, false, "_RecTask_Time 退出 --- 011"},
    };
    int job = 0;
    for (const Case &c : cases) {
        const std::string id = "L" + std::to_string(++job);
        const std::string name = id + " " + CVideoRecTaskList::TaskTypeToString(c.type).GetString();
        Reopen();
        devtest::LogCapture dub{"LOG_DUB"};
        CVideoRecTaskList list;
        Receiver told;
        told.onStatus = [&](const char *, int32_t status, int32_t) {
            if (c.tapeMoved && status == RECTASK_BEGINREC) vtr(c.deck).SetPosition(kInPoint + 100);
        };
        vtr(c.deck).SetRefused(kVtrPlay[0], kVtrPlay[1], c.refusesPlay);
        enc().SetRefused(kEncRecord[0], kEncRecord[1], c.refusesRecord);
        ASSERT_EQ(Submit(list, id, c.type, id, told, {.source = c.deck, .startIn = c.startIn}), 1)
            << name;
        const bool ended = Ended(list, id.c_str());
        vtr(c.deck).SetRefused(kVtrPlay[0], kVtrPlay[1], false);
        enc().SetRefused(kEncRecord[0], kEncRecord[1], false);
        ASSERT_TRUE(ended) << name;
        const int32_t error = c.refusesRecord ? RECTASK_ERR_RECORD : RECTASK_ERR_PLAY;
        CVideoRecTask task;
        ASSERT_EQ(list.GetTaskAt(id.c_str(), task), 1) << name;
        EXPECT_EQ(task.m_nError, error) << name;
        EXPECT_EQ(task.m_nStatus, RECTASK_BEGINREC) << name;
        EXPECT_EQ(told.calls.All().back(), (Call{id, RECTASK_ERROR, error})) << name;
        const auto encoder = enc().Commands();
        EXPECT_EQ(CountOf(encoder, kEncRecord), c.refusesRecord ? 1u : 0u) << name;
        const auto deck = vtr(c.deck).Commands();
        const bool played = c.tapeMoved || c.refusesPlay || c.refusesRecord;
        EXPECT_EQ(CountOf(deck, kVtrPlay), played ? 1u : 0u) << name;
        if (played) {
            EXPECT_GT(IndexOf(deck, kVtrStop, IndexOf(deck, kVtrPlay)), 0) << name << ": stopped";
        }
        EXPECT_FALSE(vtr(c.deck).Playing()) << name;
        if (std::string(c.deck) == "CART1") EXPECT_EQ(robot().Bay(1), "TAPE0001") << name;
        if (c.exit) {
            EXPECT_TRUE(dub.Has("录制任务:<" + id + "> CVideoRecTaskList::_Impl::" + c.exit))
                << name;
        }
    }
}

} // namespace
