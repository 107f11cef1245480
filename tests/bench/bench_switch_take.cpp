// Switcher take lateness at the wire: a Quartz router on a pseudo-terminal, timed cuts handed to
// the switcher task unit as a control program does, the text simulator taking in each take
// frame with the time; lateness = arrival - the take's time (a cut, the switcher's delay 0).
// Each take changes the route, so the router answers it at once. The limit, in the same run:
// the bare timer halfway between the takes.
//
//     bench_switch_take [takes=100] [spacing ms=1000]
#include "tests/bench/BenchKit.h"
#include "tests/bench/WireLateness.h"
#include "tests/sim/TextSwitchSim.h"

#include "drivers/model/CVideoDevMgr.h"
#include "drivers/model/tasks/CVideoSwitchTaskArray.h"
#include "drivers/tasks/CVideoSwitchTaskTMU.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kPort = 62;
constexpr int64_t kFirstMs = 4000; // the first take: time to open the router and preset

// The takes the unit reported done, and those it reported failed.
struct Outcomes {
    std::atomic<int> done{0};
    std::atomic<int> failed{0};

    static int32_t OnStatus(void *self, int32_t, int32_t status, int32_t)
    {
        auto *outcomes = static_cast<Outcomes *>(self);
        if (status == SWITCHTASK_ENDSWITCH) ++outcomes->done;
        if (status == SWITCHTASK_ERROR) ++outcomes->failed;
        return 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int64_t spacingMs = argc > 2 ? std::max(500, std::atoi(argv[2])) : 1000;
    const int busy = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;

    kestsim::PtyPair pty;
    pty.Bind(plat::SerialPortKind::COM, kPort);
    kestsim::TextSwitchSim sim(pty, kestsim::TextSwitchSim::Model::Quartz);

    const bench::MountedSettings settings(bench::Section("DevMgr", {{"VideoSwitch", "{\"QZ1\"}"}}) +
                                          bench::Section("QZ1", {{"class", "CVideoSwitch_Quartz"},
                                                                 {"Com", std::to_string(kPort)},
                                                                 {"Level", "V"},
                                                                 {"DelayTime", "0"}}));
    Outcomes outcomes;
    std::vector<int64_t> takes;
    std::vector<double> bareLate;
    int64_t firstDueNs = 0;
    {
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        CVideoSwitchTaskTMUPtr tmu;

        // Framework time and monotonic time side by side, to put the takes on the wire's clock.
        const int64_t origin = bench::FrameworkNow();
        firstDueNs = bench::SteadyNs() + kFirstMs * 1000000;
        CVideoSwitchTaskArrayPtr tasks;
        for (int i = 0; i < count; ++i) {
            tagVideoSwitchTask task;
            task.DevID = "QZ1";
            task.Time = origin + (kFirstMs + i * spacingMs) * bench::kUnitsPerMs;
            task.ChnID = 1;
            task.SrcID = 1 + i % 2; // a new route every take
            task.TransType = kSwitchTransCut;
            task.pUserData = &outcomes;
            task.pfnCallBack = &Outcomes::OnStatus;
            tasks->Add(task);
        }
        if (tmu->SubmitTaskList("bench", tasks.Get()) != count) {
            std::fprintf(stderr, "the takes were refused\n");
            return 1;
        }

        bench::BareTimer timer(firstDueNs + spacingMs * 1000000 / 2, spacingMs * 1000000, count);
        {
            const bench::BusyThreads busyThreads(busy);
            sim.WaitForRoutes(static_cast<size_t>(count),
                              static_cast<uint32_t>(kFirstMs + (count + 5) * spacingMs));
            timer.Join();
        }
        bareLate = timer.Late();
        for (const auto &at : sim.RouteTimes()) takes.push_back(at.time_since_epoch().count());
        // The last take's report follows its answer; a stopped unit tells nothing more.
        for (int waited = 0; outcomes.done + outcomes.failed < count && waited < 2000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tmu->Stop();
        devMgr.Finalization();
    }
    bench::DeleteDevice("QZ1");

    const std::vector<double> late = bench::Lateness(takes, firstDueNs, spacingMs * 1000000, count);
    const int failed = outcomes.failed.load();
    bench::LatenessRows(bench::WithBusy("switcher take at the wire", busy),
                        std::to_string(late.size()) + "/" + std::to_string(count) +
                            (failed ? ", " + std::to_string(failed) + " failed" : ""),
                        late, bareLate);
    const bool all = late.size() == static_cast<size_t>(count) && outcomes.done.load() == count;
    return all ? 0 : 2;
}
