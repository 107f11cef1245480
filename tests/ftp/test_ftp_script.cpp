// The FTP client against a scripted server: the log-on, reply sequences a real server will
// not produce (multi-line replies, short lines, stray text), a reply that never comes, a data
// connection that is never opened, and a control connection that drops while a command waits.
#include "drivers/sources/ftp/CFtpClient.h"
#include "tests/sim/FtpScriptServer.h"

#include "platform/Process.h"
#include "platform/TimeSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestsim::FtpScriptServer;
using Clock = std::chrono::steady_clock;

// The scripted server on the port, logged on to as "op" with the password "s3cr3t".
tagURL ScriptServer(uint16_t port)
{
    tagURL url;
    url.host = "127.0.0.1";
    url.port = port;
    url.user = "op";
    url.password = "s3cr3t";
    return url;
}

// Everything the three hooks saw, in order, as "recv:", "invalid:" and "send:" lines.
class HookLog {
public:
    void Attach(CFtpClient &client)
    {
        // The client calls back through these three member pointers, with this object as context.
        client.SetHooks(this, &HookLog::Recv, &HookLog::Invalid, &HookLog::Send);
    }
    std::vector<std::string> Lines()
    {
        // Callbacks can arrive on the client's own threads while the test reads, so both Add and
        // Lines take the lock. Lines hands back a copy, so Has can scan it unlocked.
        std::lock_guard<std::mutex> lk(m_lock);
        return m_lines;
    }
    bool Has(const std::string &line)
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    void Add(const char *kind, const CString &text)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Each entry is the kind prefix joined to the text, so a received "211 End" is stored as
        // "recv:211 End", the form Has looks for.
        m_lines.push_back(std::string(kind) + text.GetString());
    }
    void Recv(const CString &text) { Add("recv:", text); }
    void Invalid(const CString &text) { Add("invalid:", text); }
    void Send(const CString &text) { Add("send:", text); }

    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class FtpScriptTest : public ::testing::Test {
protected:
    FtpScriptTest()
    {
        // Only the address is set here; no connection is made until a test calls Login.
        client.SetUrl(ScriptServer(server.Port()));
        hooks.Attach(client);
    }
    // Close runs in the destructor body, before any member is destroyed, so the scripted server is
    // still up when the client quits.
    ~FtpScriptTest() override { client.Close(); }

    FtpScriptServer server;
    HookLog hooks;
    // Declared last, the client is destroyed first, while the hook log and server it refers to
    // still exist.
    CFtpClient client;
};

TEST_F(FtpScriptTest, LogOnSendsThePasswordOnlyWhenAskedAndNeverShowsIt)
{
    struct Case {
        const char *name;
        const char *user, *pass;
        int loggedOn;
        bool passSent;
    };
    // Each row gives the server's replies to USER and PASS, the expected Login result and whether
    // PASS goes out. For example, "password refused" answers 331 then 530, so PASS is sent and
    // Login gives 0.
    const Case cases[] = {
        {"no password needed", "230 in\r\n", "230 in\r\n", 1, false},
        {"password taken", "331 pw?\r\n", "230 in\r\n", 1, true},
        {"password refused", "331 pw?\r\n", "530 no\r\n", 0, true},
        {"any other answer still sends it", "500 what\r\n", "230 in\r\n", 1, true},
    };
    for (const Case &c : cases) {
        // A fresh server, client and log per row keep one row's commands and hook lines out of the
        // next.
        FtpScriptServer peer;
        peer.When("USER", c.user);
        peer.When("PASS", c.pass);
        CFtpClient ftp;
        HookLog log;
        log.Attach(ftp);
        ftp.SetUrl(ScriptServer(peer.Port()));
        EXPECT_EQ(ftp.Login(), c.loggedOn) << c.name;
        EXPECT_EQ(ftp.IsConnected(), c.loggedOn) << c.name;
        ftp.Close();
        const auto commands = peer.Commands();
        EXPECT_EQ(commands.front(), "USER op") << c.name;
        EXPECT_EQ(std::find(commands.begin(), commands.end(), "PASS s3cr3t") != commands.end(),
                  c.passSent)
            << c.name;
        // The server receives the real password, while the send hook shows it masked as "PASS
        // ****"; no hook line may contain it.
        EXPECT_EQ(log.Has("send:PASS ****"), c.passSent) << c.name;
        for (const std::string &line : log.Lines())
            EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << c.name << ": " << line;
        // The scripted server's default greeting arrives before USER, and the client hands it to
        // the invalid hook, not the receive hook.
        EXPECT_TRUE(log.Has("invalid:220 ready")) << c.name << ": the greeting is set aside";
    }
}

// Whether the call ends without the stopped test clock moving; when it does not, the clock is
// stepped until it does, so that the test ends.
bool EndsWithoutTime(std::future<int> &call)
{
    // A call that needs no clock time ends within ten real seconds. Otherwise the test clock is
    // stepped by 100 every 10 ms, at most 1000 times, so a stuck call cannot hang the test; false
    // is returned.
    if (call.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    for (int i = 0;
         i < 1000 && call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
        plat::TestClock::Advance(100);
    return false;
}

// The log-on goes on as soon as the greeting has been read, and the close does not wait once
// the reader has ended: on the stopped test clock neither waits at all. A server that does not
// greet holds the log-on up to the bound only.
TEST(FtpLogOn, WaitsForTheGreetingOnlyAndTheCloseNotAtAll)
{
    const struct {
        const char *name;
        const char *greeting;
        bool waitsBound;
    } cases[] = {
        {"greeted", "220 ready\r\n", false},
        {"multi-line greeting", "220-Welcome\r\n220 ready\r\n", false},
        {"silent", "", true},
    };
    for (const auto &c : cases) {
        FtpScriptServer server;
        server.Greeting(c.greeting);
        CFtpClient client;
        client.SetUrl(ScriptServer(server.Port()));
        // The stopped clock is installed after the URL and before the log-on, so every timed wait
        // in Login and Close sees only the time the test steps.
        plat::ScopedTestClock clock;
        std::future<int> login = std::async(std::launch::async, [&] { return client.Login(); });
        if (c.waitsBound) {
            // Once one thread waits on the test clock, the silent server's log-on must still be
            // pending after 50 ms. A single step of 100 must then let it end without further
            // stepping.
            ASSERT_TRUE(plat::TestClock::WaitForTimedWaiters(1)) << c.name;
            EXPECT_EQ(login.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
                << c.name << ": waits for the greeting";
            plat::TestClock::Advance(100);
        }
        EXPECT_TRUE(EndsWithoutTime(login)) << c.name;
        // Even with no greeting, the log-on succeeds once the bound has passed, and USER is still
        // the first command.
        EXPECT_EQ(login.get(), 1) << c.name;
        EXPECT_EQ(server.Commands().front(), "USER op") << c.name;
        // Close also runs on its own thread, so a wait on the stopped clock shows as a failed
        // check rather than a hung test.
        std::future<int> close = std::async(std::launch::async, [&] { return client.Close(); });
        EXPECT_TRUE(EndsWithoutTime(close)) << c.name;
        EXPECT_EQ(close.get(), 1) << c.name;
        EXPECT_TRUE(server.WaitForCommand("QUIT", 5000)) << c.name;
    }
}

TEST_F(FtpScriptTest, ExactReplySequencesReachTheCommandWhole)
{
    ASSERT_EQ(client.Login(), 1);
    struct Case {
        const char *name;
        const char *command;
        std::string reply;
        int code;
        const char *text;
    };
    // For "multi-line", the "211-" prefix is dropped from the first line, the plain middle line is
    // kept, and "211 End" is kept whole, giving "Statusof the server211 End". A bare LF ends a
    // line as CRLF does, so "split at odd places" yields "ab200 c". Short lines and stray text
    // before the final line add nothing.
    const Case cases[] = {
        {"multi-line", "STAT", "211-Status\r\nof the server\r\n211 End\r\n", 211,
         "Statusof the server211 End"},
        {"short lines between", "SYST", "ok\r\n\r\n215 UNIX\r\n", 215, "215 UNIX"},
        {"stray text first", "HELP", "just words\r\n214 help\r\n", 214, "214 help"},
        {"split at odd places", "SITE", "200-a\r\n200-b\n200 c\r\n", 200, "ab200 c"},
    };
    for (const Case &c : cases) {
        server.When(c.command, c.reply);
        CString text;
        EXPECT_EQ(client.SendCommand(c.command, &text, 0, true), c.code) << c.name;
        EXPECT_EQ(std::string(text), c.text) << c.name;
        // The reply code is also left as the platform's last error.
        EXPECT_EQ(plat::GetLastError(), static_cast<uint32_t>(c.code)) << c.name;
    }
    // At two characters, "ok" reaches no hook, while stray text such as "just words" goes to the
    // invalid hook.
    EXPECT_FALSE(hooks.Has("recv:ok")) << "lines under four characters reach no hook";
    EXPECT_TRUE(hooks.Has("invalid:just words"));
    EXPECT_TRUE(hooks.Has("recv:211 End"));
    EXPECT_TRUE(hooks.Has("send:STAT"));
}

TEST_F(FtpScriptTest, UnreadRepliesAreThrownAwayByTheNextCommand)
{
    ASSERT_EQ(client.Login(), 1);
    // NOOP is answered twice, and Noop takes the first. The loop waits until the second has been
    // received, so it sits unread when CWD goes out. It is then passed to the invalid hook rather
    // than taken as CWD's answer.
    server.When("NOOP", "200 first\r\n200 second\r\n");
    EXPECT_EQ(client.Noop(), 1);
    for (int i = 0; i < 5000 && !hooks.Has("recv:200 second"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.When("CWD", "250 changed\r\n");
    EXPECT_EQ(client.Cwd("clips"), 1);
    EXPECT_TRUE(hooks.Has("invalid:200 second"));
}

TEST_F(FtpScriptTest, AReplyThatNeverComesFailsTheCommandAndKeepsTheConnection)
{
    ASSERT_EQ(client.Login(), 1);
    // The short time-out makes the unanswered NOOP fail quickly. With no reply there is no code,
    // so the last error is 0; the connection stays up and the lock is released, as the second NOOP
    // shows.
    client.SetDefaultTimeOut(300);
    server.When("NOOP", "");
    EXPECT_EQ(client.Noop(), 0);
    EXPECT_EQ(plat::GetLastError(), 0u);
    EXPECT_EQ(client.IsConnected(), 1);
    EXPECT_EQ(client.IsBusy(), 0) << "the command lock was given back";
    server.When("NOOP", "200 ok\r\n");
    EXPECT_EQ(client.Noop(), 1);
}

TEST_F(FtpScriptTest, ADroppedConnectionAnswersTheWaitingCommandAtOnce)
{
    ASSERT_EQ(client.Login(), 1);
    // The server closes the control connection on NOOP. The waiting command gets 600 well before
    // the time-out, and the client counts itself disconnected until Login opens a second
    // connection.
    server.DropOn("NOOP");
    const auto start = Clock::now();
    EXPECT_EQ(client.SendCommand("NOOP", nullptr, 0, true), 600);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000))
        << "the lost connection answers before the 10 s time-out";
    EXPECT_EQ(client.IsConnected(), 0);
    EXPECT_EQ(client.Noop(), 0);
    // The owner logs on again.
    EXPECT_EQ(client.Login(), 1);
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(FtpScriptTest, AListingWhoseDataConnectionNeverOpensIsBounded)
{
    ASSERT_EQ(client.Login(), 1);
    client.SetDefaultTimeOut(500);
    server.When("TYPE", "200 ok\r\n");
    server.When("REST", "350 ok\r\n");
    server.When("PORT", "200 ok\r\n");
    // LIST is answered with 150, but no data connection is ever opened, so the client must give up
    // after its time-out and abort the listing.
    server.When("LIST", "150 here it comes\r\n");
    server.When("NOOP", "200 ok\r\n");
    // The listing's own end comes late, behind the abort's answer.
    server.When("\xFF\xF4\xF2"
                "ABOR",
                "226 listing sent\r\n225 nothing to abort\r\n");
    CStringArray lines;
    const auto start = Clock::now();
    EXPECT_EQ(client.List(nullptr, lines, false), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(8000));
    EXPECT_EQ(client.IsBusy(), 0);
    // The abort's two replies, the late 226 and then 225, must both be drained, because the
    // following CWD has to get its own 250.
    EXPECT_TRUE(server.WaitForCommand("\xFF\xF4\xF2"
                                      "ABOR",
                                      100))
        << "the listing was aborted";
    EXPECT_EQ(client.IsConnected(), 1);
    server.When("CWD", "250 changed\r\n");
    CString reply;
    EXPECT_EQ(client.SendCommand("CWD x", &reply, 0, true), 250) << "no late reply answers it";
    // The PORT offer names the control connection's own address.
    const auto commands = server.Commands();
    const auto port = std::find_if(commands.begin(), commands.end(),
                                   [](const std::string &c) { return c.rfind("PORT ", 0) == 0; });
    ASSERT_NE(port, commands.end());
    // The offer starts with the four address bytes joined by commas, so the loopback control
    // connection gives "PORT 127,0,0,1," followed by the port.
    EXPECT_EQ(port->rfind("PORT 127,0,0,1,", 0), 0u) << *port;
    server.When("NOOP", "200 ok\r\n");
    EXPECT_EQ(client.Noop(), 1) << "the lock came back on the failed path";
}

TEST_F(FtpScriptTest, PwdAndFailedStepsOfACompositeLeaveTheLockFree)
{
    ASSERT_EQ(client.Login(), 1);
    struct Case {
        const char *reply;
        int ok;
        const char *dir;
    };
    // The directory is the text between the first quote and the next one, or the rest of the line
    // when no closing quote comes, as "/open ended" shows. A 550 gives 0 and leaves the string
    // empty.
    const Case cases[] = {
        {"257 \"/clips/news\" is current\r\n", 1, "/clips/news"},
        {"257 \"/open ended\r\n", 1, "/open ended"},
        {"550 no\r\n", 0, ""},
    };
    for (const Case &c : cases) {
        server.When("PWD", c.reply);
        CString dir;
        EXPECT_EQ(client.Pwd(dir), c.ok) << c.reply;
        EXPECT_EQ(std::string(dir), c.dir) << c.reply;
    }
    server.When("RNFR", "550 no such file\r\n");
    EXPECT_EQ(client.Rename("a", "b"), 0);
    // Rename stops at the refused RNFR, so no RNTO follows.
    EXPECT_EQ(server.WaitForCommand("RNTO", 100), false) << "RNTO only after RNFR's 350";
    server.When("CWD", "550 no\r\n");
    server.When("DELE", "550 denied\r\n");
    // With CWD and DELE both refused, DeleteTree gives 0 and still releases the command lock.
    EXPECT_EQ(client.DeleteTree("clip"), 0) << "a refused delete is a failed delete";
    EXPECT_EQ(client.IsBusy(), 0);
}

TEST_F(FtpScriptTest, EveryReplyOfTheSuccessClassIsASuccess)
{
    ASSERT_EQ(client.Login(), 1);
    struct Case {
        const char *verb, *reply;
        // A captureless lambda converts to this plain function pointer, so each row carries its
        // own call.
        int (*run)(CFtpClient &);
        int ok;
    };
    // Most verbs take any 2xx reply as success and 350 as failure. RNFR and REST need 350 and fail
    // on a 2xx, USER gives 0 on 230, and PASS accepts 202.
    const Case cases[] = {
        {"CDUP", "250 Directory successfully changed.\r\n", [](CFtpClient &c) { return c.Cdup(); },
         1},
        {"CDUP", "200 ok\r\n", [](CFtpClient &c) { return c.Cdup(); }, 1},
        {"CDUP", "550 no\r\n", [](CFtpClient &c) { return c.Cdup(); }, 0},
        {"CWD", "200 ok\r\n", [](CFtpClient &c) { return c.Cwd("x"); }, 1},
        {"CWD", "350 more?\r\n", [](CFtpClient &c) { return c.Cwd("x"); }, 0},
        {"PASS", "202 not needed here\r\n", [](CFtpClient &c) { return c.Pass("p"); }, 1},
        {"MKD", "250 made\r\n", [](CFtpClient &c) { return c.Mkd("x"); }, 1},
        {"RMD", "200 removed\r\n", [](CFtpClient &c) { return c.Rmd("x"); }, 1},
        {"DELE", "200 deleted\r\n", [](CFtpClient &c) { return c.Dele("x"); }, 1},
        {"DELE", "450 busy\r\n", [](CFtpClient &c) { return c.Dele("x"); }, 0},
        {"RNTO", "200 renamed\r\n", [](CFtpClient &c) { return c.Rnto("x"); }, 1},
        {"NOOP", "250 fine\r\n", [](CFtpClient &c) { return c.Noop(); }, 1},
        {"RNFR", "250 done already?\r\n", [](CFtpClient &c) { return c.Rnfr("x"); }, 0},
        {"REST", "350 restarting\r\n", [](CFtpClient &c) { return c.Rest(0); }, 1},
        {"USER", "230 in\r\n", [](CFtpClient &c) { return c.User("u"); }, 0},
    };
    for (const Case &c : cases) {
        server.When(c.verb, c.reply);
        EXPECT_EQ(c.run(client), c.ok) << c.verb << " " << c.reply;
        // The busy flag is checked after every row, success or failure, so each path must give the
        // lock back.
        EXPECT_EQ(client.IsBusy(), 0);
    }
}

} // namespace
