/*
 * Implements the FTP test kit. TempTree makes a private directory under TMPDIR, writes, reads and
 * sizes files in it, and removes it on destruction. FtpServer runs the Python launcher script for
 * its flavor as a child process, takes the port the launcher prints, and stops it with SIGTERM,
 * then SIGKILL; Restart asks for the port found at construction. Commands parses the command log
 * the launcher writes (pyftpdlib lines as they stand, vsftpd protocol log lines by a marker), and
 * Count filters that by verb. The last helpers build clip copy jobs and tally the statuses a
 * receiver recorded.
 */
#include "tests/ftp/FtpPeerKit.h"

#include "platform/Gbk.h"
#include "tests/kit/Spawn.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace ftptest {

namespace fs = std::filesystem;

namespace {

// kStartMs bounds how long ReadPort waits for the port line; kStopMs bounds how long Kill waits
// after SIGTERM before it sends SIGKILL.
constexpr int kStartMs = 20000;
constexpr int kStopMs = 5000;
constexpr const char *kVsftpd = "/usr/sbin/vsftpd";
// Where scripts/setup.sh unpacks pure-ftpd: build-peers at the top of the source tree.
const std::string kPureFtpdDir = std::string(KEST_FTP_SCRIPT_DIR) + "/../../build-peers/pure-ftpd";
const std::string kPureFtpd = kPureFtpdDir + "/usr/sbin/pure-ftpd";
const std::string kPurePw = kPureFtpdDir + "/usr/bin/pure-pw";

std::string TempBase()
{
    const char *dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The trailing slash lets callers append a name
    // directly, so TMPDIR=/var/tmp gives "/var/tmp/".
    std::string base = dir && *dir ? dir : "/tmp";
    if (base.back() != '/') base += '/';
    return base;
}

// The "PORT <n>" line of the server's output, read with a bound.
uint16_t ReadPort(int fd)
{
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    // Polls in 100 ms slices so the overall deadline is rechecked even when the child prints
    // nothing. End of file or a read error returns 0 at once.
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[128];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return 0;
        text.append(buffer, static_cast<size_t>(n));
        // Only the first line counts, and it must begin with "PORT ". For example, "PORT 40123\n"
        // gives 40123, and any other first line gives 0.
        const size_t end = text.find('\n');
        if (end != std::string::npos) {
            if (text.rfind("PORT ", 0) != 0) return 0;
            return static_cast<uint16_t>(std::atoi(text.c_str() + 5));
        }
    }
    return 0;
}

} // namespace

const char *FlavorName(Flavor flavor)
{
    switch (flavor) {
    case Flavor::kVsftpd:
        return "vsftpd";
    case Flavor::kPureFtpd:
        return "pure-ftpd";
    // Any value other than the two named flavors is named pyftpdlib.
    default:
        return "pyftpdlib";
    }
}

std::string Unavailable(Flavor flavor)
{
    // pyftpdlib has no check here, so it is always reported as available. vsftpd needs only its
    // binary to be executable.
    if (flavor == Flavor::kVsftpd && ::access(kVsftpd, X_OK) != 0)
        return std::string(kVsftpd) + " is not installed (scripts/setup.sh installs it)";
    if (flavor != Flavor::kPureFtpd) return "";
    if (::access(kPureFtpd.c_str(), X_OK) != 0 || ::access(kPurePw.c_str(), X_OK) != 0)
        return "pure-ftpd is not unpacked in build-peers (scripts/setup.sh unpacks it)";
    if (::geteuid() != 0) return "pure-ftpd serves its users only when started as root";
    return "";
}

TempTree::TempTree()
{
    std::string pattern = TempBase() + "kest_ftp_XXXXXX";
    // If mkdtemp fails, m_root stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data())) m_root = pattern;
}

TempTree::~TempTree()
{
    std::error_code ec;
    if (!m_root.empty()) fs::remove_all(m_root, ec);
}

void TempTree::File(const std::string &relative, size_t size)
{
    std::string bytes(size, '\0');
    // Each letter depends on its offset. At i=1 the value is 7, giving 'h'. At i=13 it is
    // (91+1)%26=14, giving 'o'. So a copy that shifts or drops bytes does not compare equal.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    Text(relative, bytes);
}

void TempTree::Text(const std::string &relative, const std::string &text)
{
    const fs::path path = m_root / relative;
    fs::create_directories(path.parent_path());
    // trunc replaces any existing file, and binary mode writes the bytes unchanged.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void TempTree::Dir(const std::string &relative)
{
    fs::create_directories(m_root / relative);
}

bool TempTree::Exists(const std::string &relative) const
{
    return fs::exists(m_root / relative);
}

std::string TempTree::Read(const std::string &relative) const
{
    std::ifstream in(m_root / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int64_t TempTree::Size(const std::string &relative) const
{
    std::error_code ec;
    const auto size = fs::file_size(m_root / relative, ec);
    // The error_code overload does not throw, so a missing file gives -1.
    return ec ? -1 : static_cast<int64_t>(size);
}

bool InCi()
{
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

FtpServer::FtpServer(const fs::path &root, const std::vector<std::string> &options)
    : FtpServer(Flavor::kPyftpdlib, root, options)
{
}

FtpServer::FtpServer(Flavor flavor, const fs::path &root, const std::vector<std::string> &options)
    : m_flavor(flavor), m_root(root), m_options(options)
{
    // For an unavailable flavor the constructor returns with m_port 0 and m_pid -1. Port then
    // reports the failure, and Kill does nothing.
    if (!Unavailable(flavor).empty()) return;
    std::string log = TempBase() + "kest_ftp_log_XXXXXX";
    // mkstemp creates the log file up front. The descriptor is closed and only the path is kept,
    // for the launcher and Commands. The destructor removes the file.
    const int logFd = ::mkstemp(log.data());
    if (logFd < 0) return;
    ::close(logFd);
    m_commandLog = log;
    for (const std::string &option : options) {
        if (option == "--gbk") m_gbk = true;
        // --rmd-tree takes effect only under pyftpdlib, which is what RmdRemovesTrees reports.
        if (option == "--rmd-tree") m_rmdTree = flavor == Flavor::kPyftpdlib;
    }
    // Port 0 asks the launcher for a free port. The port it reports is kept so Restart can ask for
    // the same one.
    m_port = Start(0);
}

uint16_t FtpServer::Start(uint16_t port)
{
    const bool pyftpdlib = m_flavor == Flavor::kPyftpdlib;
    const char *script = pyftpdlib                     ? "/ftp_server.py"
                         : m_flavor == Flavor::kVsftpd ? "/vsftpd_server.py"
                                                       : "/pureftpd_server.py";
    // -B: the launchers' shared module leaves no compiled copy in the source tree.
    std::vector<std::string> args = {"/usr/bin/python3", "-B",
                                     std::string(KEST_FTP_SCRIPT_DIR) + script};
    args.insert(args.end(), {"--root", m_root.string(), "--user", User(), "--password", kPassword,
                             "--port", std::to_string(port)});
    // pure-ftpd gets its daemon and pure-pw paths instead of a command log, so its log file stays
    // empty and Commands returns nothing for it.
    if (m_flavor == Flavor::kPureFtpd) {
        args.insert(args.end(), {"--daemon", kPureFtpd, "--pure-pw", kPurePw});
    } else {
        args.insert(args.end(), {"--command-log", m_commandLog.string()});
    }
    for (const std::string &option : m_options) {
        // Only pyftpdlib recodes names and removes trees on RMD: vsftpd passes names through
        // as bytes and removes empty directories only. pure-ftpd serves as it ships.
        if (m_flavor == Flavor::kPureFtpd) break;
        // Option values pass through as separate arguments. For example, "--rate", "40000" reaches
        // vsftpd as both words, while --gbk and --rmd-tree are dropped for it.
        if (!pyftpdlib && (option == "--gbk" || option == "--rmd-tree")) continue;
        args.push_back(option);
    }
    int out = -1;
    m_pid = kit::SpawnWithOutput(std::move(args), out);
    // A failed spawn gives port 0.
    if (m_pid <= 0) return 0;
    const uint16_t started = ReadPort(out);
    ::close(out);
    return started;
}

bool FtpServer::Restart()
{
    // A server that never started cannot restart. Success means the launcher came back on the very
    // port it had before.
    if (m_port == 0) return false;
    Kill();
    return Start(m_port) == m_port;
}

FtpServer::~FtpServer()
{
    Kill();
    std::error_code ec;
    if (!m_commandLog.empty()) fs::remove(m_commandLog, ec);
}

void FtpServer::Kill()
{
    // m_pid is reset to -1 at the end, so a second Kill, or one after a failed start, does
    // nothing.
    if (m_pid <= 0) return;
    // Asked first: the vsftpd script ends its connections' servers on the way out.
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopMs);
    // waitpid with WNOHANG returns 0 while the child still runs. After kStopMs the SIGKILL and the
    // blocking waitpid reap the child, so no zombie is left.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_pid = -1;
}

const char *FtpServer::User() const
{
    return m_flavor == Flavor::kVsftpd ? "anonymous" : "kest";
}

std::string FtpServer::DiskName(const std::string &wireName) const
{
    return m_flavor == Flavor::kPyftpdlib && m_gbk ? plat::GbkToUtf8(wireName) : wireName;
}

std::string FtpServer::Url(const std::string &path) const
{
    return std::string("ftp://") + User() + ":" + kPassword +
           "@127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<std::string> FtpServer::Commands() const
{
    // pyftpdlib's script writes each command line; vsftpd's protocol log has lines such as
    // 'Thu ... [pid 8] [ftp] FTP command: Client "127.0.0.1", "LIST"'.
    static const std::string kMark = "FTP command: Client \"";
    std::vector<std::string> commands;
    std::ifstream in(m_commandLog);
    std::string line;
    while (std::getline(in, line)) {
        if (m_flavor == Flavor::kPyftpdlib) {
            commands.push_back(line);
            continue;
        }
        const size_t mark = line.find(kMark);
        if (mark == std::string::npos) continue;
        const size_t open = line.find("\", \"", mark + kMark.size());
        if (open == std::string::npos || line.back() != '"') continue;
        commands.push_back(line.substr(open + 4, line.size() - open - 5));
    }
    return commands;
}

int FtpServer::Count(const std::string &verb) const
{
    int count = 0;
    for (std::string command : Commands()) {
        // An ABOR comes behind telnet control bytes, which the logs keep or replace (by "?"
        // or U+FFFD).
        const size_t text = command.find_first_not_of("\xFF\xF4\xF2\xEF\xBF\xBD?", 0, 7);
        command.erase(0, text == std::string::npos ? command.size() : text);
        // The verb must be followed by the end of the command or a blank. So "RETR a" counts for
        // RETR but "RETRX" does not, and the comparison is case-sensitive.
        if (command.compare(0, verb.size(), verb) == 0 &&
            (command.size() == verb.size() || command[verb.size()] == ' '))
            ++count;
    }
    return count;
}

void FtpServer::Configure(CFtpClient &client) const
{
    tagURL url;
    url.scheme = "ftp";
    url.user = User();
    url.password = kPassword;
    url.host = "127.0.0.1";
    url.port = m_port;
    // Unlike Url, this carries no path; the client starts where the server logs it in.
    client.SetUrl(url);
}

std::vector<std::string> SortedIds(CVideoStoreA &store)
{
    CStringArray ids;
    store.DevIDList(ids, 0, 100);
    std::vector<std::string> out(ids.begin(), ids.end());
    // Sorted so tests compare the IDs regardless of the order the store lists them in.
    std::sort(out.begin(), out.end());
    return out;
}

tagVideoClipCopyTask CopyJob(const char *src, const char *dest, const char *clip,
                             CopyReceiver *receiver)
{
    tagVideoClipCopyTask task;
    task.strSrcStore = src;
    task.strDestStore = dest;
    task.strClipID = clip;
    // Without a receiver, no callback is set on the task.
    if (receiver) task.SetCallBack(receiver, &CopyReceiver::OnStatus);
    return task;
}

int CountStatus(CopyReceiver &receiver, int32_t status)
{
    const auto calls = receiver.Calls();
    // Counts the recorded calls whose status equals the one asked for; repeated statuses each
    // count.
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const auto &call) { return call.status == status; }));
}

} // namespace ftptest
