// The FTP agent on our own FTP client: a site is the URL of an FTP directory
// ("ftp://user:password@host:port/dir"); listings, sizes, erases and renames log on for the
// call, and a copy task copies the file from one site's server straight to the other's on a
// thread of its own. Registered as the maker of the agent's class id when the library loads.
#pragma once

#include "drivers/sources/ftpagent/IFtpAgent.h"

#include <map>
#include <memory>
#include <mutex>

class CFtpClient;

class KSOVRA20_API CFtpSiteAgent : public IFtpAgent {
public:
    // How long a removed task's copy is waited for before it is given up.
    static constexpr uint32_t kTaskStopMs = 1000;
    // The bound on a silent server during a copy.
    static constexpr uint32_t kCopyTimeOutMs = 30000;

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

    std::shared_ptr<Task> FindTask(int32_t id);

    std::mutex m_lock;
    std::map<int32_t, std::shared_ptr<Task>> m_tasks;
    int32_t m_lastTask = 0;
};
