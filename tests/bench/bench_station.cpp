// A station in one process: N VDCP play-out sources on their simulators and N line sources,
// each with a task manager of its own and an item every second; two Quartz routers on the
// switcher task unit and two DSK50D keyers on the key task unit, a take or a key every second
// on each; 64 devices in the device manager's check list; the clip copy manager moving clips
// between two local FTP servers the whole time; and log traffic at 10 000 messages a second
// to a pattern unit. Beside them, at one instant each second, a cut on two more Quartz routers
// (DelayTime 0 and 80 ms) and a key on two ShiHui caption generators. The simulators note when
// each PLAY, take and key frame arrives; lateness = arrival - its due time (a take's due time
// less its router's DelayTime). Each timed device has its own instant within the second (the
// four of one instant share theirs), and the bare timer (the limit, in the same run) one more.
// Also the process's CPU over the timed span (the busy threads left out; the simulators and
// FTP servers' in-process readers counted).
//
//     bench_station [sources=8] [seconds=60] [busy threads=0]
#include "tests/bench/BenchKit.h"
#include "tests/bench/WireLateness.h"
#include "tests/ftp/FtpPeerKit.h"
#include "tests/sim/KeyerSim.h"
#include "tests/sim/TextSwitchSim.h"
#include "tests/sim/VdcpSim.h"

#include "Kest20/KestLog.h"
#include "drivers/model/CVideoDevMgr.h"
#include "drivers/model/tasks/CVideoSwitchTaskArray.h"
#include "drivers/tasks/CVideoBroTaskMgr1.h"
#include "drivers/tasks/CVideoClipCopyTaskMgr.h"
#include "drivers/tasks/CVideoKeyTaskTMU.h"
#include "drivers/tasks/CVideoSwitchTaskTMU.h"
#include "platform/Process.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr int kFirstVdcpPort = 31;    // board ports 31..
constexpr int kFirstSwitchPort = 71;  // COM ports 71, 72 for the routers, 73, 74 the keyers,
                                      // 75, 76 the routers of one instant
constexpr int kFirstCaptionPort = 41; // board ports 41, 42 for the caption generators
constexpr int kInstantDelayMs = 80;   // the second router of one instant: two frames ahead
constexpr int kCheckedDevices = 64;
constexpr int64_t kPlayBeforeMs = 40; // a frame: with 500 ms after each play and a cue confirmed
                                      // 400 ms after it is sent, a play a second keeps pace
constexpr int64_t kFirstMs = 8000;    // the first due time: time to open, preset and cue
constexpr int64_t kSpacingMs = 1000;
constexpr int kLogsPerMs = 10;
constexpr size_t kClipBytes = 2 << 20;
constexpr int64_t kCopySpacingNs = 500000000;

int32_t Ignore(void *, int32_t, int32_t, int32_t)
{
    return 0;
}

std::atomic<int64_t> g_logged{0};

int CountLogged(void *, const char *, const char *, const char *)
{
    g_logged.store(g_logged.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return 1;
}

std::string Name(const char *kind, int i)
{
    return kind + std::to_string(i + 1);
}

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// The settings of the station: its devices, the check list and the filler devices in it.
std::string Settings(int sources, const ftptest::FtpServer &from, const ftptest::FtpServer &to,
                     std::vector<std::string> &ids)
{
    std::string sections;
    std::vector<std::string> srcs, checked;
    for (int i = 0; i < sources; ++i) {
        srcs.push_back(Name("VDCP", i));
        sections += bench::Section(srcs.back(), {{"class", "CVideoSrcX_VDCP"},
                                                 {"Com", std::to_string(kFirstVdcpPort + i)},
                                                 {"Decoder", "1"},
                                                 {"ComTimeout", "300"},
                                                 {"PlayBeforeTime", std::to_string(kPlayBeforeMs)},
                                                 // cued early enough in the second to play on time
                                                 {"PrepareTime", "200"}});
        srcs.push_back(Name("LINE", i));
        sections += bench::Section(srcs.back(), {{"class", "CVideoSrcX_Line"}});
    }
    std::vector<std::string> switches, auxes;
    for (int i = 0; i < 2; ++i) {
        switches.push_back(Name("QZ", i));
        sections += bench::Section(switches.back(), {{"class", "CVideoSwitch_Quartz"},
                                                     {"Com", std::to_string(kFirstSwitchPort + i)},
                                                     {"Level", "V"},
                                                     {"DelayTime", "0"}});
        auxes.push_back(Name("KEY", i));
        sections += bench::Section(auxes.back(), {{"class", "CVideoAux_DSK50D"},
                                                  {"DeviceTypeId", "LVAUX_KEYER"},
                                                  {"COM", std::to_string(kFirstSwitchPort + 2 + i)},
                                                  {"KeyArray", "4,6"},
                                                  {"Title", "2"},
                                                  {"nRetryTime", "1"}});
    }
    // The devices of one instant.
    for (int i = 0; i < 2; ++i) {
        switches.push_back(Name("QZ", 2 + i));
        sections += bench::Section(switches.back(),
                                   {{"class", "CVideoSwitch_Quartz"},
                                    {"Com", std::to_string(kFirstSwitchPort + 4 + i)},
                                    {"Level", "V"},
                                    {"DelayTime", std::to_string(i ? kInstantDelayMs : 0)}});
        auxes.push_back(Name("CG", i));
        sections += bench::Section(auxes.back(), {{"class", "CVideoAux_ShiHui"},
                                                  {"DeviceTypeId", "LVAUX_KEYER"},
                                                  {"COM", std::to_string(kFirstCaptionPort + i)},
                                                  {"Title", "4"}});
    }
    std::vector<std::string> stores{"FTPA", "FTPB"};
    sections += bench::Section("FTPA", {{"class", "CVideoStore_FtpDir"},
                                        {"Server", Quoted(from.Url())},
                                        {"Port", std::to_string(from.Port())},
                                        {"BitRate", "8000"}});
    sections += bench::Section("FTPB", {{"class", "CVideoStore_FtpDir"},
                                        {"Server", Quoted(to.Url())},
                                        {"Port", std::to_string(to.Port())},
                                        {"BitRate", "8000"}});
    checked = srcs;
    checked.insert(checked.end(), switches.begin(), switches.end());
    checked.insert(checked.end(), auxes.begin(), auxes.end());
    // Filler devices up to the check list's size, on the simulated transport.
    std::vector<std::string> recs;
    for (int i = 0; checked.size() < kCheckedDevices; ++i) {
        recs.push_back(Name("REC", i));
        sections += bench::Section(recs.back(), {{"class", "CVideoRecA"}});
        checked.push_back(recs.back());
    }
    ids = srcs;
    for (const std::vector<std::string> *more : {&switches, &auxes, &stores, &recs})
        ids.insert(ids.end(), more->begin(), more->end());
    return bench::Section("DevMgr", {{"VideoSrc", bench::IdList(srcs)},
                                     {"VideoSwitch", bench::IdList(switches)},
                                     {"VideoAux", bench::IdList(auxes)},
                                     {"VideoStore", bench::IdList(stores)},
                                     {"VideoRec", bench::IdList(recs)},
                                     {"CheckDevList", bench::IdList(checked)}}) +
           sections;
}

// Log traffic at kLogsPerMs messages a millisecond until destroyed.
class LogTraffic {
public:
    LogTraffic()
        : m_thread([this] {
              int64_t at = bench::SteadyNs();
              while (!m_stop.load()) {
                  at += 1000000;
                  bench::SleepUntilNs(at);
                  for (int i = 0; i < kLogsPerMs; ++i)
                      glReportLog("LOG_STATION", "<DEV=\"VDCP1\" ID=\"0\" MSG=\"status ok\">", "");
                  m_posted += kLogsPerMs;
              }
          })
    {
    }
    ~LogTraffic()
    {
        m_stop = true;
        m_thread.join();
    }
    int64_t Posted() const { return m_posted.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_posted{0};
    std::thread m_thread;
};

// Clip copies from store FTPA to FTPB, one after another and at most one every
// kCopySpacingNs, until destroyed. The copies and the failed attempts are counted as the
// manager reports them: a failed attempt is tried again, and the job read back shows its
// failure only for the moment before that.
class CopyTraffic : public CVideoClipCopyTaskReceiver {
public:
    explicit CopyTraffic(int clips)
        : m_thread([this, clips] {
              CVideoClipCopyTaskMgr mgr;
              int64_t next = bench::SteadyNs();
              for (int i = 0; i < clips && !m_stop.load(); ++i) {
                  bench::SleepUntilNs(next);
                  next += kCopySpacingNs;
                  tagVideoClipCopyTask task;
                  task.strSrcStore = "FTPA";
                  task.strDestStore = "FTPB";
                  task.strClipID.Format("C%04d", i);
                  task.nQueueTime = bench::FrameworkNow();
                  task.SetCallBack(this, &CopyTraffic::OnStatus);
                  if (!mgr.AddCopyTask(task)) break;
                  // Until the job has left the manager (copied, or given up). The copy under
                  // way ends before the manager shuts down (within 10 s of the stop): one cut
                  // short would be ended as failed after the row was counted.
                  for (int64_t until = 0; until == 0 || bench::SteadyNs() < until;) {
                      if (until == 0 && m_stop.load()) until = bench::SteadyNs() + 10000000000;
                      tagVideoClipCopyTask now;
                      if (!mgr.GetTaskAt(task.nTaskID, now)) break;
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  }
              }
              mgr.ShutDown();
          })
    {
    }
    ~CopyTraffic()
    {
        m_stop = true;
        m_thread.join();
    }
    int Copied() const { return m_copied.load(); }
    int Failed() const { return m_failed.load(); }

private:
    int32_t OnStatus(int32_t, int32_t status, int32_t)
    {
        if (status == CLIPCOPY_COPIED) ++m_copied;
        if (status == CLIPCOPY_FAILED) ++m_failed;
        return 0;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_copied{0};
    std::atomic<int> m_failed{0};
    std::thread m_thread;
};

template <class Time> std::vector<int64_t> Ns(const std::vector<Time> &times)
{
    std::vector<int64_t> ns;
    for (const Time &at : times) ns.push_back(at.time_since_epoch().count());
    return ns;
}

// Adds the lateness of one device's arrivals; with BENCH_TRACE set, tells them on stderr.
void Append(std::vector<double> &all, const std::vector<double> &more, const std::string &device)
{
    all.insert(all.end(), more.begin(), more.end());
    if (!std::getenv("BENCH_TRACE")) return;
    std::fprintf(stderr, "%s:", device.c_str());
    for (const double late : more) std::fprintf(stderr, " %.3f", late);
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char **argv)
{
    const int sources = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 8) : 8;
    const int count = argc > 2 ? std::max(5, std::atoi(argv[2])) : 60;
    const int busy = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    const int64_t spacingNs = kSpacingMs * 1000000;
    // The rows alone: the system's debugger output (a line for every clip copied) goes nowhere.
    plat::SetDebugOutputSink([](const char *) {});

    // The devices at the wire, each with its simulator.
    std::vector<std::unique_ptr<kestsim::PtyPair>> ptys;
    auto pty = [&](plat::SerialPortKind kind, int port) -> kestsim::PtyPair & {
        ptys.push_back(std::make_unique<kestsim::PtyPair>());
        ptys.back()->Bind(kind, port);
        return *ptys.back();
    };
    std::vector<std::unique_ptr<kestsim::VdcpSim>> vdcps;
    for (int i = 0; i < sources; ++i) {
        vdcps.push_back(
            std::make_unique<kestsim::VdcpSim>(pty(plat::SerialPortKind::SIO, kFirstVdcpPort + i)));
        vdcps.back()->AddClip("CLIP1", 100000);
    }
    // Routers QZ1 to QZ4 and keyers KEY1, KEY2, CG1, CG2.
    std::vector<std::unique_ptr<kestsim::TextSwitchSim>> routers;
    std::vector<std::unique_ptr<kestsim::KeyerSim>> keyers;
    for (int i = 0; i < 4; ++i)
        routers.push_back(std::make_unique<kestsim::TextSwitchSim>(
            pty(plat::SerialPortKind::COM, kFirstSwitchPort + (i < 2 ? i : i + 2)),
            kestsim::TextSwitchSim::Model::Quartz));
    for (int i = 0; i < 4; ++i)
        keyers.push_back(i < 2 ? std::make_unique<kestsim::KeyerSim>(
                                     pty(plat::SerialPortKind::COM, kFirstSwitchPort + 2 + i),
                                     kestsim::KeyerSim::Model::Dsk50d)
                               : std::make_unique<kestsim::KeyerSim>(
                                     pty(plat::SerialPortKind::SIO, kFirstCaptionPort + i - 2),
                                     kestsim::KeyerSim::Model::ShiHui));

    // Two FTP servers, the first holding the clips to copy.
    ftptest::TempTree fromTree, toTree;
    const int clips = 2 * count + 20; // more than the run copies
    char clip[16];
    for (int i = 0; i < clips; ++i) {
        std::snprintf(clip, sizeof clip, "C%04d", i);
        fromTree.File(std::string(clip) + "/a", kClipBytes); // a directory clip
    }
    ftptest::FtpServer from(ftptest::Flavor::kPyftpdlib, fromTree.Root());
    ftptest::FtpServer to(ftptest::Flavor::kPyftpdlib, toTree.Root());
    if (!from.Port() || !to.Port()) {
        std::fprintf(stderr, "the FTP servers did not start\n");
        return 1;
    }

    std::vector<std::string> ids;
    const bench::MountedSettings settings(Settings(sources, from, to, ids));
    const int logUnit =
        glRegisterLogProcessUnit("LOG_STATION", &CountLogged, &g_logged, LOG_MODE_PATTERN);

    // Each timed device its instant within the second: the VDCP sources, the routers, the
    // keyers, the bare timer, then the devices of one instant; in whole milliseconds.
    const int slots = sources + 6;
    const int instantSlot = sources + 5;
    auto offsetNs = [&](int slot) { return kSpacingMs * slot / slots * 1000000; };

    std::vector<double> plays, takes, keys, instant, bareLate;
    double cpuPercent = 0;
    int copies = 0, copyFailures = 0, takesDone = 0, instantDone = 0;
    int64_t logged = 0, posted = 0;
    {
        CVideoDevMgr devMgr;
        devMgr.Initlization("/etc/tvx/DevMgr");
        // Framework time and monotonic time side by side, the origin on a whole millisecond
        // as the key unit keeps its times.
        const int64_t now = bench::FrameworkNow();
        const int64_t origin = now - now % bench::kUnitsPerMs;
        const int64_t firstDueNs =
            bench::SteadyNs() - now % bench::kUnitsPerMs * 100 + kFirstMs * 1000000;
        auto frameworkAt = [&](int slot, int i) {
            return origin + (kFirstMs + i * kSpacingMs) * bench::kUnitsPerMs + offsetNs(slot) / 100;
        };

        // A task manager per source, an item a second on each.
        std::vector<std::unique_ptr<CVideoBroTaskMgr1>> managers;
        std::vector<std::vector<tagVideoBroTask>> schedules(static_cast<size_t>(2 * sources));
        for (int s = 0; s < 2 * sources; ++s) {
            const bool vdcp = s % 2 == 0;
            std::vector<tagVideoBroTask> &tasks = schedules[static_cast<size_t>(s)];
            tasks.resize(static_cast<size_t>(count));
            std::vector<tagVideoBroTask *> list;
            for (int i = 0; i < count; ++i) {
                tagVideoBroTask &task = tasks[static_cast<size_t>(i)];
                task.TaskID = i + 1;
                task.Dev = vdcp ? Name("VDCP", s / 2).c_str() : Name("LINE", s / 2).c_str();
                task.ID = "CLIP1";
                task.StartType = BROTASK_START_TIME;
                task.Start = vdcp ? frameworkAt(s / 2, i) + kPlayBeforeMs * bench::kUnitsPerMs
                                  : frameworkAt(0, i);
                task.DUR = static_cast<int32_t>(kSpacingMs / 40);
                task.pfnCallBack = &Ignore;
                list.push_back(&task);
            }
            list.push_back(nullptr);
            managers.push_back(std::make_unique<CVideoBroTaskMgr1>());
            if (!(*managers.back())->Submit(list.data(), 0)) {
                std::fprintf(stderr, "a schedule was refused\n");
                return 1;
            }
        }

        // Takes on all routers, a new route each time. The routers of one instant have a unit
        // of their own: the presets of four routers' takes a second would keep one unit's
        // worker busy most of the second.
        std::atomic<int> done{0}, doneAtOnce{0};
        CVideoSwitchTaskTMUPtr switchUnit, instantUnit;
        CVideoSwitchTaskArrayPtr cuts, cutsAtOnce;
        for (int r = 0; r < 4; ++r)
            for (int i = 0; i < count; ++i) {
                tagVideoSwitchTask task;
                task.DevID = Name("QZ", r).c_str();
                task.Time = frameworkAt(r < 2 ? sources + r : instantSlot, i);
                task.ChnID = 1;
                task.SrcID = 1 + i % 2;
                task.TransType = kSwitchTransCut;
                task.pUserData = r < 2 ? &done : &doneAtOnce;
                task.pfnCallBack = [](void *self, int32_t, int32_t status, int32_t) -> int32_t {
                    if (status == SWITCHTASK_ENDSWITCH) ++*static_cast<std::atomic<int> *>(self);
                    return 0;
                };
                (r < 2 ? cuts : cutsAtOnce)->Add(task);
            }
        if (switchUnit->SubmitTaskList("station", cuts.Get()) != 2 * count ||
            instantUnit->SubmitTaskList("station", cutsAtOnce.Get()) != 2 * count) {
            std::fprintf(stderr, "the takes were refused\n");
            return 1;
        }

        // Keys on all keyers, on and off in turn; the caption generators' at one instant.
        CVideoKeyTaskTMU keyUnit;
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < count; ++i) {
                tagVideoKeyTask task;
                task.TaskID = k * count + i + 1;
                task.DevID = k < 2 ? Name("KEY", k).c_str() : Name("CG", k - 2).c_str();
                task.StartTime = frameworkAt(k < 2 ? sources + 2 + k : instantSlot, i);
                task.functype = KEYTASK_FUNC_TITLE;
                task.Source = "AUTO";
                task.nKey = 1;
                task.nop = i % 2 ? 0 : 1;
                if (keyUnit->AddTask(task) != 1) {
                    std::fprintf(stderr, "a key was refused\n");
                    return 1;
                }
            }

        bench::BareTimer timer(firstDueNs + offsetNs(sources + 4), spacingNs, count);
        {
            const LogTraffic log;
            const CopyTraffic copy(clips);
            bench::BusyThreads busyThreads(busy);
            bench::SleepUntilNs(firstDueNs - spacingNs / 2);
            const int64_t cpu = bench::ProcessCpuNs() - busyThreads.CpuNs();
            const int64_t start = bench::SteadyNs();
            const int64_t postedBefore = log.Posted();
            const int64_t loggedBefore = g_logged.load();
            const int copiedBefore = copy.Copied();
            const int failedBefore = copy.Failed();
            bench::SleepUntilNs(firstDueNs + count * spacingNs);
            const int64_t span = bench::SteadyNs() - start;
            cpuPercent = 100.0 *
                         static_cast<double>(bench::ProcessCpuNs() - busyThreads.CpuNs() - cpu) /
                         static_cast<double>(span);
            posted = (log.Posted() - postedBefore) * 1000000000 / span;
            logged = (g_logged.load() - loggedBefore) * 1000000000 / span;
            copies = copy.Copied() - copiedBefore;
            copyFailures = copy.Failed() - failedBefore;
            timer.Join();
        }
        bareLate = timer.Late();
        // The last frames are on their way; a second at most.
        bench::SleepUntilNs(bench::SteadyNs() + spacingNs);
        for (int i = 0; i < sources; ++i) {
            std::vector<int64_t> at;
            for (const auto &command : vdcps[static_cast<size_t>(i)]->Commands())
                if ((command.cmd1 & 0x7F) == 0x10 && command.cmd2 == 0x01)
                    at.push_back(command.at.time_since_epoch().count());
            Append(plays, bench::Lateness(at, firstDueNs + offsetNs(i), spacingNs, count),
                   Name("VDCP", i));
        }
        for (int r = 0; r < 2; ++r) {
            Append(takes,
                   bench::Lateness(Ns(routers[static_cast<size_t>(r)]->RouteTimes()),
                                   firstDueNs + offsetNs(sources + r), spacingNs, count),
                   Name("QZ", r));
            Append(keys,
                   bench::Lateness(Ns(keyers[static_cast<size_t>(r)]->CommandTimes()),
                                   firstDueNs + offsetNs(sources + 2 + r), spacingNs, count),
                   Name("KEY", r));
            // One instant: each take against its own moment, its router's DelayTime ahead.
            const int64_t aheadNs = r ? kInstantDelayMs / 40 * 40 * 1000000 : 0;
            Append(instant,
                   bench::Lateness(Ns(routers[static_cast<size_t>(2 + r)]->RouteTimes()),
                                   firstDueNs + offsetNs(instantSlot) - aheadNs, spacingNs, count),
                   Name("QZ", 2 + r));
            Append(instant,
                   bench::Lateness(Ns(keyers[static_cast<size_t>(2 + r)]->CommandTimes()),
                                   firstDueNs + offsetNs(instantSlot), spacingNs, count),
                   Name("CG", r));
        }
        takesDone = done.load();
        instantDone = doneAtOnce.load();
        switchUnit->Stop();
        instantUnit->Stop();
        managers.clear();
        devMgr.Finalization();
    }
    glUnregisterLogProcessUnit(logUnit);
    for (const std::string &id : ids) bench::DeleteDevice(id.c_str());

    const std::string station = "station, " + std::to_string(sources) + " sources";
    const std::string figure = bench::WithBusy(station, busy);
    auto seen = [&](const std::vector<double> &late, int devices) {
        return std::to_string(late.size()) + "/" + std::to_string(devices * count);
    };
    bench::LatenessRows(figure + ": play", seen(plays, sources), plays, bareLate);
    bench::LatenessRows(figure + ": take",
                        seen(takes, 2) + ", " + std::to_string(takesDone) + " done", takes,
                        bareLate);
    bench::LatenessRows(figure + ": key", seen(keys, 2), keys, bareLate);
    bench::LatenessRows(figure + ": one instant",
                        seen(instant, 4) + ", " + std::to_string(instantDone) + " done", instant,
                        bareLate);
    bench::Row(figure + ": CPU, % of a core", cpuPercent, 0, "%", 1);
    bench::Row("  clips of 2 MB copied meanwhile (" + std::to_string(copyFailures) + " failed)",
               copies, 0, "", 0);
    bench::Row("  log messages a second to a pattern unit (posted)", static_cast<double>(logged),
               static_cast<double>(posted), "", 0);
    const bool all = plays.size() == static_cast<size_t>(sources * count) &&
                     takes.size() == static_cast<size_t>(2 * count) &&
                     keys.size() == static_cast<size_t>(2 * count) &&
                     instant.size() == static_cast<size_t>(4 * count);
    return all ? 0 : 2;
}
