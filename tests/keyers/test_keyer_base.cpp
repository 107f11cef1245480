// The keyer base: key numbers by function, the main/backup mode, the key task interface and
// the base's take.
#include "tests/keyers/KeyerTestKit.h"

#include "drivers/model/DeviceCalls.h"
#include "drivers/switchers/keyers/CVideoKeyDriverA.h"
#include "drivers/model/tasks/IVideoBroTaskProcess.h"

#include <chrono>
#include <future>
#include <memory>

using namespace keytest;

namespace {

// The report channel that a keyer with Exchange set follows for Virtual messages; PostVirtual
// writes to it.
const char *kShareBus = "#OVRA_DEV_SHARE";

std::string KeyerSettings()
{
    // KEYA sets Virtual without Exchange, so the tests expect it not virtual; KEYB sets Exchange
    // and follows the share bus. KEYA's keyer key is 2, and its logo, title and time keys are 3, 4
    // and 5.
    return Settings(true, devtest::Section("KEYA", {{"class", "CStubKeyer"},
                                                    {"Keyer", "2"},
                                                    {"Logo", "3"},
                                                    {"Title", "4"},
                                                    {"Time", "5"},
                                                    {"Virtual", "TRUE"}}) +
                              devtest::Section("KEYB", {{"class", "CStubKeyer"},
                                                        {"Virtual", "TRUE"},
                                                        {"Exchange", "TRUE"}}));
}

class KeyerBaseTest : public KeyerTest {
protected:
    KeyerBaseTest() : KeyerTest(KeyerSettings()) {}

    // A keyer initialised from the setting `path`.
    static std::unique_ptr<CStubKeyer> Init(const char *path)
    {
        auto keyer = std::make_unique<CStubKeyer>();
        keyer->SetSettingInfo(path);
        // OnInitInstance must return 1 for the keyer to be usable; a failure is reported but the
        // keyer is still returned.
        EXPECT_EQ(keyer->OnInitInstance(), 1);
        return keyer;
    }

    static void PostVirtual(const char *value)
    {
        // The posted message has the form <Virtual = "TRUE">, with the value placed between the
        // quotes.
        glReportLog(kShareBus, (std::string("<Virtual = \"") + value + "\">").c_str(), "");
    }

    // Collects the debug channel's lines so that tests can look for the take's "nkey= N,nop=M"
    // line or check that it is absent.
    kit::LogCapture debugLog{"#Log_debug", LOG_MODE_PATTERN};
};

TEST_F(KeyerBaseTest, FunctionKeysComeFromSettingsAndPlainTasksKeepTheirOwn)
{
    auto keyer = Init("/etc/tvx/KEYA");
    EXPECT_EQ(keyer->GetKeyerKey(), 2);
    const tagVideoKeyTask logo = KeyTask(1, "", 0, KEYTASK_FUNC_LOGO, "", 99);
    const tagVideoKeyTask title = KeyTask(2, "", 0, KEYTASK_FUNC_TITLE, "", 99);
    const tagVideoKeyTask time = KeyTask(3, "", 0, KEYTASK_FUNC_TIME, "", 99);
    const tagVideoKeyTask plain = KeyTask(4, "", 0, 300, "", 99);
    EXPECT_EQ(keyer->GetKeyID(&logo), 3);
    EXPECT_EQ(keyer->GetKeyID(&title), 4);
    EXPECT_EQ(keyer->GetKeyID(&time), 5);
    // Function type 300 is not logo, title or time, so the task's own key 99 is kept.
    EXPECT_EQ(keyer->GetKeyID(&plain), 99);

    // KEY1 has no section in these settings, so both the function key and the keyer key fall back
    // to 1.
    auto defaults = Init("/etc/tvx/KEY1");
    EXPECT_EQ(defaults->GetKeyID(&logo), 1);
    EXPECT_EQ(defaults->GetKeyerKey(), 1);
}

TEST_F(KeyerBaseTest, WithoutExchangeTheShareBusIsIgnoredAndVirtualIsFalse)
{
    auto keyer = Init("/etc/tvx/KEYA");
    EXPECT_FALSE(keyer->IsVirtual()) << "Virtual=TRUE without Exchange";
    auto follower = Init("/etc/tvx/KEYB");
    EXPECT_TRUE(follower->IsVirtual());

    PostVirtual("FALSE");
    // The share bus delivers messages asynchronously, so the state is polled rather than read at
    // once.
    ASSERT_TRUE(Eventually([&] { return !follower->IsVirtual(); }));
    PostVirtual("TRUE");
    ASSERT_TRUE(Eventually([&] { return follower->IsVirtual(); }));
    EXPECT_FALSE(keyer->IsVirtual());
    EXPECT_EQ(keyer->virtualCalls, 0);
    // Each of the two posts calls the overridable slot once, giving a count of 2.
    EXPECT_EQ(follower->virtualCalls, 2) << "through the overridable slot";
    devtest::ExpectStrayShareMessagesIgnored([&] { return follower->IsVirtual(); });
    EXPECT_EQ(follower->virtualCalls, 2) << "stray messages reach no slot";
}

TEST_F(KeyerBaseTest, ACopyFollowsTheShareBusOnItsOwnAfterTheOriginalHasGone)
{
    auto original = Init("/etc/tvx/KEYB");
    // The copy is made and the original destroyed before posting, so a change reaching the copy
    // shows that the copy follows the bus on its own.
    auto copy = std::make_unique<CVideoKeyCtrlA>(*original);
    EXPECT_TRUE(copy->IsExchange());
    EXPECT_TRUE(copy->IsVirtual());
    original.reset();

    PostVirtual("FALSE");
    EXPECT_TRUE(Eventually([&] { return !copy->IsVirtual(); }));

    CVideoKeyCtrlA assigned;
    assigned = *copy;
    copy.reset();
    PostVirtual("TRUE");
    EXPECT_TRUE(Eventually([&] { return assigned.IsVirtual(); }));
}

TEST_F(KeyerBaseTest, AnswersTheKeyTaskInterfaceOnly)
{
    CVideoKeyCtrl_Example example;
    EXPECT_TRUE(example.IsKindOf(CVideoKeyCtrlA::GetClassID()));
    // The example is a kind of the base class but reports its own class ID.
    EXPECT_NE(example.GetObjectRtc(), CVideoKeyCtrlA::GetClassID());

    void *answer = nullptr;
    EXPECT_EQ(example.QueryInterface(&IID_IVideoKeyTaskProcess, &answer), S_OK);
    // The answer must be the object's IVideoKeyTaskProcess base itself, not some other object.
    ASSERT_EQ(answer, static_cast<IVideoKeyTaskProcess *>(&example));
    CVideoKeyTaskArray tasks;
    auto *process = static_cast<IVideoKeyTaskProcess *>(answer);
    EXPECT_EQ(process->DevTaskTake(tasks.Get()), 1);
    EXPECT_EQ(process->DevTaskPreset(tasks.Get()), 1);

    // The answer is set to a non-null value first, so the check shows that QueryInterface cleared
    // it for an interface it does not answer.
    answer = &example;
    example.QueryInterface(&IID_IVideoBroTaskProcess, &answer);
    EXPECT_EQ(answer, nullptr);
}

TEST_F(KeyerBaseTest, DirectTakeWaitsForTheFirstStartThenLogsKeyAndOperation)
{
    CVideoKeyCtrlA keyer;
    CVideoKeyTaskArray tasks;
    // With an empty array the take returns 0 at once; the "mark" line is then the only debug line.
    EXPECT_EQ(keyer.DevTaskDirectTake(tasks.Get()), 0);
    glReportLog("#Log_debug", "mark", "");
    ASSERT_TRUE(Eventually([&] { return debugLog.Has("mark"); }));
    EXPECT_EQ(debugLog.Count(), 1u) << "an empty group neither beeps nor logs";
    debugLog.Clear();

    const int64_t start = Now() + 2 * kSecond;
    tasks->Add(KeyTask(1, "KEY1", start, 0, "", 6, 1));
    // A second task one second later, so the tests can tell whether the take waits past the first
    // task's start.
    tasks->Add(KeyTask(2, "KEY1", start + kSecond, 0, "", 8, 0));
    // The time the take returned, read on its own thread: the test's clock steps go on a little
    // after it has returned.
    int64_t returned = 0;
    // RunAdvancing steps the test clock while the take runs, so the wait for the start can pass.
    EXPECT_EQ(devtest::RunAdvancing([&] {
                  const int result = keyer.DevTaskDirectTake(tasks.Get());
                  returned = Now();
                  return result;
              }),
              0);
    EXPECT_GE(returned, start);
    EXPECT_LT(returned, start + kSecond) << "waits for the first task only";
    ASSERT_TRUE(Eventually([&] { return debugLog.Count() == 1; }));
    // Only the first task's key (6) and operation (1) are logged.
    EXPECT_EQ(debugLog.Lines(), std::vector<std::string>{"nkey= 6,nop=1"});

    // A start that has passed is taken at once: only the beep's length goes by.
    tasks->RemoveAll();
    // The start is 60 s in the past, so there is nothing to wait for.
    tasks->Add(KeyTask(3, "KEY1", Now() - 60 * kSecond, 0, "", 2, 0));
    const int64_t before = Now();
    devtest::RunAdvancing([&] { return keyer.DevTaskDirectTake(tasks.Get()); });
    EXPECT_LT(Now() - before, 2 * kSecond) << "the beep's length, not a wait";
    EXPECT_TRUE(Eventually([&] { return debugLog.Has("nkey= 2,nop=0"); }));
}

// A keyer driver with its waits in reach.
class CWaitingKeyer : public CVideoKeyDriverA {
public:
    CWaitingKeyer() : CVideoKeyDriverA("LVAUX_KEYER", "") {}
    using CVideoKeyDriverA::Pause;
    using CVideoKeyDriverA::WaitForStart;
};

enum class KeyerWait { DirectTake, WaitForStart, Pause };
enum class WaitEnd { Close, Deactivation, UnitStop };

struct WaitEndCase {
    KeyerWait wait;
    WaitEnd end;
};

TEST_F(KeyerBaseTest, ACloseADeactivationOrTheUnitsStopEndsAWaitOfTheKeyerAtOnce)
{
    const WaitEndCase cases[] = {
        {KeyerWait::DirectTake, WaitEnd::Close},
        {KeyerWait::DirectTake, WaitEnd::Deactivation},
        {KeyerWait::DirectTake, WaitEnd::UnitStop},
        {KeyerWait::WaitForStart, WaitEnd::Close},
        {KeyerWait::WaitForStart, WaitEnd::UnitStop},
        {KeyerWait::Pause, WaitEnd::Close},
        {KeyerWait::Pause, WaitEnd::UnitStop},
    };
    for (const WaitEndCase &c : cases) {
        // The trace is the wait times ten plus the end; for example, Pause (2) with UnitStop (2)
        // gives 22.
        SCOPED_TRACE(static_cast<int>(c.wait) * 10 + static_cast<int>(c.end));
        debugLog.Clear();
        CWaitingKeyer keyer;
        CCallingUnit unit;
        CVideoKeyTaskArray tasks;
        // The start is 60 s ahead and the clock is not advanced, so the wait can only end through
        // the close, the deactivation or the unit's stop.
        tasks->Add(KeyTask(1, "KEY1", Now() + 60 * kSecond, 0, "", 6, 1));
        // Whether the wait went by to its end; the clock stands meanwhile.
        auto waited = std::async(std::launch::async, [&] {
            // Binds the unit to the waiting thread so that the unit's AskStop reaches this wait.
            CCallingUnit::Scope bound(&unit);
            switch (c.wait) {
            case KeyerWait::DirectTake:
                keyer.DevTaskDirectTake(tasks.Get());
                // True only if the take went on to send and log, so a wait that was cut short
                // yields false.
                return debugLog.Has("nkey= 6,nop=1");
            case KeyerWait::WaitForStart:
                return keyer.WaitForStart(*tasks->GetPtrAt(0), 0);
            case KeyerWait::Pause:
                return keyer.Pause(60000);
            }
            return true;
        });
        // Ended until the wait returns: an end only reaches the waits already begun.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // The end is repeated every 10 ms for up to 3 s, because an end sent before the wait has
        // begun does not reach it.
        while (waited.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < bound) {
            if (c.end == WaitEnd::Close) keyer.DevClose();
            if (c.end == WaitEnd::Deactivation) keyer.OnDeactiveInstance();
            if (c.end == WaitEnd::UnitStop) unit.AskStop();
        }
        const bool ended = waited.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the wait went on with the clock standing";
        // If the wait did not end, the clock is stepped in 1000 ms steps for up to 120000 ms so
        // the future finishes and get() cannot hang.
        if (!ended)
            devtest::AdvanceUntil(
                [&] {
                    return waited.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                },
                1000, 120000);
        EXPECT_FALSE(waited.get()) << "the take went on";
        // Waits for the log readers to catch up, so that the absence check is not made too early.
        devtest::PatternReadersCaughtUp();
        EXPECT_FALSE(debugLog.Has("nkey= 6,nop=1"));
    }
}

} // namespace
