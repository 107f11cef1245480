// The gpi program as a service manager runs it: started with its input at its end, it goes on
// watching its card (a trigger after the end is counted and logged), and SIGTERM ends it as
// "quit" does: exit code 0, its log written out.
#include "gpi/adsapi/DioSim.h"
#include "platform/Process.h"
#include "tests/kit/Spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far more than the program needs to start, or to close, on a loaded machine.
constexpr auto kBound = std::chrono::seconds(60);

// gpi with its settings in a directory of its own and its card in a file there, its input a
// pipe the test writes; killed when the test is done with it.
class Gpi {
public:
    Gpi(const fs::path &dir, const std::string &input)
    {
        plat::SetEnv("KEST_SYSTEM_DIR", dir.string().c_str());
        plat::SetEnv("KEST_DIO_CARD", (dir / "card").string().c_str());
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        m_pid = kit::SpawnWithOutput({plat::GetProgramDirectory() + "/gpi"}, m_out, in[0]);
        ::close(in[0]);
        // The input is at its end once written.
        EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(in[1]);
    }
    ~Gpi()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    Gpi(const Gpi &) = delete;
    Gpi &operator=(const Gpi &) = delete;

    // Whether the program printed `text`, within the bound (what it printed is kept).
    bool Printed(const std::string &text)
    {
        for (const auto until = Clock::now() + kBound; Clock::now() < until;) {
            if (m_printed.find(text) != std::string::npos) return true;
            if (!ReadSome()) return false;
        }
        return m_printed.find(text) != std::string::npos;
    }
    // Sends `signal` and waits for the end: its exit code, or -1 when it ended otherwise or
    // not within the bound.
    int Stop(int signal)
    {
        if (m_pid <= 0) return -1;
        ::kill(m_pid, signal);
        int status = 0;
        pid_t ended = 0;
        for (const auto until = Clock::now() + kBound; ended == 0 && Clock::now() < until;) {
            ended = ::waitpid(m_pid, &status, WNOHANG);
            if (ended == 0) ReadSome();
        }
        if (ended != m_pid) return -1;
        m_pid = -1;
        for (const auto until = Clock::now() + kBound; Clock::now() < until && ReadSome();) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string &Output() const { return m_printed; }

private:
    // Reads what has come, waiting 100 ms at most; false at the end of the output.
    bool ReadSome()
    {
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) return true;
        char buffer[512];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) return false;
        m_printed.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_printed;
};

class GpiService : public ::testing::Test {
protected:
    GpiService()
    {
        std::string pattern = ::testing::TempDir() + "kest_gpisvc_XXXXXX";
        if (::mkdtemp(pattern.data())) dir = pattern;
        // Every message to a log file of an absolute name, as an installed system has it.
        std::ofstream(dir / "gpi.CLSID", std::ios::binary)
            << "[Log]\r\nLogFile=All\r\nAll=<File=\"" << (dir / "gpi-log").string()
            << "\" TITLE=\"*\">\r\n";
        // The card in a file, its watched line high: a fall to low is a trigger.
        EXPECT_EQ(DioSim_Attach((dir / "card").string().c_str()), 1);
        DioSim_Reset(1);
        DioSim_SetInput(0, 0, 0, 1);
    }
    ~GpiService() override
    {
        DioSim_Attach(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The text of every log file written.
    std::string Logged() const
    {
        std::string text;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir, ec))
            if (entry.path().filename().string().rfind("gpi-log.", 0) == 0) {
                std::ifstream file(entry.path(), std::ios::binary);
                text += std::string(std::istreambuf_iterator<char>(file), {});
            }
        return text;
    }

    fs::path dir;
};

} // namespace

TEST_F(GpiService, AtTheEndOfItsInputItWatchesOnAndAStopSignalEndsItAsQuitDoes)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        DioSim_SetInput(0, 0, 0, 1);
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir, ec))
            if (entry.path().filename().string().rfind("gpi-log.", 0) == 0)
                fs::remove(entry.path(), ec);

        // Its receive thread started, then the input ends.
        Gpi gpi(dir, "click 1000\n");
        ASSERT_TRUE(gpi.Printed("gpi: end of input")) << gpi.Output();
        // Still watching: a fall of the line is a trigger.
        DioSim_SetInput(0, 0, 0, 0);
        ASSERT_TRUE(gpi.Printed(" Dev = GPI ")) << gpi.Output();

        EXPECT_EQ(gpi.Stop(signal), 0) << gpi.Output();
        EXPECT_NE(
            gpi.Output().find(signal == SIGTERM ? "gpi: SIGTERM, closing" : "gpi: SIGINT, closing"),
            std::string::npos)
            << gpi.Output();
        // The log was written out as the program closed: the trigger and its net message.
        const std::string logged = Logged();
        EXPECT_NE(logged.find("( LOG_DEV):  Dev = GPI "), std::string::npos) << logged;
        EXPECT_NE(logged.find("(  #SYNOP): <Interrupt=\"TRUE\" Chn=\"CHN1\" OP=\"100\">"),
                  std::string::npos)
            << logged;
    }
}
