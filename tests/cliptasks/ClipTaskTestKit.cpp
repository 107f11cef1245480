/*
 * Implements the clip task test kit: stub stores, a tape source, a recorder and a router that
 * settings can name by class, plus one set of static copy knobs that all stub stores share. A far
 * copy records itself in CopyKnobs::copies and blocks on the released condition while its clip is
 * held; Release and Reset wake it. The fixture constructor makes the devices one at a time and
 * then resets the knobs. Its destructor drains them, releasing every held copy and waiting until
 * no copy is still inside a store. Calls collects callback statuses under a lock for later
 * filtering.
 */
#include "tests/cliptasks/ClipTaskTestKit.h"

#include <filesystem>
#include <stdexcept>

namespace cliptest {

IMPLEMENT_KEST_CLASS(CStubStore, CVideoStoreA)
IMPLEMENT_KEST_CLASS(CStubVtr, CVideoSrcA)
IMPLEMENT_KEST_CLASS(CStubRec, CVideoRecA)
IMPLEMENT_KEST_CLASS(CStubRouter, CVideoSwitchA)

void CopyKnobs::Reset()
{
    // Clears every knob under the lock. notify_all wakes copies waiting on a held clip, so they
    // see the now-empty set and go on.
    std::lock_guard<std::mutex> lk(lock);
    held.clear();
    failing.clear();
    throwing.clear();
    copies.clear();
    opens = 0;
    released.notify_all();
}

void CopyKnobs::Hold(const std::string &clip)
{
    std::lock_guard<std::mutex> lk(lock);
    held.insert(clip);
}

void CopyKnobs::Release(const std::string &clip)
{
    std::lock_guard<std::mutex> lk(lock);
    // Wakes every waiting copy, but each one re-checks only its own clip, so only copies of clips
    // no longer held return.
    held.erase(clip);
    released.notify_all();
}

void CopyKnobs::Drain()
{
    // Reset releases all held clips first. Otherwise a copy still waiting would keep inside above
    // zero, and Eventually could never hold.
    Reset();
    Eventually([] { return inside == 0; });
    // A copy thread given up by its manager goes on from the store to its end: let it get
    // there, so that it is not still running as the process ends.
    devtest::WaitQuiet(2000);
}

std::vector<std::string> CopyKnobs::Copies()
{
    std::lock_guard<std::mutex> lk(lock);
    return copies;
}

int CStubStore::DevFarCopy(const char *clip, const char *argument, const char *destStore,
                           tagCopyCallBack callback)
{
    // Scoped counter: inside rises on entry and falls on every exit, including the throw below,
    // which lets Drain wait for it to reach zero.
    const struct Inside {
        Inside() { ++CopyKnobs::inside; }
        ~Inside() { --CopyKnobs::inside; }
    } inside;
    callback.Report(0, 100);
    callback.Report(50, 100);
    // The call is logged under the lock before the wait, so a test can see it in Copies while the
    // copy is still held. wait drops the lock while blocked, letting Hold, Release and Reset run.
    std::unique_lock<std::mutex> lk(CopyKnobs::lock);
    CopyKnobs::copies.push_back(std::string(GetInstanceName()) + ":" + clip + "->" + destStore +
                                ":" + argument);
    CopyKnobs::released.wait(lk, [&] { return CopyKnobs::held.count(clip) == 0; });
    // Failing and throwing are checked only after release. A clip listed in both sets throws.
    if (CopyKnobs::throwing.count(clip)) throw std::runtime_error("store gone");
    return CopyKnobs::failing.count(clip) ? 0 : 1;
}

int CStubVtr::DevCheckCompatible(const char *, const char *tape)
{
    std::lock_guard<std::mutex> lk(lock);
    checkedTape = tape;
    return compatible;
}

int32_t CStubVtr::Read()
{
    const int32_t at = position;
    // Once stopped, each reading moves the position on by creep and wraps it past 1080000. For
    // example, 1079990 with a creep of 20 becomes 1080010 - 2160000 = -1079990. The caller gets
    // the value from before the step.
    if (stops > 0) position = at + creep > 1080000 ? at + creep - 2160000 : at + creep;
    return at;
}

int CStubVtr::DevCueEx(const char *clip, timecode_t, timecode_t, tagCallBack *)
{
    std::lock_guard<std::mutex> lk(lock);
    cuedTape = clip;
    return ++cues, 1;
}

bool AdvanceUntil(const std::function<bool()> &done, uint32_t stepMs, uint32_t maxMs)
{
    // The real-time limit is kPatientMs from the start, whatever maxMs is. When it is reached,
    // done is checked once more and that answer is returned.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatientMs);
    for (uint32_t advanced = 0; !done(); advanced += stepMs) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Once maxMs of steps have gone by, the clock stops moving, but the loop keeps polling
        // every millisecond until done or the real-time limit.
        if (advanced < maxMs) plat::TestClock::Advance(stepMs);
    }
    return true;
}

bool ThreadEnded(uint32_t tid)
{
    // Each live thread of the process has an entry under /proc/self/task named by its id, so this
    // check holds only on Linux.
    return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

void Calls::Add(std::string id, int32_t status, int32_t param)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_calls.push_back({std::move(id), status, param});
}

std::vector<Call> Calls::All()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_calls;
}

std::vector<int32_t> Calls::Statuses(int32_t except)
{
    std::vector<int32_t> statuses;
    // Filters a copy taken through All, so the lock is not held during the loop. The default of -1
    // keeps every status that is not -1.
    for (const Call &call : All())
        if (call.status != except) statuses.push_back(call.status);
    return statuses;
}

std::vector<int32_t> Calls::Params(int32_t status)
{
    std::vector<int32_t> params;
    for (const Call &call : All())
        if (call.status == status) params.push_back(call.param);
    return params;
}

size_t Calls::Size()
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_calls.size();
}

std::string Settings(const std::string &extra)
{
    using devtest::Section;
    return Section("DevMgr", {{"VideoStore", "{\"STA\",\"STB\",\"STC\",\"STD\",\"STX\"}"},
                              {"VideoSrc", "{\"VTR1\",\"VTR2\",\"LINE\"}"},
                              {"VideoRec", "{\"REC1\",\"REC2\"}"},
                              {"VideoSwitch", "{\"SW1\"}"}}) +
           Section("STA", {{"class", "CStubStore"}, {"nLocation", "1"}}) +
           Section("STB", {{"class", "CStubStore"}, {"nLocation", "2"}}) +
           Section("STC", {{"class", "CStubStore"}, {"nLocation", "3"}}) +
           Section("STD", {{"class", "CStubStore"}, {"nLocation", "4"}}) +
           Section("STX", {{"class", "CNoSuchStore"}}) +
           Section("VTR1", {{"class", "CStubVtr"}, {"Entry", "3"}}) +
           Section("VTR2", {{"class", "CStubVtr"}}) + Section("LINE", {{"class", "CStubVtr"}}) +
           Section("REC1", {{"class", "CStubRec"}, {"Entrys", "{\"7\",\"9\"}"}}) +
           Section("REC2", {{"class", "CStubRec"}, {"Entry", "5"}}) +
           Section("SW1", {{"class", "CStubRouter"}}) + extra;
}

ClipTaskTest::ClipTaskTest(const std::string &extra)
    : m_previousDebug(glSetDebugFlag(1)), m_settings(Settings(extra))
{
    m_devMgr.Initlization("/etc/tvx/DevMgr");
    // Made here, one after the other: a device being made is listed in the instance registry
    // before its constructor has ended, and a task thread looking up another device at that
    // moment would call into the half-made one.
    for (const char *id : {"STA", "STB", "STC", "VTR1", "VTR2", "LINE", "REC1", "REC2", "SW1"})
        EXPECT_NE(m_devMgr.GetVideoDev(id, 1, nullptr), nullptr) << id;
    // Reset sets opens back to 0, so any stub store opens during the making above do not count in
    // a test.
    CopyKnobs::Reset();
}

ClipTaskTest::~ClipTaskTest()
{
    // The destructor body runs before the members are destroyed, so held copies are released and
    // finished while the stores and the device manager still exist.
    CopyKnobs::Drain();
    glSetDebugFlag(m_previousDebug);
}

} // namespace cliptest
