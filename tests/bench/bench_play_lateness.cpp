// Play lateness at the wire: a VDCP play-out source on a pseudo-terminal, its schedule handed to
// a task manager as a control program does, the simulator taking in each PLAY frame with the
// time; lateness = arrival - (start - PlayBeforeTime). The limit, in the same run: a bare thread
// sleeping to absolute deadlines halfway between the starts and writing one byte to another
// pseudo-terminal read by the same kind of reader. With busy threads, they spin beside both
// from the first start to the last.
//
//     bench_play_lateness [starts=200] [spacing ms=2500] [busy threads=0]
#include "tests/bench/BenchKit.h"
#include "tests/bench/WireLateness.h"
#include "tests/sim/VdcpSim.h"

#include "drivers/model/CVideoDevMgr.h"
#include "drivers/tasks/CVideoBroTaskMgr1.h"

#include <cstdlib>

namespace {

constexpr int kPort = 61;
constexpr int64_t kPlayBeforeMs = 100;
constexpr int64_t kFirstMs = 4000; // the first start: time to check and cue the first clip

int32_t Ignore(void *, int32_t, int32_t, int32_t)
{
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int64_t spacingMs = argc > 2 ? std::max(200, std::atoi(argv[2])) : 2500;
    const int busy = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;

    kestsim::PtyPair pty;
    pty.Bind(plat::SerialPortKind::SIO, kPort);
    kestsim::VdcpSim sim(pty);
    sim.AddClip("CLIP1", 100000);

    const bench::MountedSettings settings(
        bench::Section("DevMgr", {{"VideoSrc", "{\"VDCP1\"}"}}) +
        bench::Section("VDCP1", {{"class", "CVideoSrcX_VDCP"},
                                 {"Com", std::to_string(kPort)},
                                 {"Decoder", "1"},
                                 {"ComTimeout", "300"},
                                 {"PlayBeforeTime", std::to_string(kPlayBeforeMs)},
                                 {"PrepareTime", "300"}}));
    std::vector<int64_t> plays;
    std::vector<double> bareLate;
    int64_t firstDueNs = 0;
    {
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        CVideoBroTaskMgr1 mgr;

        // Framework time and monotonic time side by side, to put the starts on the wire's clock.
        const int64_t origin = bench::FrameworkNow();
        const int64_t originNs = bench::SteadyNs();
        firstDueNs = originNs + (kFirstMs - kPlayBeforeMs) * 1000000;
        std::vector<tagVideoBroTask> tasks(static_cast<size_t>(count));
        std::vector<tagVideoBroTask *> list;
        for (int i = 0; i < count; ++i) {
            tagVideoBroTask &task = tasks[static_cast<size_t>(i)];
            task.TaskID = i + 1;
            task.Dev = "VDCP1";
            task.ID = "CLIP1";
            task.StartType = BROTASK_START_TIME;
            task.Start = origin + (kFirstMs + i * spacingMs) * bench::kUnitsPerMs;
            task.DUR = static_cast<int32_t>(spacingMs / 40);
            task.pfnCallBack = &Ignore;
            list.push_back(&task);
        }
        list.push_back(nullptr);
        if (!mgr->Submit(list.data(), 0)) {
            std::fprintf(stderr, "the schedule was refused\n");
            return 1;
        }

        // The bare timer, halfway between the starts.
        bench::BareTimer timer(firstDueNs + spacingMs * 1000000 / 2, spacingMs * 1000000, count);
        {
            const bench::BusyThreads busyThreads(busy);
            sim.WaitForCount(0x10, 0x01, static_cast<size_t>(count),
                             static_cast<uint32_t>(kFirstMs + (count + 5) * spacingMs));
            timer.Join();
        }
        bareLate = timer.Late();
        for (const auto &command : sim.Commands()) {
            if (std::getenv("BENCH_TRACE"))
                std::fprintf(stderr, "%.3f ms: %02X %02X\n",
                             bench::ToMs(command.at.time_since_epoch().count() - firstDueNs),
                             command.cmd1, command.cmd2);
        }
        for (const auto &command : sim.Commands())
            if ((command.cmd1 & 0x7F) == 0x10 && command.cmd2 == 0x01)
                plays.push_back(command.at.time_since_epoch().count());
        devMgr.Finalization();
    }
    bench::DeleteDevice("VDCP1");

    const std::vector<double> late = bench::Lateness(plays, firstDueNs, spacingMs * 1000000, count);
    bench::LatenessRows(bench::WithBusy("play lateness at the wire", busy),
                        std::to_string(late.size()) + "/" + std::to_string(count), late, bareLate);
    return late.size() == static_cast<size_t>(count) ? 0 : 2;
}
