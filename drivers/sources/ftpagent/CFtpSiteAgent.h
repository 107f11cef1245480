// The FTP agent on our own FTP client: a site is the URL of an FTP directory
// ("ftp://user:password@host:port/dir"); listings, erases and renames log on for the call, a
// file's size comes from the site's last listing while it is recent, and a copy task copies
// the file from one site's server straight to the other's on a thread of its own until it
// ends or the task is removed. A copy between two sites in the same directory of one account
// fails before it sends anything; a part a failed copy left on a site it could not reach is
// removed at the next connection to that site (the host in any case, the default port, the
// same account and directory, however the URL spells them), and until then the site is
// neither listed nor written. Registered as the maker of the agent's class id when the library
// loads.
#pragma once

#include "drivers/sources/ftp/FtpReply.h"
#include "drivers/sources/ftpagent/IFtpAgent.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CFtpClient;

class KSOVRA20_API CFtpSiteAgent : public IFtpAgent {
public:
    // How long a removed task's copy is waited for before it is given up.
    static constexpr uint32_t kTaskStopMs = 1000;
    // How long a listing answers for the sizes of the site's files.
    static constexpr uint32_t kListingAgeMs = 10000;

    CFtpSiteAgent() = default;
    ~CFtpSiteAgent() override;

    int32_t AgentOpen(const CString &agent, int32_t mode, const CString &options) override;
    int32_t AgentConnect(const CString &agent) override;
    int32_t AgentIsReady(int32_t &ready) override;
    int32_t ListFiles(const CString &site, const CString &filter, CString &names) override;
    int32_t EraseFile(const CString &site, const CString &file) override;
    int32_t RenameFile(const CString &site, const CString &from, const CString &to) override;
    int32_t GetFileInfo(const CString &site, const CString &file, double &size, int64_t &time,
                        int32_t &attributes) override;
    int32_t AddCopyTask(const CString &from, const CString &to, const CString &file,
                        int32_t &task) override;
    int32_t RemoveTask(int32_t task, int32_t &result) override;
    int32_t GetTaskProperty(int32_t task, const CString &property, CString &value) override;
    int32_t IsAlive(int32_t &alive) override;

private:
    struct Task;
    struct Listing {
        uint32_t taken = 0; // tick
        std::vector<tagFtpEntry> files;
    };

    std::shared_ptr<Task> FindTask(int32_t id);
    // The site's files, listed anew and kept as its last listing.
    bool ListSite(const CString &site, std::vector<tagFtpEntry> &files);
    // The file's entry in the site's last listing while that is recent.
    bool FindListed(const CString &site, const CString &file, tagFtpEntry &found);
    // A change to the site: its last listing no longer answers.
    void Forget(const CString &site);

    std::mutex m_lock; // the tasks and the listings
    std::map<int32_t, std::shared_ptr<Task>> m_tasks;
    std::map<CString, Listing> m_listings;
    int32_t m_lastTask = 0;
};
