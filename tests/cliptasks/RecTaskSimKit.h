// What the record task tests on simulated devices share: Betacam VTRs with pre-rolls of 5, 2
// and 3 s, a Betacam VTR in a tape robot's bay, and a VDCP encoder and decoder, each simulated
// over a pseudo-terminal, with the device manager on the manual clock; the commands the tests
// follow on each line.
#pragma once

#include "tests/cliptasks/ClipTaskTestKit.h"

#include "drivers/tasks/CVideoRecTaskList.h"
#include "tests/kit/SimLine.h"
#include "tests/sim/RobotSim.h"
#include "tests/sim/VdcpSim.h"
#include "tests/sim/VtrSim.h"

#include <algorithm>
#include <string>

namespace cliptest {

// The VTR's commands (group and CMD-2) and the encoder's (group and CMD-2) the tests follow.
constexpr uint8_t kVtrPlay[] = {0x20, 0x01};
constexpr uint8_t kVtrStop[] = {0x20, 0x00};
constexpr uint8_t kVtrCue[] = {0x20, 0x31};
constexpr uint8_t kEncRecordInit[] = {0x20, 0x23};
constexpr uint8_t kEncRecord[] = {0x10, 0x02};
constexpr uint8_t kEncStop[] = {0x10, 0x00};
constexpr uint8_t kEncDelete[] = {0x20, 0x26};
constexpr uint8_t kServerPlay[] = {0x10, 0x01};

template <class Command>
int IndexOf(const std::vector<Command> &commands, const uint8_t (&kind)[2], int from = 0)
{
    for (int i = std::max(from, 0); i < static_cast<int>(commands.size()); ++i)
        if ((commands[i].cmd1 & 0x70) == kind[0] && commands[i].cmd2 == kind[1]) return i;
    return -1;
}

template <class Command>
size_t CountOf(const std::vector<Command> &commands, const uint8_t (&kind)[2])
{
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [&](const auto &c) {
        return (c.cmd1 & 0x70) == kind[0] && c.cmd2 == kind[1];
    }));
}

// What a record job records from: VTR1's tape unless given; a TIME job starts `startIn` from
// now.
struct RecFrom {
    const char *source = "VTR1";
    const char *tape = "TAPE0001"; // a server's clip for a server
    const char *tapeType = "LVSRC_VTR";
    int64_t startIn = 12 * kSecond; // past the cue and the longest pre-roll
    int32_t length = 25;
};

// VTR1 (PlayBeforeTime 5000, the default), VTR2 (2000) and VTR3 (3000), Betacam VTRs; CART1,
// a Betacam VTR in bay 1 of the tape robot ROBOT, whose shelf holds "TAPE0001" (the deck has a
// tape exactly while the bay does); REC1, a VDCP encoder; SRC1, a VDCP decoder.
class RecTaskSimTest : public ::testing::Test {
protected:
    static constexpr int32_t kInPoint = 1000;

    RecTaskSimTest();
    ~RecTaskSimTest() override;

    CVideoRecA &Rec() { return *m_devMgr.GetVideoRecDev("REC1", 1, nullptr); }

    // A fresh start for the next job: the encoder claimed anew (an abort may have closed it)
    // and the commands of every device forgotten.
    void Reopen();

    // Submits a job of `type` recording `clip` from kInPoint.
    static int Submit(CVideoRecTaskList &list, const std::string &id, int32_t type,
                      const std::string &clip, Receiver &receiver, const RecFrom &from = {});

    // Steps the clock until the task's thread has ended.
    static bool Ended(CVideoRecTaskList &list, const char *id);

    kestsim::VtrSim &vtr(const char *id = "VTR1");
    kestsim::VdcpSim &enc() { return recLine.Sim(); }
    kestsim::RobotSim &robot() { return robotLine.Sim(); }

    devtest::ManualTime m_time;
    int m_previousDebug;
    kit::SimLine<kestsim::VtrSim> vtrLine;
    kit::SimLine<kestsim::VtrSim> vtr2Line;
    kit::SimLine<kestsim::VtrSim> vtr3Line;
    kit::SimLine<kestsim::VtrSim> cartLine;
    kit::SimLine<kestsim::RobotSim> robotLine;
    kit::SimLine<kestsim::VdcpSim> recLine;
    kit::SimLine<kestsim::VdcpSim> srcLine;
    devtest::MountedSettings m_settings;
    CVideoDevMgr m_devMgr;
    devtest::DeleteDevices m_cleanup{{"VTR1", "VTR2", "VTR3", "CART1", "ROBOT", "REC1", "SRC1"}};
};

} // namespace cliptest
