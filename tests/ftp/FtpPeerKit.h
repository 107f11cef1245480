// What the FTP tests share: a directory tree of the test's own, and a real FTP server
// (pyftpdlib under /usr/bin/python3, ftp_server.py beside this file) serving it on a free
// port of 127.0.0.1 for as long as the object lives.
#pragma once

#include "drivers/sources/ftp/CFtpClient.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ftptest {

inline constexpr const char *kUser = "kest";
inline constexpr const char *kPassword = "secret";

// A fresh directory below the test temp directory, removed at the end.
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
    // Options of ftp_server.py: "--read-only", "--gbk", "--rmd-tree", "--rate=<bytes/s>".
    explicit FtpServer(const std::filesystem::path &root,
                       const std::vector<std::string> &options = {});
    ~FtpServer();
    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;

    // 0 when the server did not start.
    uint16_t Port() const { return m_port; }
    // Ends the server at once (SIGKILL): its connections drop.
    void Kill();
    // "ftp://kest:secret@127.0.0.1:<port>/<path>".
    std::string Url(const std::string &path = "") const;
    // Points the client at this server.
    void Configure(CFtpClient &client) const;

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

} // namespace ftptest
