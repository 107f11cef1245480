// An operator's abort of a record task, end to end through the record task list on a Betacam
// VTR and a VDCP encoder, both simulated over pseudo-terminals: an abort at every status the
// steps pass through, for SEQ, TIME and TRIGGER jobs, with and without keeping the clip; an
// abort while the start thread plays the tape or waits for a server's start; an abort racing
// the steps' status changes; and the recorder's stop and the clip's removal after an abort
// while recording.
// The manual clock is stepped from the test.
#include "tests/cliptasks/RecTaskSimKit.h"

#include <algorithm>
#include <string>
#include <thread>

using namespace cliptest;

namespace {

using V = std::vector<int32_t>;

// Where an abort comes: when the steps tell `status` (with `param`, -1 any) for the `nth` time.
struct Point {
    // The status whose report triggers the abort; the onStatus callback compares it with each
    // status the task tells its receiver.
    int32_t status;
    // A negative param matches any param, because the callback skips the param comparison when
    // this is below zero.
    int32_t param = -1;
    // The abort fires on this matching report, counting from one, so {RECTASK_DEVCHKING, 2, 2}
    // waits for the second DEVCHKING report with param 2.
    int nth = 1;
    bool recorderSet = false; // the recorder has been initialised for the clip by then
    bool recording = false;   // the recorder has started by then
};

// Builds the label used in failure messages: the status number, then "(param)" only when param is
// not negative, then " #nth" only when nth exceeds 1; for {RECTASK_DEVCHKING, 2, 2} that is the
// status number followed by "(2) #2".
std::string Name(const Point &p)
{
    return std::to_string(p.status) + (p.param >= 0 ? "(" + std::to_string(p.param) + ")" : "") +
           (p.nth > 1 ? " #" + std::to_string(p.nth) : "");
}

// Every status a task passes through, in order (TRIGGER adds its wait).
std::vector<Point> Points(int32_t type)
{
    // Points before recording starts; recorderSet turns true from INITING with param 1 on, which
    // the test checks against whether the encoder was ever sent its record-init command.
    std::vector<Point> points = {{RECTASK_ACTIVE},
                                 {RECTASK_DEVCHKBEGIN},
                                 {RECTASK_DEVCHKING, 1},
                                 {RECTASK_DEVCHKING, 2},
                                 {RECTASK_DEVCHKING, 2, 2},
                                 {RECTASK_DEVCHKING, 0},
                                 {RECTASK_BEGININIT},
                                 {RECTASK_INITING, 4},
                                 {RECTASK_INITING, 1, 1, true},
                                 {RECTASK_INITED, -1, 1, true}};
    // Only TRIGGER jobs report WAITING, so they get one more point than SEQ and TIME jobs, placed
    // just before BEGINREC.
    if (type == RECTASK_TRIGGER) points.push_back({RECTASK_WAITING, -1, 1, true});
    // BEGINREC already has the recorder initialised but not yet recording, so nothing is expected
    // to be played or recorded when the abort lands here.
    points.push_back({RECTASK_BEGINREC, -1, 1, true});
    // Every point from here on comes after the recorder has started, so each one is copied with
    // both flags set rather than spelling them out in each entry; STOPPED appears twice, the
    // second entry aborting on its second report.
    for (const Point p : std::initializer_list<Point>{{RECTASK_RECORDING, 2},
                                                      {RECTASK_RECORDING, 50},
                                                      {RECTASK_RECORDED},
                                                      {RECTASK_STOPBEGIN},
                                                      {RECTASK_STOPPED},
                                                      {RECTASK_STOPPING},
                                                      {RECTASK_STOPPED, -1, 2},
                                                      {RECTASK_EJECTBEGIN},
                                                      {RECTASK_EJECTED}}) {
        // The loop variable is const, so the flags are set on a copy before it is stored.
        Point recorded = p;
        recorded.recorderSet = recorded.recording = true;
        points.push_back(recorded);
    }
    return points;
}

// Adds a log helper that counts lines belonging to a single task.
class RecTaskAbortTest : public RecTaskSimTest {
protected:
    // Lines of the task's that end with `tail`.
    static size_t LinesEnding(devtest::LogCapture &log, const std::string &id,
                              const std::string &tail)
    {
        // A line counts only if it starts with this task's prefix and ends with tail; the size
        // check comes first so that the subtraction in compare cannot wrap when a line is shorter
        // than tail.
        const std::string head = "录制任务:<" + id + ">";
        size_t count = 0;
        for (const std::string &line : log.Lines())
            count += line.rfind(head, 0) == 0 && line.size() >= tail.size() &&
                     line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
        // Each line adds the bool result of the test, so count is the number of matching lines.
        return count;
    }
};

// Runs the same body once for each job type given to INSTANTIATE_TEST_SUITE_P below.
class RecTaskAbortByType : public RecTaskAbortTest,
                           public ::testing::WithParamInterface<int32_t> {};

TEST_P(RecTaskAbortByType, AnAbortAtEveryStatusStandsIsToldLastOnceAndUndoesTheSetUp)
{
    // The job type under test, one of RECTASK_SEQ, RECTASK_TIME or RECTASK_TRIGGER.
    const int32_t type = GetParam();
    int job = 0;
    // Each point runs twice, once dropping and once keeping the clip, and every run gets a new id
    // and clip name so that log lines and clips left over from earlier runs cannot match.
    for (const Point &at : Points(type)) {
        for (const int keep : {0, 1}) {
            const std::string id = "T" + std::to_string(++job);
            const std::string name = id + " aborted at " + Name(at) + (keep ? " keeping" : "");
            // Reopen must come first in each run: an earlier abort may have closed the encoder,
            // and the command indices below must see only this job's commands.
            Reopen();
            devtest::LogCapture dub{"LOG_DUB"};
            CVideoRecTaskList list;
            Receiver told;
            // Counts the reports matching status and param, so the abort fires on the nth one
            // only.
            int seen = 0;
            // Stays zero when the abort never fired, which the ASSERT_NE below catches; otherwise
            // the statuses from this index on are the ones told after AbortTask returned.
            size_t abortCall = 0; // the calls told up to the abort
            told.onStatus = [&](const char *task, int32_t status, int32_t param) {
                if (status != at.status || (at.param >= 0 && param != at.param)) return;
                if (++seen != at.nth) return;
                // Aborting inside the receiver callback puts the abort exactly between this report
                // and whatever step follows it.
                list.AbortTask(task, keep);
                abortCall = told.calls.Size();
            };
            ASSERT_EQ(Submit(list, id, type, "C" + std::to_string(job), told), 1) << name;
            ASSERT_TRUE(Ended(list, id.c_str())) << name;
            ASSERT_NE(abortCall, 0u) << name << ": never reached";

            // A kept clip ends FINISHED only if recording had begun; for example, keeping at
            // INITED still ends in ABORT because nothing was recorded.
            const int32_t end = at.recording && keep ? RECTASK_FINISHED : RECTASK_ABORT;
            EXPECT_EQ(list.GetTaskStatus(id.c_str()), end) << name;
            const V statuses = told.calls.Statuses();
            EXPECT_EQ(statuses.back(), end) << name << ": the abort decides the task's end";
            // ABORT and FINISHED together must appear exactly once, so a second end status or a
            // missing one both fail.
            EXPECT_EQ(std::count(statuses.begin(), statuses.end(), RECTASK_ABORT) +
                          std::count(statuses.begin(), statuses.end(), RECTASK_FINISHED),
                      1)
                << name << ": told once";
            // The statuses told after the abort.
            V after(statuses.begin() + static_cast<std::ptrdiff_t>(abortCall), statuses.end());
            // RECORDING progress reports may come in varying numbers around the stop, so they are
            // dropped before the exact comparison.
            after.erase(std::remove(after.begin(), after.end(), RECTASK_RECORDING), after.end());
            // Only an abort at RECORDING is taken up by the recording loop, which then reports the
            // stop's statuses; an abort at any other point, including the stop and eject points,
            // must be followed by the end status alone.
            if (at.status == RECTASK_RECORDING) {
                // The recording loop takes it up and the stop runs with its statuses.
                EXPECT_EQ(after, (V{keep ? RECTASK_REVERSEABORT : RECTASK_ABORTING, 14, 15, 17, 16,
                                    17, 18, 20, end}))
                    << name;
            } else {
                EXPECT_EQ(after, V{end}) << name << ": no step's status after the abort";
            }

            const auto vtrCommands = vtr().Commands();
            const auto encCommands = enc().Commands();
            // This is -1 when the encoder was never sent its record-init command.
            const int init = IndexOf(encCommands, kEncRecordInit);
            if (at.recording) {
                const int recorded = IndexOf(encCommands, kEncRecord);
                EXPECT_EQ(CountOf(encCommands, kEncRecord), 1u) << name;
                EXPECT_GE(IndexOf(encCommands, kEncStop, recorded), 0) << name;
                // If play is missing, IndexOf gets -1 as its start, clamps it to 0 and searches
                // the whole list.
                EXPECT_GE(IndexOf(vtrCommands, kVtrStop, IndexOf(vtrCommands, kVtrPlay)), 0)
                    << name;
                EXPECT_EQ(enc().HasClip("C" + std::to_string(job)), keep == 1)
                    << name << ": a clip not kept is removed";
            } else {
                EXPECT_EQ(CountOf(encCommands, kEncRecord), 0u) << name << ": nothing recorded";
                EXPECT_EQ(CountOf(vtrCommands, kVtrPlay), 0u) << name << ": nothing played";
                // The encoder receives record init exactly when the point lies at or after the
                // recorder's set-up.
                EXPECT_EQ(init >= 0, at.recorderSet) << name;
                if (at.recorderSet) {
                    EXPECT_GE(IndexOf(encCommands, kEncStop, init), 0) << name << ": stopped";
                    // After an abort the encoder's name reads unknown, which shows it was closed;
                    // this is why Reopen claims it anew for every run.
                    EXPECT_EQ(std::string(Rec().GetDevName()), "DEV_VSRC_UNKNOWN")
                        << name << ": closed";
                }
                // Exactly one of the two abort messages must be logged for this task, whichever of
                // them fits the moment the abort came.
                EXPECT_EQ(LinesEnding(dub, id, " 被手工终止录制") +
                              LinesEnding(dub, id, " 录制任务开始前被手动中止"),
                          1u)
                    << name;
            }
        }
    }
}

// Test names take each job type's string from TaskTypeToString, so a failure shows which type it
// ran.
INSTANTIATE_TEST_SUITE_P(Jobs, RecTaskAbortByType,
                         ::testing::Values(RECTASK_SEQ, RECTASK_TIME, RECTASK_TRIGGER),
                         [](const auto &info) {
                             return std::string(
                                 CVideoRecTaskList::TaskTypeToString(info.param).GetString());
                         });

TEST_F(RecTaskAbortTest, AnAbortWhileTheTapeRollsToTheStartStopsItAndRecordsNothing)
{
    int job = 0;
    for (const int32_t type : {RECTASK_SEQ, RECTASK_TIME, RECTASK_TRIGGER}) {
        const std::string id = "P" + std::to_string(++job);
        const std::string name = CVideoRecTaskList::TaskTypeToString(type).GetString();
        Reopen();
        CVideoRecTaskList list;
        Receiver told;
        ASSERT_EQ(Submit(list, id, type, "P" + std::to_string(job), told), 1) << name;
        // The start thread plays the tape and watches it for seconds before the recorder
        // starts.
        ASSERT_TRUE(devtest::AdvanceUntil([&] { return vtr().Count(0x20, 0x01) > 0; }, 100, 120000))
            << name;
        // The time of the abort on the manual clock, used to show that the end came within a
        // second of it rather than after the tape watch ran its course.
        const int64_t aborted = devtest::ManualTime::Now();
        // The clip is kept, yet the end is ABORT, because the recorder never started.
        list.AbortTask(id.c_str(), 1);
        ASSERT_TRUE(Ended(list, id.c_str())) << name;
        EXPECT_LT(devtest::ManualTime::Now() - aborted, kSecond)
            << name << ": the start thread's watch of the tape ends with the abort";
        EXPECT_EQ(list.GetTaskStatus(id.c_str()), RECTASK_ABORT) << name;
        EXPECT_EQ(told.calls.Statuses().back(), RECTASK_ABORT) << name;
        const auto vtrCommands = vtr().Commands();
        const auto encCommands = enc().Commands();
        // The VTR must be stopped after it was played, so the tape is not left rolling.
        EXPECT_GE(IndexOf(vtrCommands, kVtrStop, IndexOf(vtrCommands, kVtrPlay)), 0) << name;
        EXPECT_EQ(CountOf(encCommands, kEncRecord), 0u) << name;
        // The recorder was initialised before the abort and must be stopped after that
        // initialisation.
        EXPECT_GE(IndexOf(encCommands, kEncStop, IndexOf(encCommands, kEncRecordInit)), 0) << name;
    }
}

// A TIME job from a server: its start thread waits for the start (up to a minute from status
// 12 on). An abort then ends the task at once and the server is never told to play.
TEST_F(RecTaskAbortTest, AnAbortWhileATimedPlayWaitsForItsStartEndsItAtOnce)
{
    // Gives the decoder a clip to play, so the job can get as far as waiting for its start.
    srcLine.Sim().AddClip("SRCCLIP", 2500);
    for (const int keep : {0, 1}) {
        const std::string id = keep ? "W2" : "W1";
        Reopen();
        CVideoRecTaskList list;
        Receiver told;
        // Only source, tape, tape type and startIn are overridden; length keeps its default of 25.
        ASSERT_EQ(Submit(list, id, RECTASK_TIME, "W" + id, told,
                         {.source = "SRC1",
                          .tape = "SRCCLIP",
                          .tapeType = "LVSRC_DEC",
                          .startIn = 61 * kSecond}),
                  1)
            << id;
        ASSERT_TRUE(devtest::AdvanceUntil(
            [&] {
                const V statuses = told.calls.Statuses();
                return std::count(statuses.begin(), statuses.end(), RECTASK_BEGINREC) > 0;
            },
            100, 120000))
            << id << ": never reached status 12";
        devtest::StepClock(2000); // the start thread waits for the start, 59 s away
        const int64_t aborted = devtest::ManualTime::Now();
        list.AbortTask(id.c_str(), keep);
        ASSERT_TRUE(Ended(list, id.c_str())) << id;
        // Well short of the roughly 59 s still left before the start, so the wait ended because of
        // the abort.
        EXPECT_LT(devtest::ManualTime::Now() - aborted, kSecond) << id << ": not at the start";
        EXPECT_EQ(list.GetTaskStatus(id.c_str()), RECTASK_ABORT) << id;
        EXPECT_EQ(told.calls.Statuses().back(), RECTASK_ABORT) << id;
        // The server never received a play command.
        EXPECT_EQ(CountOf(srcLine.Sim().Commands(), kServerPlay), 0u) << id << ": nothing played";
        EXPECT_EQ(CountOf(enc().Commands(), kEncRecord), 0u) << id << ": nothing recorded";
    }
}

TEST_F(RecTaskAbortTest, AnAbortRacingAStatusChangeIsNeverLost)
{
    int job = 0;
    // 3 types × 3 statuses × keep 0 and 1 give 18 jobs.
    for (const int32_t type : {RECTASK_SEQ, RECTASK_TIME, RECTASK_TRIGGER})
        for (const int32_t at : {RECTASK_INITED, RECTASK_BEGINREC, RECTASK_RECORDING})
            for (const int keep : {0, 1}) {
                const std::string id = "R" + std::to_string(++job);
                const std::string name = id + " " +
                                         CVideoRecTaskList::TaskTypeToString(type).GetString() +
                                         " racing " + std::to_string(at) + (keep ? " keeping" : "");
                Reopen();
                CVideoRecTaskList list;
                Receiver told;
                // Once started, the thread also serves as a flag: joinable() stops any later
                // matching report from launching a second abort.
                std::thread abort;
                // The abort comes from another thread while the steps go on to the next status.
                told.onStatus = [&](const char *task, int32_t status, int32_t) {
                    if (status != at || abort.joinable()) return;
                    // The task name is copied into a std::string because the callback's const
                    // char* may not outlive the callback.
                    abort = std::thread([&list, task = std::string(task), keep] {
                        list.AbortTask(task.c_str(), keep);
                    });
                };
                ASSERT_EQ(Submit(list, id, type, "R" + std::to_string(job), told), 1);
                // The thread is joined before any ASSERT runs, because an ASSERT that returns
                // early would destroy a thread that is still joinable, and that calls
                // std::terminate.
                const bool ended = Ended(list, id.c_str());
                if (abort.joinable()) abort.join();
                ASSERT_TRUE(ended) << name;

                // The race decides whether recording began, so the expected end is derived from
                // whether the encoder received a record command.
                const bool recorded = CountOf(enc().Commands(), kEncRecord) > 0;
                const int32_t end = recorded && keep ? RECTASK_FINISHED : RECTASK_ABORT;
                EXPECT_EQ(list.GetTaskStatus(id.c_str()), end) << name;
                const V statuses = told.calls.Statuses();
                EXPECT_EQ(statuses.back(), end) << name;
                EXPECT_EQ(std::count(statuses.begin(), statuses.end(), end), 1) << name;
                // Whatever way the race went, the encoder must end up stopped after its
                // record-init command.
                const auto encCommands = enc().Commands();
                EXPECT_GE(IndexOf(encCommands, kEncStop, IndexOf(encCommands, kEncRecordInit)), 0)
                    << name << ": the encoder is left stopped";
            }
}

// An abort 3 s into a 30 s dub: the recorder's STOP follows within the recording loop's pass,
// not after waits for missing frames; a clip not kept is removed from the recorder after the
// stop, and a removal the recorder refuses is logged and changes nothing of the task's end.
TEST_F(RecTaskAbortTest, AnAbortWhileRecordingStopsTheRecorderAtOnceAndRemovesAClipNotKept)
{
    struct Case {
        int32_t type;
        int keep;
        bool deleteRefused = false;
    };
    // Five cases; only the last one makes the encoder refuse the delete command.
    const Case cases[] = {{RECTASK_SEQ, 0},
                          {RECTASK_SEQ, 1},
                          {RECTASK_TRIGGER, 0},
                          {RECTASK_TIME, 1},
                          {RECTASK_SEQ, 0, true}};
    int job = 0;
    for (const Case &c : cases) {
        const std::string id = "A" + std::to_string(++job);
        const std::string name = id + " " +
                                 CVideoRecTaskList::TaskTypeToString(c.type).GetString() +
                                 (c.keep ? " keeping" : "") + (c.deleteRefused ? " refused" : "");
        Reopen();
        // Set for every case, so a refusal left from an earlier case cannot carry over.
        enc().SetRefused(kEncDelete[0], kEncDelete[1], c.deleteRefused);
        devtest::LogCapture dub{"LOG_DUB"};
        CVideoRecTaskList list;
        Receiver told;
        // A length of 750, the 30 s dub described above, so the abort 3 s in falls well inside the
        // recording.
        ASSERT_EQ(Submit(list, id, c.type, id, told, {.startIn = 20 * kSecond, .length = 750}), 1)
            << name;
        ASSERT_TRUE(devtest::AdvanceUntil([&] { return CountOf(enc().Commands(), kEncRecord) > 0; },
                                          100, 120000))
            << name;
        // The tick the simulated encoder stamped on its record command, which anchors the 3 s wait
        // before the abort.
        const uint32_t recorded = enc().Commands()[IndexOf(enc().Commands(), kEncRecord)].tick;
        ASSERT_TRUE(
            devtest::AdvanceUntil([&] { return plat::TickElapsed(recorded) >= 3000; }, 100, 5000));
        const uint32_t aborted = plat::GetTickCount();
        list.AbortTask(id.c_str(), c.keep);
        ASSERT_TRUE(devtest::AdvanceUntil(
            [&] {
                return IndexOf(enc().Commands(), kEncStop, IndexOf(enc().Commands(), kEncRecord)) >=
                       0;
            },
            20, 20000))
            << name;
        const auto commands = enc().Commands();
        const uint32_t stopped =
            commands[IndexOf(commands, kEncStop, IndexOf(commands, kEncRecord))].tick;
        // The subtraction is unsigned, so a stop stamped before the abort would wrap to a large
        // value and fail this check as well.
        EXPECT_LE(stopped - aborted, 1500u) << name << ": the recorder stopped late";

        ASSERT_TRUE(Ended(list, id.c_str())) << name;
        CVideoRecTask task;
        ASSERT_EQ(list.GetTaskAt(id.c_str(), task), 1) << name;
        EXPECT_EQ(task.m_nStatus, c.keep ? RECTASK_FINISHED : RECTASK_ABORT) << name;
        // No error is recorded even when the delete was refused.
        EXPECT_EQ(task.m_nError, 0) << name;
        const auto after = enc().Commands();
        // The delete command is sent exactly once, and only when the clip is not kept.
        EXPECT_EQ(CountOf(after, kEncDelete), c.keep ? 0u : 1u) << name;
        if (!c.keep) {
            EXPECT_GT(IndexOf(after, kEncDelete),
                      IndexOf(after, kEncStop, IndexOf(after, kEncRecord)))
                << name << ": removed after the stop";
        }
        // The clip stays on the encoder when it is kept or when its removal was refused.
        EXPECT_EQ(enc().HasClip(id), c.keep || c.deleteRefused) << name;
        EXPECT_EQ(LinesEnding(dub, id, " 不保留中断后删除素材<" + id + ">失败"),
                  c.deleteRefused ? 1u : 0u)
            << name;
        // The last status told to the receiver matches the status the task list holds.
        EXPECT_EQ(told.calls.Statuses().back(), task.m_nStatus) << name;
    }
    // Clears the refusal set by the last case, so the encoder accepts deletes again.
    enc().SetRefused(kEncDelete[0], kEncDelete[1], false);
}

} // namespace
