/*
 * Test clients for the shell servers: Client and Terminal read a loopback socket with poll until a
 * needle appears or one deadline passes, and TelnetProgram runs the system telnet with pipes on
 * its standard streams. Client keeps bytes past the needle in m_pending for its next read.
 * Terminal feeds received bytes through Take, which answers the shell's option commands and
 * appends only text to m_screen. Terminal and TelnetProgram search from m_mark, so each WaitFor
 * finds text after the previous match. TelnetProgram::Ended reads the output until it closes
 * before reaping the process.
 */
#include "ShellTestKit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

// Passed to posix_spawnp so telnet gets the test's environment.
extern char **environ;

namespace shell_test {

std::string Client::ReadUntil(const std::string &needle, int timeoutMs)
{
    // The deadline is fixed once, and each poll waits only for the time left, so many small
    // receives cannot stretch the total wait.
    const int64_t end = loopback::NowMs() + timeoutMs;
    // The leftovers of the last call are searched first; when they already hold the needle,
    // nothing is received.
    std::string text = std::move(m_pending);
    m_pending.clear();
    for (;;) {
        const size_t at = text.find(needle);
        if (at != std::string::npos) {
            // With needle "> " and gathered "ab> cd", this returns "ab> " and keeps "cd" for the
            // next call.
            m_pending = text.substr(at + needle.size());
            text.resize(at + needle.size());
            return text;
        }
        const int64_t left = end - loopback::NowMs();
        pollfd p{m_fd.Get(), POLLIN, 0};
        // On timeout, poll failure or a closed connection, the text gathered so far is returned
        // without the needle.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return text;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

std::string Client::ReadToClose(int timeoutMs)
{
    std::string text = std::move(m_pending);
    m_pending.clear();
    return text + loopback::Receive(m_fd.Get(), 1 << 20, timeoutMs);
}

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253,
                  kDont = 254, kEcho = 1, kSga = 3;

} // namespace

bool Terminal::Type(const std::string &text)
{
    // Local echo happens only while the shell does not echo; a typed CR shows on the screen as CR
    // LF.
    if (!m_bShellEchoes)
        for (char c : text) m_screen += c == '\r' ? std::string("\r\n") : std::string(1, c);
    return loopback::SendAll(m_fd.Get(), text);
}

void Terminal::Answer(uint8_t command, uint8_t option)
{
    // A reply of 0 sends nothing: WONT ECHO is answered only when echo had been agreed, and DONT
    // or WONT of other options get no answer.
    uint8_t reply = 0;
    if (command == kWill && option == kEcho) {
        reply = m_bLetShellEcho ? kDo : kDont;
        m_bShellEchoes = m_bLetShellEcho;
    } else if (command == kWont && option == kEcho) {
        reply = m_bShellEchoes ? kDont : 0;
        m_bShellEchoes = false;
    } else if (command == kWill) {
        reply = option == kSga ? kDo : kDont;
    } else if (command == kDo) {
        reply = kWont;
    }
    if (!reply) return;
    const char bytes[] = {static_cast<char>(kIac), static_cast<char>(reply),
                          static_cast<char>(option)};
    loopback::SendAll(m_fd.Get(), std::string(bytes, sizeof bytes));
}

void Terminal::Take(const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        // Outside a command, every byte other than IAC is screen text.
        if (m_command.empty() && b != kIac) {
            m_screen += static_cast<char>(b);
            continue;
        }
        m_command += static_cast<char>(b);
        const auto at = [&](size_t k) { return static_cast<uint8_t>(m_command[k]); };
        if (m_command.size() < 2) continue;
        // A subnegotiation is gathered until it ends in IAC SE and is then dropped, so none of it
        // reaches the screen.
        if (at(1) == kSb) {
            // Through IAC SE.
            if (m_command.size() >= 4 && at(m_command.size() - 2) == kIac &&
                at(m_command.size() - 1) == kSe)
                m_command.clear();
            continue;
        }
        // WILL, WONT, DO and DONT (251 to 254) wait for their option byte; any other two-byte
        // command is dropped at once.
        if (at(1) >= kWill) {
            if (m_command.size() < 3) continue;
            Answer(at(1), at(2));
        }
        m_command.clear();
    }
}

bool Terminal::WaitFor(const std::string &needle, int timeoutMs)
{
    const int64_t end = loopback::NowMs() + timeoutMs;
    for (;;) {
        const size_t at = m_screen.find(needle, m_mark);
        if (at != std::string::npos) {
            m_mark = at + needle.size();
            return true;
        }
        const int64_t left = end - loopback::NowMs();
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        Take(buffer, static_cast<size_t>(n));
    }
}

bool TelnetProgram::Installed()
{
    return std::system("command -v telnet >/dev/null 2>&1") == 0;
}

TelnetProgram::TelnetProgram(uint16_t port)
{
    int in[2], out[2];
    // On failure the constructor returns with m_pid still -1, so the destructor kills nothing.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    m_in = loopback::Fd(in[1]);
    // The child's pipe ends close when the constructor returns; only telnet then holds the write
    // end of the output pipe, so end of file on m_out means it exited.
    loopback::Fd childIn(in[0]);
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    m_out = loopback::Fd(out[0]);
    loopback::Fd childOut(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, childOut.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, childOut.Get(), 2);
    std::string host = "127.0.0.1", service = std::to_string(port), name = "telnet";
    std::vector<char *> argv{name.data(), host.data(), service.data(), nullptr};
    if (posix_spawnp(&m_pid, "telnet", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

TelnetProgram::~TelnetProgram()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

bool TelnetProgram::Type(const std::string &text)
{
    return m_in.Get() >= 0 &&
           ::write(m_in.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool TelnetProgram::Read(int timeoutMs)
{
    if (m_bClosed || m_out.Get() < 0) return false;
    pollfd p{m_out.Get(), POLLIN, 0};
    // A timeout is not a close: true with nothing read; a read of 0 or an error marks the output
    // closed.
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(m_out.Get(), buffer, sizeof buffer);
    if (n <= 0) {
        m_bClosed = true;
        return false;
    }
    m_output.append(buffer, static_cast<size_t>(n));
    return true;
}

bool TelnetProgram::WaitFor(const std::string &needle, int timeoutMs)
{
    const int64_t end = loopback::NowMs() + timeoutMs;
    for (;;) {
        const size_t at = m_output.find(needle, m_mark);
        if (at != std::string::npos) {
            m_mark = at + needle.size();
            return true;
        }
        const int64_t left = end - loopback::NowMs();
        if (left <= 0 || !Read(static_cast<int>(left))) return false;
    }
}

bool TelnetProgram::Ended(int timeoutMs)
{
    const int64_t end = loopback::NowMs() + timeoutMs;
    // Drains the output until it closes or the wait runs out.
    for (int64_t left = timeoutMs; left > 0 && Read(static_cast<int>(left));)
        left = end - loopback::NowMs();
    if (!m_bClosed || m_pid <= 0) return false;
    // Its output closes as it exits.
    for (;;) {
        // Polls every millisecond within the same deadline; reaping sets m_pid to -1 so the
        // destructor sends no kill.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return true;
        }
        if (loopback::NowMs() >= end) return false;
        ::usleep(1000);
    }
}

} // namespace shell_test
