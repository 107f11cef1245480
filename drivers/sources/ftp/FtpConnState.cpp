/*
 * Holds the state an FTP connection shares across threads. The command lock is re-entrant and
 * built on an event. The working directory is rebuilt from the directory changes the server took.
 * The data port's close also reaches a socket accepted afterwards, and the idle guard's thread
 * closes that port when no Kick comes within the bound.
 */
#include "drivers/sources/ftp/FtpConnState.h"

namespace {
constexpr uint32_t kGuardStopMs = 1000;
}

bool FtpCommandLock::Take(uint32_t waitMs)
{
    const std::thread::id me = std::this_thread::get_id();
    // A nested take by the owning thread only counts deeper, so a sequence's own commands never
    // wait on themselves.
    if (m_owner.load() == me) {
        ++m_depth;
        return true;
    }
    if (m_free.Wait(waitMs) != plat::WAIT_OBJECT_0) return false;
    m_owner = me;
    m_depth = 1;
    held = 1;
    return true;
}

void FtpCommandLock::Give()
{
    // Only the owner's last give frees the lock. The owner is cleared before the event is set, so
    // a thread that takes the lock next is not wiped out.
    if (--m_depth > 0) return;
    m_owner = std::thread::id();
    held = 0;
    m_free.Set();
}

void FtpWorkDir::Reset()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_steps.clear();
    m_bAbsolute = false;
}

void FtpWorkDir::Change(const CString &dir)
{
    std::lock_guard<std::mutex> lk(m_lock);
    if (!dir.IsEmpty() && dir[0] == '/') {
        m_steps.clear();
        m_bAbsolute = true;
    }
    // Splits on '/'. From no steps, "a/../b" pushes a, pops it on "..", then pushes b. On an empty
    // relative path ".." is kept, as it goes above the log-in directory.
    for (int start = 0; start <= dir.GetLength();) {
        int end = dir.Find('/', start);
        if (end < 0) end = dir.GetLength();
        const CString step = dir.Mid(start, end - start);
        start = end + 1;
        if (step.IsEmpty() || step == ".") continue;
        if (step == ".." && !m_steps.empty() && m_steps.back() != "..")
            m_steps.pop_back();
        else if (step != ".." || !m_bAbsolute) // the root's parent is the root
            m_steps.push_back(step);
    }
}

CString FtpWorkDir::Path() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    // Steps [x, y] give "x/y", or "/x/y" when absolute.
    CString path = m_bAbsolute ? "/" : "";
    for (size_t i = 0; i < m_steps.size(); ++i) {
        if (i) path += "/";
        path += m_steps[i];
    }
    return path;
}

CTcpSocket *CFtpDataPort::Adopt(SOCKET s)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_data = std::make_unique<CTcpSocket>(s);
    // A Close that ran before the accept still closes the socket adopted afterwards; the pointer
    // is returned either way.
    if (m_closed) m_data->Close();
    return m_data.get();
}

void CFtpDataPort::Close()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_closed = true;
    m_listen.Close();
    if (m_data) m_data->Close();
}

FtpIdleGuard::FtpIdleGuard(std::shared_ptr<CFtpDataPort> port, uint32_t boundMs)
    : m_shared(std::make_shared<Shared>())
{
    m_thread = plat::Thread::Start([shared = m_shared, port = std::move(port), boundMs] {
        for (;;) {
            // Activity, the second event, restarts a full bound; done ends the thread without
            // closing the port.
            const uint32_t r = plat::WaitForAny({&shared->done, &shared->activity}, boundMs);
            if (r == plat::WAIT_OBJECT_0 + 1) continue;
            if (r == plat::WAIT_TIMEOUT) {
                shared->expired = true;
                port->Close();
            }
            return 0u;
        }
    });
}

FtpIdleGuard::~FtpIdleGuard()
{
    m_shared->done.Set();
    m_thread.StopWithin(kGuardStopMs, 0);
}
