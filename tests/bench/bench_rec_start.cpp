// Record start at the wire: TIME dubs from a Betacam VTR whose tape runs at play speed to a
// VDCP encoder, both on pseudo-terminals, handed to the record task list as a control program
// does; the simulators note when PLAY, the cue and RECORD arrive. Lateness = RECORD's arrival -
// the planned start; the tape's offset = its position when RECORD arrives - the in-point. Each
// dub is removed once recording, and the next starts a spacing later. The limit, in the same
// run: the bare timer halfway between the starts (for the offset, that lateness in frames).
//
//     bench_rec_start [dubs=10] [pre-roll ms=2000] [spacing ms=12000]
#include "tests/bench/BenchKit.h"
#include "tests/bench/WireLateness.h"
#include "tests/sim/VdcpSim.h"
#include "tests/sim/VtrSim.h"

#include "drivers/model/CVideoDevMgr.h"
#include "drivers/tasks/CVideoRecTaskList.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int kVtrPort = 62; // COM
constexpr int kRecPort = 61; // board port
constexpr int32_t kInPoint = 1000;
constexpr int64_t kFirstMs = 12000; // the first start: time to open the devices and cue

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int preroll = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2000;
    const int64_t spacingMs = argc > 3 ? std::max(preroll + 6000, std::atoi(argv[3])) : 12000;

    kestsim::PtyPair vtrPty, recPty;
    vtrPty.Bind(plat::SerialPortKind::COM, kVtrPort);
    recPty.Bind(plat::SerialPortKind::SIO, kRecPort);
    kestsim::VtrSim vtr(vtrPty);
    kestsim::VdcpSim enc(recPty);
    enc.SetStopIdleAfter(0);

    const bench::MountedSettings settings(
        bench::Section("DevMgr", {{"VideoSrc", "{\"VTR1\"}"}, {"VideoRec", "{\"REC1\"}"}}) +
        bench::Section("VTR1", {{"class", "CVideoSrc_BetaCamX"},
                                {"Com", std::to_string(kVtrPort)},
                                {"PlayBeforeTime", std::to_string(preroll)}}) +
        bench::Section("REC1", {{"class", "CVideoRec_VDCP"},
                                {"Com", std::to_string(kRecPort)},
                                {"Encoder", "3"},
                                {"Duplex", "0"}}));
    std::vector<int64_t> records;
    std::vector<double> offsets, bareLate;
    int64_t firstDueNs = 0;
    {
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        devMgr.GetVideoDev("VTR1", 1, nullptr);
        devMgr.GetVideoDev("REC1", 1, nullptr);
        CVideoRecTaskList list;

        // Framework time and monotonic time side by side, to put the starts on the wire's clock.
        const int64_t origin = bench::FrameworkNow();
        firstDueNs = bench::SteadyNs() + kFirstMs * 1000000;
        bench::BareTimer timer(firstDueNs + spacingMs * 1000000 / 2, spacingMs * 1000000, count);
        for (int i = 0; i < count; ++i) {
            vtr.ClearCommands();
            enc.ClearCommands();
            CString id;
            id.Format("B%d", i);
            CVideoRecTask task;
            task.m_strTaskID = id;
            task.m_strSrcDev = "VTR1";
            task.m_strRecDev = "REC1";
            task.m_nTaskType = RECTASK_TIME;
            task.m_strTapeID = "TAPE0001";
            task.m_strTapeType = "LVSRC_VTR";
            task.m_strClipID = id;
            task.m_nLength = 25;
            task.m_tsom = kInPoint;
            task.m_nStart = origin + (kFirstMs + i * spacingMs) * bench::kUnitsPerMs;
            if (!list.Submit(task)) {
                std::fprintf(stderr, "dub %d was refused\n", i);
                break;
            }
            // RECORD of an encoder and command group 1 (either command set).
            const bool recorded =
                enc.WaitForCount(0x10, 0x02, 1, static_cast<uint32_t>(kFirstMs + spacingMs)) ||
                enc.WaitForCount(0x90, 0x02, 1, 0);
            for (const auto &c : enc.Commands()) {
                if ((c.cmd1 & 0x7F) != 0x10 || c.cmd2 != 0x02) continue;
                records.push_back(c.at.time_since_epoch().count());
                const double at = vtr.TapeAt(c.tick);
                if (at >= 0) offsets.push_back(at - kInPoint);
                break;
            }
            list.RemoveTask(id);
            if (!recorded) std::fprintf(stderr, "dub %d never recorded\n", i);
        }
        bareLate = timer.Late();
        list.RemoveAll();
        devMgr.Finalization();
    }
    bench::DeleteDevice("VTR1");
    bench::DeleteDevice("REC1");

    const std::vector<double> late =
        bench::Lateness(records, firstDueNs, spacingMs * 1000000, count);
    bench::LatenessRows("record start at the wire",
                        std::to_string(late.size()) + "/" + std::to_string(count), late, bareLate);
    std::vector<double> offBy;
    for (const double offset : offsets) offBy.push_back(std::fabs(offset));
    std::vector<double> bareFrames;
    for (const double ms : bareLate) bareFrames.push_back(ms / 40);
    bench::Row("tape off its in-point at RECORD max, frames", bench::Percentile(offBy, 1.0),
               bench::Percentile(bareFrames, 1.0), "frames");
    return late.size() == static_cast<size_t>(count) ? 0 : 2;
}
