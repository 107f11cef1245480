// What the FTP tests share: a directory tree of the test's own, and a real FTP server serving
// it on a free port of 127.0.0.1 for as long as the object lives: pyftpdlib under
// /usr/bin/python3 (ftp_server.py beside this file) or vsftpd (vsftpd_server.py, one vsftpd in
// inetd mode per connection), whose replies differ in the details; and, for what only it
// shows, pure-ftpd (pureftpd_server.py, likewise), unpacked beside the build by
// scripts/setup.sh. Also what the tests of the clip stores on them share.
#pragma once

#include "tests/kit/Capture.h"

#include "drivers/model/CVideoStoreA.h"
#include "drivers/sources/ftp/CFtpClient.h"
#include "drivers/tasks/CVideoClipCopyTaskMgr.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ftptest {

inline constexpr const char *kPassword = "secret";

enum class Flavor { kPyftpdlib, kVsftpd, kPureFtpd };
// The servers every test runs against.
inline constexpr Flavor kFlavors[] = {Flavor::kPyftpdlib, Flavor::kVsftpd};
const char *FlavorName(Flavor flavor);
// Why the server cannot be had here (not installed or unpacked, or it needs root); empty when
// it can.
std::string Unavailable(Flavor flavor);
// Whether this is a CI run (CI=true), where every server must be had.
bool InCi();

// Skips the test, with the reason, when the server cannot be had; fails it in CI.
#define FTPTEST_NEED_SERVER(flavor)                                                                \
    do {                                                                                           \
        const std::string unavailable = ftptest::Unavailable(flavor);                              \
        if (!unavailable.empty()) {                                                                \
            if (ftptest::InCi()) FAIL() << unavailable;                                            \
            GTEST_SKIP() << unavailable;                                                           \
        }                                                                                          \
    } while (0)
// How a test's parameter prints.
inline void PrintTo(Flavor flavor, std::ostream *os)
{
    *os << FlavorName(flavor);
}

// A fresh directory below $TMPDIR (else /tmp), removed at the end.
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    const std::filesystem::path &Root() const { return m_root; }
    // Writes `size` bytes (a pattern) or the text to the file, making its directories.
    void File(const std::string &relative, size_t size);
    void Text(const std::string &relative, const std::string &text);
    void Dir(const std::string &relative);
    bool Exists(const std::string &relative) const;
    std::string Read(const std::string &relative) const;
    // The file's size, -1 when it is missing.
    int64_t Size(const std::string &relative) const;

private:
    std::filesystem::path m_root;
};

class FtpServer {
public:
    // Options: "--read-only" refuses every write; "--gbk" speaks GBK names on the wire;
    // "--rmd-tree" removes a directory with everything in it on RMD, as the video servers
    // do (pyftpdlib only: see RmdRemovesTrees); "--rate", "<bytes/s>" slows data
    // connections down; "--hold-226", "<name>=<ms>" holds the final reply of a transfer of a
    // file of that name that long (pyftpdlib only).
    explicit FtpServer(const std::filesystem::path &root,
                       const std::vector<std::string> &options = {});
    FtpServer(Flavor flavor, const std::filesystem::path &root,
              const std::vector<std::string> &options = {});
    ~FtpServer();
    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;

    // 0 when the server did not start.
    uint16_t Port() const { return m_port; }
    Flavor Kind() const { return m_flavor; }
    const char *User() const;
    // Whether "--rmd-tree" took effect.
    bool RmdRemovesTrees() const { return m_rmdTree; }
    // The name on disk of a name on the wire (GBK): pyftpdlib keeps UTF-8 names on disk,
    // vsftpd the bytes it was sent.
    std::string DiskName(const std::string &wireName) const;
    // Ends the server at once: its connections drop.
    void Kill();
    // Starts the server again, on its port, after a Kill; false when it did not start.
    bool Restart();
    // "ftp://<user>:secret@127.0.0.1:<port>/<path>".
    std::string Url(const std::string &path = "") const;
    // Points the client at this server.
    void Configure(CFtpClient &client) const;
    // The commands the server received so far, in order (a password shows as given by the
    // server's log; pure-ftpd keeps none), and how many of them begin with `verb` and a blank
    // or end.
    std::vector<std::string> Commands() const;
    int Count(const std::string &verb) const;

private:
    // Starts the server on `port` (0: a free one); its port, 0 when it did not start.
    uint16_t Start(uint16_t port);

    Flavor m_flavor;
    std::filesystem::path m_root;
    std::vector<std::string> m_options;
    bool m_gbk = false;
    bool m_rmdTree = false;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::filesystem::path m_commandLog;
};

// The store's clip names, sorted.
std::vector<std::string> SortedIds(CVideoStoreA &store);

using CopyReceiver = kit::StatusRecorder<CVideoClipCopyTaskReceiver>;
// A clip copy job, its statuses told to `receiver` when given.
tagVideoClipCopyTask CopyJob(const char *src, const char *dest, const char *clip,
                             CopyReceiver *receiver = nullptr);
// How many of the statuses told were `status`.
int CountStatus(CopyReceiver &receiver, int32_t status);

} // namespace ftptest
