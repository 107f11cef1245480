// The distributed-system kernel of this process against crafted peers: datagrams built byte
// by byte and sent from a socket of the test, with the manual clock where time matters.
#include "tests/netmsg/NetMsgTestKit.h"

#include "KestLib20/CDSClient.h"
#include "KestLib20/CDSKernel.h"
#include "KestLib20/CDsInfoAccess.h"
#include "KestLib20/CDsNetMsg.h"
#include "KestLib20/CResAccess.h"
#include "KestLib20/CNetMsgServer.h"
#include "KestLib20/KestNamedPtr.h"
#include "platform/Sync.h"
#include "platform/TimeSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Made-up process identities, node then pid. The kernel learns of them only through the crafted
// datagrams that Send builds.
constexpr NETPID kFake{0x1234, 4242};
constexpr NETPID kOtherFake{0x5678, 99};

// Used to build the expected event texts and the resource paths of a process.
std::string Text(const NETPID &id)
{
    char text[20];
    return NETPID_ntos(id, text, sizeof text);
}

// What the kernel's callbacks receive, one line per call: the event text for the kernel's
// own events, else the arguments joined by "|".
class Recorder {
public:
    // The self pointer is the Recorder that SetUp registered with the kernel.
    static int32_t Callback(void *self, tagNetMsgHeader &header, const char **args)
    {
        return static_cast<Recorder *>(self)->Record(header, args);
    }

    int32_t Record(tagNetMsgHeader &, const char **args)
    {
        std::string line;
        // For the kernel's own events (second argument NETMSG_DS_CORE), only the event text is
        // kept. Otherwise the arguments are joined, so {"GA;GB","T","both"} becomes
        // "GA;GB|T|both". The argument list ends at a null pointer.
        if (args[0] && args[1] && std::string(args[1]) == NETMSG_DS_CORE) {
            line = args[2];
        } else {
            for (int i = 0; args[i]; ++i) line += (i ? "|" : "") + std::string(args[i]);
        }
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_lines.push_back(line);
        }
        // Notifying after the lock is released means a woken waiter does not block at once on the
        // mutex.
        m_arrived.notify_all();
        return 1;
    }

    // Waits (in real time, also under the manual clock) for a line holding `text`; the
    // lines before it go to `before`.
    bool WaitFor(const std::string &text, std::vector<std::string> *before = nullptr,
                 uint32_t ms = 3000)
    {
        // Uses the steady clock so the deadline passes in real time even while the test clock is
        // manual.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> lk(m_mutex);
        for (;;) {
            // m_next is a cursor kept across calls. Each line is examined once, so a later WaitFor
            // starts after the line that satisfied the previous one.
            while (m_next < m_lines.size()) {
                const std::string &line = m_lines[m_next++];
                if (line.find(text) != std::string::npos) return true;
                if (before) before->push_back(line);
            }
            // Returns false only at the deadline. A wake without a new line loops back to check
            // again.
            if (m_arrived.wait_until(lk, end) == std::cv_status::timeout) return false;
        }
    }

private:
    // Guards m_lines and m_next, which the kernel's receiving thread and the test thread both
    // touch.
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
    std::condition_variable m_arrived;
};

class DsKernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = FreeUdpPort();
        ASSERT_NE(0, port);
        // Passing &slot makes the kernel store itself there, which the next line checks. The
        // resource-tree test relies on this slot.
        kernel = std::make_unique<CDSKernel>(&slot, port);
        EXPECT_EQ(kernel.get(), slot);
        // The recorder is registered before the server starts, so no incoming message can get past
        // it.
        kernel->RegisterCallBack(&recorder, &Recorder::Callback);
        ASSERT_EQ(1, kernel->GetNetMsgServ()->Start());
    }
    // Destroys the kernel while the recorder and slot it points to are still alive.
    void TearDown() override { kernel.reset(); }

    // A command on channel 0 to everyone from `sender`.
    void Send(const NETPID &sender, int32_t command, int32_t a, int32_t b,
              const std::vector<std::string> &strings, int64_t lengthField = -1)
    {
        // A lengthField other than -1 is passed to Bytes in place of the true length, to build
        // lying datagrams.
        CraftedMessage m;
        m.fields[kCommand] = static_cast<uint32_t>(command);
        m.fields[kParam1] = static_cast<uint32_t>(a);
        m.fields[kParam2] = static_cast<uint32_t>(b);
        m.fields[kTargetNode] = 1;
        m.fields[kSenderNode] = sender.node;
        m.fields[kSenderPid] = sender.pid;
        m.strings = strings;
        ASSERT_TRUE(SendDatagram(port, m.Bytes(lengthField)));
    }
    // A command-48 message that every kernel accepts; its arrival shows that everything sent
    // before it was handled.
    void Mark(const std::string &text) { Send(kFake, DS_POST_NET_MSG, 0, 0, {"", "MARK", text}); }

    // Takes at most 16 entries. count goes in as the capacity and comes back as the number filled.
    std::vector<NETPID> Processes(int32_t mode)
    {
        NETPID list[16];
        int32_t count = 16;
        kernel->GetProcesses(mode, 0, list, &count);
        return std::vector<NETPID>(list, list + count);
    }
    static bool Holds(const std::vector<NETPID> &list, const NETPID &id)
    {
        return std::find(list.begin(), list.end(), id) != list.end();
    }
    std::string Env(int32_t mode, NETPID id, const char *key, int32_t *found = nullptr)
    {
        // Starts as "?" so that a GetEnv that writes nothing would show. The tests that expect ""
        // show that a miss clears the value.
        char value[128] = "?";
        const int32_t result = kernel->GetEnv(mode, id, key, value, sizeof value);
        if (found) *found = result;
        return value;
    }

    int32_t port = 0;
    IDSKernel *slot = nullptr;
    Recorder recorder;
    std::unique_ptr<CDSKernel> kernel;
    // This process's own identity, for checking what the kernel holds about itself.
    const NETPID self = GetCurrentNetProcessID();
};

TEST_F(DsKernelTest, EventsComeOnlyForRealChanges)
{
    // The second argument 1 lets the message create entries, so the new sender is added.
    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"P_NAME", "alpha"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kFake))));
    Send(kFake, DS_PUB_PID_INFO, 0, 0, {"P_NAME", "alpha"});
    // Neither the same value again nor one that differs only in case produces an event: the
    // comparison ignores case.
    Send(kFake, DS_PUB_PID_INFO, 0, 0, {"P_NAME", "ALPHA"});
    Mark("unchanged");
    std::vector<std::string> before;
    ASSERT_TRUE(recorder.WaitFor("unchanged", &before));
    // before.front() is evaluated only when the expectation fails, and then prints the first
    // unexpected line.
    EXPECT_TRUE(before.empty()) << before.front();

    Send(kFake, DS_PUB_PID_INFO, 0, 0, {"P_NAME", "beta"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_UPDATE", Text(kFake))));
    EXPECT_EQ("beta", Env(1, kFake, "P_NAME"));
    // The sender's address is recorded as its IP value.
    EXPECT_EQ("16777343", Env(1, kFake, "IP"));
    // GetIP returns the same number that the IP key holds as text.
    EXPECT_EQ(16777343u, kernel->GetIP(1, kFake.node));
}

TEST_F(DsKernelTest, UnknownKeysAreStoredOnlyWhenTheMessageMayCreateThem)
{
    // With the second argument 0, the new sender is still added, but its unknown key is not
    // stored.
    Send(kFake, DS_PUB_PID_INFO, 0, 0, {"MYKEY", "one"});
    Mark("first");
    std::vector<std::string> before;
    ASSERT_TRUE(recorder.WaitFor("first", &before));
    EXPECT_EQ(std::vector<std::string>{KernelEvent("PID_ADD", Text(kFake))}, before)
        << "the sender is new, the pair stores nothing";
    int32_t found = -1;
    EXPECT_EQ("", Env(1, kFake, "MYKEY", &found));
    EXPECT_EQ(0, found);

    // With 1 the unknown key is stored, and the pair with an empty key does not stop that.
    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"MYKEY", "two", "", "empty key"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_UPDATE", Text(kFake))));
    EXPECT_EQ("two", Env(1, kFake, "MYKEY", &found));
    EXPECT_EQ(1, found);
}

TEST_F(DsKernelTest, LyingDatagramsAreRefused)
{
    // The length field claims more than arrived: nothing of it is read.
    Send(kOtherFake, DS_PUB_PID_INFO, 1, 0, {"P_NAME", "liar"}, 200);
    // Neither lying datagram may cause an event. The honest one must be the first line recorded,
    // and kOtherFake never appears in the table.
    Send(kOtherFake, DS_PUB_PID_INFO, 1, 0, {"P_NAME", "liar"}, 39);
    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"P_NAME", "honest"});
    std::vector<std::string> before;
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kFake)), &before));
    EXPECT_TRUE(before.empty());
    EXPECT_FALSE(Holds(Processes(1), kOtherFake));
}

TEST_F(DsKernelTest, GroupFiltersNeedEveryGroupOfTheFilter)
{
    // "gb" is joined in lowercase, yet the filter "GA;GB" below is met, so group names compare
    // without case.
    kernel->EnterGrp("GA", 0);
    kernel->EnterGrp("gb", 0);
    kernel->EnterGrp("GC", 0);
    Send(kFake, DS_POST_NET_MSG, 0, 0, {"GA;GB", "T", "both"});
    Send(kFake, DS_POST_NET_MSG, 0, 0, {"GA;GD", "T", "missing"});
    Mark("end");
    std::vector<std::string> before;
    ASSERT_TRUE(recorder.WaitFor("end", &before));
    EXPECT_TRUE(std::count(before.begin(), before.end(), "GA;GB|T|both") == 1);
    EXPECT_TRUE(std::none_of(before.begin(), before.end(),
                             [](const std::string &l) { return l.find("missing") != l.npos; }));

    // First the filter, then the groups held. Every filter group must be present. A null or empty
    // filter is always met, and "AB" is one name, not A and B.
    EXPECT_TRUE(DsGroupFilterMet("A;B", "A;B;C"));
    EXPECT_FALSE(DsGroupFilterMet("A;B", "A"));
    EXPECT_TRUE(DsGroupFilterMet(nullptr, ""));
    EXPECT_TRUE(DsGroupFilterMet("", "A"));
    EXPECT_FALSE(DsGroupFilterMet("AB", "A;B"));
}

TEST_F(DsKernelTest, PublishedGroupsAndQuitReachTheOthers)
{
    EXPECT_EQ(1, kernel->EnterGrp("Kest", 0));
    // Joining a group already held, even with different case, returns 0.
    EXPECT_EQ(0, kernel->EnterGrp("KEST", 1)) << "already a member";
    EXPECT_EQ(1, kernel->EnterGrp("Player", 1));
    // Groups are published in the GROUP key, joined by ";" in the order they were entered.
    EXPECT_EQ("Kest;Player", Env(1, self, "GROUP"));
    EXPECT_TRUE(Holds(Processes(1), self));
    // A null name leaves every group, so leaving Kest afterwards finds nothing and returns 0.
    EXPECT_EQ(1, kernel->LeaveGrp(nullptr, 1));
    EXPECT_EQ(0, kernel->LeaveGrp("Kest", 1));

    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"GROUP", "Kest;Player"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kFake))));
    NETPID found[4];
    int32_t count = 4;
    // The filter "player" matches the published "Player" without case.
    EXPECT_EQ(1, kernel->FindByGrpFilter(1, "player", found, &count));
    EXPECT_EQ(kFake, found[0]);

    // A quit message removes the sender and raises PID_DEL.
    Send(kFake, DS_POST_QUIT_MSG, 0, 0, {});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_DEL", Text(kFake))));
    EXPECT_FALSE(Holds(Processes(1), kFake));
}

TEST_F(DsKernelTest, OwnValuesAnswerAtOnceAndDirectQuestionsAreAnswered)
{
    // While this object lives, time moves only when the test advances it.
    plat::ScopedTestClock clock;
    kernel->SetProgName("player");
    kernel->SetEnvAsInteger("KEST_PORT", 7001);
    // Mode 0 on this very process needs no heartbeat: no wait on the manual clock.
    EXPECT_EQ("player", Env(0, const_cast<NETPID &>(self), "P_NAME"));
    NETPID me = self;
    EXPECT_EQ(7001, kernel->GetKestPort(0, me));

    // A direct question (command 18) to this process is answered by its kernel.
    CDSClient client(kernel->GetNetMsgServ()->GetActivePtr());
    char value[32] = "?";
    std::atomic<int32_t> answered{-1};
    // The asker blocks on time that moves only when the test pumps it, so it runs on its own
    // thread while this one drives the clock until the answer is in.
    std::thread asker([&] { answered = client.GetPIDInfo(self, "P_NAME", value, sizeof value); });
    PumpClock([&] { return answered >= 0; }, 50, 4000);
    asker.join();
    EXPECT_EQ(1, answered);
    EXPECT_STREQ("player", value);
    CString none;
    // Starts at -2 so that any result from -1 upward ends the pump.
    std::atomic<int> asked{-2};
    std::thread second([&] { asked = client.AskPIDInfo(self, "P_VER", none); });
    PumpClock([&] { return asked > -2; }, 50, 4000);
    second.join();
    EXPECT_EQ(0, asked) << "an answer without a value";
}

TEST_F(DsKernelTest, ASilentProcessIsDroppedByTheNextHeartbeatAfterItsTimeout)
{
    plat::ScopedTestClock clock;
    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"P_NAME", "quiet"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kFake))));

    // After 7000 ms the silent sender is still listed, because a mode-1 query only reads the
    // table.
    plat::TestClock::Advance(7000);
    EXPECT_TRUE(Holds(Processes(1), kFake)) << "a table query does not purge";

    // The further 1001 ms put the sender past its timeout. The mode-0 query sends a heartbeat, and
    // the purge that follows drops it.
    plat::TestClock::Advance(1001);
    std::vector<NETPID> after;
    std::atomic<bool> done{false};
    std::thread query([&] {
        after = Processes(0);
        done = true;
    });
    PumpClock([&] { return done.load(); }, 50, 3000);
    query.join();
    EXPECT_FALSE(Holds(after, kFake));
    EXPECT_TRUE(Holds(after, self)) << "this process hears its own heartbeat answer";
    // An empty text matches any PID_UPDATE line.
    EXPECT_TRUE(recorder.WaitFor(KernelEvent("PID_UPDATE", "")));
}

TEST_F(DsKernelTest, AValueNobodyGivesRemovesTheProcessAsked)
{
    plat::ScopedTestClock clock;
    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"P_NAME", "mute"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kFake))));
    std::string value;
    int32_t found = -1;
    std::atomic<bool> done{false};
    std::thread query([&] {
        value = Env(0, kFake, "P_TITLE", &found);
        done = true;
    });
    // Heartbeat, four looks 100 ms apart, then a direct question of 4000 ms.
    const uint32_t waited = PumpClock([&] { return done.load(); }, 50, 8000);
    query.join();
    EXPECT_EQ(0, found);
    EXPECT_EQ("", value);
    EXPECT_GE(waited, 4000u);
    // A process that gives no answer to a direct question is removed from the table.
    EXPECT_FALSE(Holds(Processes(1), kFake));
}

TEST_F(DsKernelTest, HostNamesResolveToNodesOnlyWhileServing)
{
    // The lookup ignores case, and "LocalHost" resolves to this process's own node.
    EXPECT_EQ(static_cast<int32_t>(self.node), kernel->HostNameToNodeID(1, "LocalHost", nullptr));
    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"HOST_NAME", "studio"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kFake))));
    EXPECT_EQ(static_cast<int32_t>(kFake.node), kernel->HostNameToNodeID(1, "127.0.0.1", nullptr));
    kernel->GetNetMsgServ()->Stop();
    // Once the server has stopped, no name resolves and the result is 0.
    EXPECT_EQ(0, kernel->HostNameToNodeID(1, "localhost", nullptr));
}

TEST_F(DsKernelTest, AHostIsFoundByAddressAcrossAllNodesBeforeByName)
{
    // A numeric host resolves without a name server; its official name is the text itself,
    // so its short name is the text up to the first ".": "127" for 127.0.0.9, the whole text
    // for 127.0.0.10 written as one number. The first node is named "127" but has another
    // address; the second has the address 127.0.0.5 (published as the kernels write it).
    const std::string ip5 = std::to_string(127u | 5u << 24);
    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"HOST_NAME", "127", "IP", "1"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kFake))));
    Send(kOtherFake, DS_PUB_PID_INFO, 1, 0, {"HOST_NAME", "other", "IP", ip5});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kOtherFake))));
    ASSERT_EQ(ip5, Env(1, kOtherFake, "IP"));

    const struct {
        const char *host;
        NETPID node;
    } cases[] = {
        {"127.0.0.5", kOtherFake}, // by address, though the first node's name matches too
        {"127.0.0.9", kFake},      // no address matches: by name
        {"2130706442", NETPID{}},  // neither: 127.0.0.10, named by the number
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<int32_t>(c.node.node), kernel->HostNameToNodeID(1, c.host, nullptr))
            << c.host;
}

TEST_F(DsKernelTest, MainNodesAreRecordedAndAnswered)
{
    CDSClient client(kernel->GetNetMsgServ()->GetActivePtr());
    // An empty name is refused with 0.
    EXPECT_EQ(0, client.PubMainInfo("", self));
    ASSERT_EQ(1, client.PubMainInfo("Clock", self));
    NETPID main{};
    // Names compare without case. A name with no recorded node still returns 1 but gives zeros.
    EXPECT_EQ(1, client.GetMainInfo("clock", &main));
    EXPECT_EQ(self, main);
    EXPECT_EQ(1, client.GetMainInfo("Other", &main));
    EXPECT_EQ((NETPID{}), main) << "not this process's: zeros";
    int32_t values[4];
    int32_t count = 4;
    EXPECT_EQ(1, client.GetsMainApply("CLOCK", values, &count));
    // The first value returned for the recorded name must be -1.
    EXPECT_EQ(-1, values[0]);
}

TEST_F(DsKernelTest, RemovingACallbackWaitsForItsCallInProgress)
{
    struct Blocking {
        plat::Event entered;
        plat::Event release{true};
        IDSKernel *kernel = nullptr;
        int32_t id = 0;
        std::atomic<int> calls{0};
        static int32_t Call(void *self, tagNetMsgHeader &, const char **args)
        {
            auto *b = static_cast<Blocking *>(self);
            // Messages other than BLOCK are declined with 0, so calls counts BLOCK deliveries
            // only.
            if (std::string(args[1] ? args[1] : "") != "BLOCK") return 0;
            ++b->calls;
            b->entered.Set();
            b->release.Wait(plat::INFINITE);
            // Removing itself from inside its own call does not wait for itself.
            b->kernel->UnregisterCallBack(b->id);
            return 1;
        }
    } blocking;
    blocking.kernel = kernel.get();
    // Callback ids handed out here are above 100.
    blocking.id = kernel->RegisterCallBack(&blocking, &Blocking::Call);
    EXPECT_GT(blocking.id, 100);

    Send(kFake, DS_POST_NET_MSG, 0, 0, {"", "BLOCK"});
    // The kernel's thread is now held inside the callback.
    ASSERT_EQ(plat::WAIT_OBJECT_0, blocking.entered.Wait(3000));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        kernel->UnregisterCallBack(blocking.id);
        removed = true;
    });
    // The remover must still be blocked after 100 ms, because the call is still in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(removed.load());
    blocking.release.Set();
    remover.join();
    // This second BLOCK arrives after removal. The mark that follows shows it was handled, and
    // calls must still be 1.
    Send(kFake, DS_POST_NET_MSG, 0, 0, {"", "BLOCK"});
    Mark("after");
    ASSERT_TRUE(recorder.WaitFor("after"));
    EXPECT_EQ(1, blocking.calls.load());
}

TEST_F(DsKernelTest, NetMessageObjectsReceiveUntilTheyUnregister)
{
    class Listener : public CDsNetMsg {
    public:
        // The object registers itself when built and unregisters when destroyed.
        explicit Listener(IDSKernel *kernel) : CDsNetMsg(kernel) { Register(); }
        ~Listener() override { Unregister(); }
        int32_t OnRecvNetMsg(tagNetMsgHeader &header, const char **args) override
        {
            if (std::string(args[1] ? args[1] : "") == "LOG") {
                // The callback runs on the kernel's receiving thread, so texts and params are
                // guarded against the test thread.
                std::lock_guard<std::mutex> lk(mutex);
                texts.push_back(args[2] ? args[2] : "");
                // param1 carries the a argument of Send: 5 here, and 6 for the message sent after
                // unregistering.
                params.push_back(header.param1);
            }
            return 1;
        }
        std::mutex mutex;
        std::vector<std::string> texts;
        std::vector<int32_t> params;
    } listener(kernel.get());

    Send(kFake, DS_POST_NET_MSG, 5, 0, {"", "LOG", "first"});
    Mark("one");
    ASSERT_TRUE(recorder.WaitFor("one"));
    // An explicit Unregister returns 1, and after it the second LOG must not arrive.
    EXPECT_EQ(1, listener.Unregister());
    Send(kFake, DS_POST_NET_MSG, 6, 0, {"", "LOG", "second"});
    Mark("two");
    ASSERT_TRUE(recorder.WaitFor("two"));
    std::lock_guard<std::mutex> lk(listener.mutex);
    EXPECT_EQ(std::vector<std::string>{"first"}, listener.texts);
    EXPECT_EQ(std::vector<int32_t>{5}, listener.params);
}

TEST_F(DsKernelTest, TheNetBranchOfTheResourceTreeReadsAndWritesTheKernel)
{
    CDsInfoAccess provider;
    provider.Mount("/etc/net");
    // With no kernel set yet, every read under the mount gives the default.
    EXPECT_EQ("", CResString("/etc/net/#My/P_NAME").GetAsString("")) << "no kernel yet";
    provider.Set(&slot);

    kernel->SetProgName("player");
    // "#My" is matched without case and stands for this process.
    EXPECT_EQ("player", CResString("/etc/net/#my/P_NAME").GetAsString(""));
    CResString title("/etc/net/#My/P_TITLE");
    // Writing through the resource tree sets the kernel's own title, as GetProgTitle then
    // confirms.
    title = "Evening";
    char value[32];
    NETPID me = self;
    EXPECT_EQ(1, kernel->GetProgTitle(1, me, value, sizeof value));
    EXPECT_STREQ("Evening", value);
    CResString other(("/etc/net/" + Text(kFake) + "/P_TITLE").c_str());
    // Writes to another process's values are refused, so reading back gives the default.
    other = "refused";
    EXPECT_EQ("", other.GetAsString("")) << "only this process's values are set";

    Send(kFake, DS_PUB_PID_INFO, 1, 0, {"P_NAME", "remote"});
    ASSERT_TRUE(recorder.WaitFor(KernelEvent("PID_ADD", Text(kFake))));
    EXPECT_EQ("remote",
              CResString(("/etc/net/" + Text(kFake) + "/P_NAME").c_str()).GetAsString(""));
    // #Node has no P_NAME, so the default "none" comes back.
    EXPECT_EQ("none", CResString("/etc/net/#Node/P_NAME").GetAsString("none"));

    CStringArray names;
    CResAccess("/etc/net").EnumSub(names);
    std::vector<std::string> listed;
    for (int i = 0; i < names.GetSize(); ++i) listed.emplace_back(names[i].GetString());
    // The mount lists the three # branches and one entry per known process, this one and kFake.
    for (const std::string &name :
         {std::string("#My"), std::string("#Node"), std::string("#Grp"), Text(kFake), Text(self)})
        EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), name)) << name;
    names.RemoveAll();
    CResAccess("/etc/net/#Node").EnumSub(names);
    ASSERT_EQ(2, names.GetSize());
    // Nodes are listed with this process's node first, then kFake's, each matching part of the
    // text form of its NETPID.
    EXPECT_EQ(Text(self).substr(1, 8), std::string(names[0].GetString()));
    EXPECT_EQ(Text(kFake).substr(1, 8), std::string(names[1].GetString()));
}

TEST(DsKernelSlot, WithoutASlotTheKernelIsANamedPointer)
{
    void **named = nullptr;
    {
        // With no slot, the kernel publishes itself as the named pointer of its type with an empty
        // name.
        CDSKernel kernel(nullptr, FreeUdpPort());
        named = glGetNamedPtr(IDSKernel::kNamedPtrType, "");
        ASSERT_NE(nullptr, named);
        EXPECT_EQ(static_cast<IDSKernel *>(&kernel), *named);
    }
    // Destroying the kernel removes the named pointer again.
    EXPECT_EQ(nullptr, glGetNamedPtr(IDSKernel::kNamedPtrType, ""));
}

} // namespace
