// The gpi program as a service manager runs it. Run as its installed unit says (its command
// line, no input, the service manager's environment and working directory), it watches its
// card from the start, with the port, level and mode its settings choose, and announces each
// trigger to the station; a card it cannot open ends it, failed, its log written. Started with
// its input at its end, it goes on as it was, and SIGTERM, SIGINT or SIGHUP ends it as "quit"
// does: exit code 0, its log written out.
#include "gpi/adsapi/DioSim.h"
#include "platform/Process.h"
#include "tests/kit/Spawn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far more than the program needs to start, or to close, on a loaded machine.
constexpr auto kBound = std::chrono::seconds(60);
constexpr const char *kTrigger = " Dev = GPI ";
constexpr const char *kSynop = "<Interrupt=\"TRUE\" Chn=\"CHN1\" OP=\"100\">";

// How often `text` stands in `in`.
size_t Occurrences(const std::string &in, const std::string &text)
{
    size_t count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++count;
    return count;
}

// A pipe whose reader holds `text` and then its end.
int InputOf(const std::string &text)
{
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    EXPECT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(in[1]);
    return in[0];
}

// gpi started with `args` and `input` (taken over), in the test's environment and directory
// unless given others; killed when the test is done with it.
class Gpi {
public:
    Gpi(std::vector<std::string> args, int input, std::vector<std::string> *environment = nullptr,
        const char *directory = nullptr)
    {
        m_pid = kit::SpawnWithOutput(std::move(args), m_out, input, environment, directory);
        if (input >= 0) ::close(input);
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

    pid_t Pid() const { return m_pid; }
    // Whether the program printed `text` `times` times or more, within the bound (what it
    // printed is kept).
    bool Printed(const std::string &text, size_t times = 1)
    {
        for (const auto until = Clock::now() + kBound; Clock::now() < until;) {
            if (Occurrences(m_printed, text) >= times) return true;
            if (!ReadSome()) break;
        }
        return Occurrences(m_printed, text) >= times;
    }
    // Sends `signal` (0: none) and waits for the end: its exit code, or -1 when it ended otherwise
    // or not within the bound.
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

// The "#SYNOP" messages one process broadcasts to the station's port on this host, as another
// program of the station receives them (the port is shared, as every program listens on it).
class SynopListener {
public:
    SynopListener()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(7080);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        m_bBound = m_socket >= 0 &&
                   ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                   ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~SynopListener()
    {
        if (m_socket >= 0) ::close(m_socket);
    }
    SynopListener(const SynopListener &) = delete;
    SynopListener &operator=(const SynopListener &) = delete;

    bool Bound() const { return m_bBound; }
    // Whether `count` messages or more came from process `pid`, within the bound.
    bool Came(pid_t pid, size_t count)
    {
        for (const auto until = Clock::now() + kBound; Clock::now() < until && Of(pid) < count;)
            Receive();
        return Of(pid) >= count;
    }
    size_t Of(pid_t pid) const
    {
        size_t count = 0;
        for (pid_t sender : m_senders) count += sender == pid ? 1 : 0;
        return count;
    }

private:
    // One datagram, waiting 100 ms at most: its head (ten 32-bit little-endian words, the
    // sender's process id last), then its strings: the group, the type and the text.
    void Receive()
    {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) return;
        char buffer[2048];
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer - 1, 0);
        if (n < 40) return;
        buffer[n] = '\0';
        std::vector<std::string> strings;
        for (ssize_t at = 40; at < n; at += static_cast<ssize_t>(strings.back().size()) + 1)
            strings.emplace_back(buffer + at);
        if (strings.size() < 3 || strings[0] != "Kest" || strings[1] != "#SYNOP" ||
            strings[2] != kSynop)
            return;
        uint32_t sender = 0;
        for (int i = 3; i >= 0; --i) sender = sender << 8 | static_cast<uint8_t>(buffer[36 + i]);
        m_senders.push_back(static_cast<pid_t>(sender));
    }

    int m_socket = -1;
    bool m_bBound = false;
    std::vector<pid_t> m_senders;
};

class GpiService : public ::testing::Test {
protected:
    GpiService()
    {
        std::string pattern = ::testing::TempDir() + "kest_gpisvc_XXXXXX";
        if (::mkdtemp(pattern.data())) dir = pattern;
        // The card in a file, shared with the program.
        EXPECT_EQ(DioSim_Attach((dir / "card").string().c_str()), 1);
        DioSim_Reset(1);
    }
    ~GpiService() override
    {
        DioSim_Attach(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The settings file in the system directory: every message to a log file of an absolute
    // name, as an installed system has it, and `more`.
    void WriteSettings(const std::string &more = "")
    {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir, ec))
            if (entry.path().filename().string().rfind("gpi-log.", 0) == 0)
                fs::remove(entry.path(), ec);
        std::ofstream(dir / "gpi.CLSID", std::ios::binary)
            << "[Log]\r\nLogFile=All\r\nAll=<File=\"" << (dir / "gpi-log").string()
            << "\" TITLE=\"*\">\r\n"
            << more;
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

    // Sets an input line, then waits until the card's lines have been read twice more, so that
    // a program polling them has read the new level (false when no read came within the bound).
    static bool SetSeen(uint16_t port, uint16_t bit, int level)
    {
        DioSim_SetInput(0, port, bit, level);
        const uint32_t seen = DioSim_InputReads(0) + 2;
        for (const auto until = Clock::now() + kBound; Clock::now() < until;) {
            if (static_cast<int32_t>(DioSim_InputReads(0) - seen) >= 0) return true;
            ::usleep(1000);
        }
        return false;
    }

    fs::path dir;
};

// gpi's installed unit file, as this tree's install writes it, read as the service manager
// reads it: its command line, its standard input and its [Service] keys. The test runs it
// only as far as it reproduces every key, so a key added to the unit fails it until the test
// runs gpi as that key says.
struct Unit {
    std::vector<std::string> command;
    std::string input;
    std::string logs;
    std::vector<std::string> unknown;

    static Unit Read(const std::string &path)
    {
        Unit unit;
        std::ifstream file(path);
        std::string section;
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || line[0] == '#') continue;
            if (line[0] == '[') {
                section = line;
                continue;
            }
            const size_t equals = line.find('=');
            const std::string key = line.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
            if (section != "[Service]") continue;
            if (key == "ExecStart")
                unit.command = Words(value);
            else if (key == "StandardInput")
                unit.input = value;
            else if (key == "LogsDirectory")
                unit.logs = value;
            else if (key != "Restart" && key != "RestartSec") // they act once it has ended
                unit.unknown.push_back(line);
        }
        return unit;
    }

    // A command line's words, split at blanks outside double quotes.
    static std::vector<std::string> Words(const std::string &line)
    {
        std::vector<std::string> words;
        std::string word;
        bool quoted = false, open = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
                open = true;
            } else if (c == ' ' && !quoted) {
                if (open) words.push_back(word);
                word.clear();
                open = false;
            } else {
                word += c;
                open = true;
            }
        }
        if (open) words.push_back(word);
        return words;
    }
};

} // namespace

TEST_F(GpiService, TheInstalledUnitWatchesItsCardFromTheStartAndAnnouncesEachTrigger)
{
    const Unit unit = Unit::Read(KEST_GPI_UNIT);
    ASSERT_FALSE(unit.command.empty()) << "no ExecStart in " << KEST_GPI_UNIT;
    EXPECT_TRUE(unit.unknown.empty())
        << "the test does not run gpi as these say: " << ::testing::PrintToString(unit.unknown);
    ASSERT_EQ(unit.input, "null");
    SynopListener listener;
    ASSERT_TRUE(listener.Bound()) << "UDP port 7080: " << std::strerror(errno);

    struct Case {
        const char *name;
        const char *settings; // beside the log's
        uint16_t port;        // the watched one: line 0 of it
        int trigger;          // the level a change to which is a trigger
        int rest;             // where the line rests when the program starts
        size_t atStart;       // triggers counted as it starts
        uint16_t cards;       // installed
    };
    const Case cases[] = {
        // The level read before the first is taken as high: a line resting low is a fall.
        {"no section [GPI]: port 0, a fall; the line resting low counts once", "", 0, 0, 0, 1, 1},
        {"port 3 and a rise chosen; the line resting high is no rise",
         "[GPI]\r\nPort=3\r\nTriggerHigh=1\r\n", 3, 1, 1, 0, 1},
        // It closes as "quit" does, failed, for the service manager to start it again.
        {"no card to open", "", 0, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.settings);
        DioSim_Reset(c.cards);
        DioSim_SetInput(0, c.port, 0, c.rest);

        // The service manager's environment: its PATH, the directory LogsDirectory= names;
        // beside it, the system directory and the card are the test's, and the broadcasts
        // stay on this host. The sanitizers' options of the test run go on.
        std::vector<std::string> environment = {
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin",
            "LOGS_DIRECTORY=" + (dir / unit.logs).string(),
            "KEST_SYSTEM_DIR=" + dir.string(),
            "KEST_DIO_CARD=" + (dir / "card").string(),
            "KEST_BROADCAST=127.255.255.255",
        };
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char *value = std::getenv(name))
                environment.push_back(std::string(name) + "=" + value);
        Gpi gpi(unit.command, ::open("/dev/null", O_RDONLY | O_CLOEXEC), &environment, "/");
        ASSERT_GT(gpi.Pid(), 0);
        if (c.cards == 0) {
            EXPECT_EQ(gpi.Stop(0), 1) << gpi.Output(); // no signal: it ends by itself
            EXPECT_EQ(gpi.Output().find("watching"), std::string::npos) << gpi.Output();
            // The reason, on the device log as printed (and kept by the journal).
            EXPECT_EQ(Occurrences(gpi.Output(), "Dev=GPI Open failed"), 1u) << gpi.Output();
            continue;
        }

        // Watching from the start: the line is read without a command.
        ASSERT_TRUE(SetSeen(c.port, 0, c.rest)) << "the card is not read\n" << gpi.Output();
        ASSERT_TRUE(gpi.Printed("gpi: end of input; watching until")) << gpi.Output();
        size_t triggers = c.atStart;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(SetSeen(c.port, 0, 1 - c.trigger));
            // Neither the other lines of the port nor line 0 of another port are watched.
            for (const int level : {c.trigger, 1 - c.trigger}) {
                ASSERT_TRUE(SetSeen(c.port, 1, level));
                ASSERT_TRUE(SetSeen((c.port + 1) % 8, 0, level));
            }
            ASSERT_TRUE(SetSeen(c.port, 0, c.trigger));
            ++triggers;
        }
        EXPECT_TRUE(gpi.Printed(kTrigger, triggers)) << gpi.Output();
        EXPECT_TRUE(listener.Came(gpi.Pid(), triggers));
        const pid_t pid = gpi.Pid();
        EXPECT_EQ(gpi.Stop(SIGTERM), 0) << gpi.Output();
        EXPECT_EQ(Occurrences(gpi.Output(), kTrigger), triggers) << gpi.Output();
        EXPECT_EQ(listener.Of(pid), triggers);
        EXPECT_EQ(Occurrences(Logged(), std::string("( LOG_DEV): ") + kTrigger), triggers);
    }
}

TEST_F(GpiService, AtTheEndOfItsInputItGoesOnAndAStopSignalEndsItAsQuitDoes)
{
    struct Case {
        int signal;
        const char *name;
        const char *input;
        const char *printed; // after "gpi: end of input; "
    };
    const Case cases[] = {
        {SIGTERM, "SIGTERM", "click 1000\n", "watching until SIGTERM"},
        {SIGINT, "SIGINT", "click 1000\n", "watching until SIGTERM"},
        {SIGHUP, "SIGHUP", "click 1000\n", "watching until SIGTERM"},
        // Nothing started its receive thread: it says so.
        {SIGHUP, "SIGHUP", "", "its receive thread is not running, so no trigger is counted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after \"" + c.input + "\"");
        WriteSettings();
        // The watched line high: a fall to low is a trigger.
        DioSim_SetInput(0, 0, 0, 1);
        plat::SetEnv("KEST_SYSTEM_DIR", dir.string().c_str());
        plat::SetEnv("KEST_DIO_CARD", (dir / "card").string().c_str());

        Gpi gpi({plat::GetProgramDirectory() + "/gpi"}, InputOf(c.input));
        ASSERT_TRUE(gpi.Printed(std::string("gpi: end of input; ") + c.printed)) << gpi.Output();
        const bool receiving = *c.input != '\0';
        // Still watching: a fall of the line is a trigger.
        if (receiving) {
            DioSim_SetInput(0, 0, 0, 0);
            ASSERT_TRUE(gpi.Printed(kTrigger)) << gpi.Output();
        }

        EXPECT_EQ(gpi.Stop(c.signal), 0) << gpi.Output();
        EXPECT_NE(gpi.Output().find(std::string("gpi: ") + c.name + ", closing"), std::string::npos)
            << gpi.Output();
        // The log was written out as the program closed: the trigger and its net message.
        if (receiving) {
            const std::string logged = Logged();
            EXPECT_NE(logged.find(std::string("( LOG_DEV): ") + kTrigger), std::string::npos)
                << logged;
            EXPECT_NE(logged.find(std::string("(  #SYNOP): ") + kSynop), std::string::npos)
                << logged;
        }
    }
}
