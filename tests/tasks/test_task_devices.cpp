// The task engine's door to its devices: what one step finds by id and kind, a device not
// made by an ask without `open` made by a later ask with it, and the timing each source tells.
#include "tests/tasks/BroTaskTestKit.h"

#include "drivers/tasks/TaskDevices.h"

using namespace brotest;

namespace {

class TaskDevicesTest : public BroTaskTest {};

} // namespace

TEST_F(TaskDevicesTest, AStepFindsByIdAndKindAndMakesADeviceOnlyWhenAskedTo)
{
    CTaskDevices step;
    EXPECT_EQ(step.Source("SRC2", false), nullptr) << "not made yet";
    CVideoSrcA *made = step.Source("SRC2");
    ASSERT_NE(made, nullptr) << "looked for again, and made";
    EXPECT_EQ(step.Source("SRC2", false), made);
    EXPECT_EQ(step.Device("SRC2"), static_cast<CDeviceA *>(made));
    EXPECT_EQ(step.Recorder("SRC2"), nullptr) << "a source is no recorder";
    EXPECT_EQ(step.Switcher("SRC2"), nullptr);
    EXPECT_EQ(step.Device(""), nullptr);
    EXPECT_EQ(step.Device("GHOST"), nullptr);
    EXPECT_NE(CTaskDevices().Source("SRC2", false), nullptr) << "another step finds it made";
}

TEST_F(TaskDevicesTest, EachSourceTellsItsTimingAndADeviceWithoutAnAnswerTheDefaults)
{
    CTaskDevices step;
    const struct {
        const char *id;
        tagBroTaskTiming timing;
    } cases[] = {
        // The stub's start waits for its answer; a line source's waits for none.
        {"SRC1", {Src("SRC1").GetPrepareTime(), Src("SRC1").GetPlayBeforeTime(), true, false}},
        {"LINE3", {step.Source("LINE3")->GetPrepareTime(), 2000, false, false}},
        {"GHOST", {0, 0, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const tagBroTaskTiming told = CTaskDevices::Timing(step.Device(c.id));
        EXPECT_EQ(told.nPrepareTime, c.timing.nPrepareTime);
        EXPECT_EQ(told.nPlayBeforeTime, c.timing.nPlayBeforeTime);
        EXPECT_EQ(told.bPlayWaits, c.timing.bPlayWaits);
        EXPECT_EQ(told.bPlaysByTape, c.timing.bPlaysByTape);
    }
}
