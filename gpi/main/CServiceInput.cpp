/*
 * Implements a streambuf over a file descriptor that stays open past the input's end until a stop
 * descriptor becomes readable. It also implements StopSignals, which joins the stop signals and
 * the program's own stop into one epoll descriptor. underflow refills the get area by reading the
 * input once WaitForInput finds it readable. The stop is polled first and wins when both are
 * ready. After the input ends only the stop is polled.
 */
#include "gpi/main/CServiceInput.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <utility>

namespace {

// The bound of one wait: the input and the stop are looked at again after it.
constexpr int kWaitMs = 1000;

// The same set is both blocked and given to signalfd; a signal left out of either would still end
// the process or never be read.
sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A terminal that drops: the monitor closes with its log written, as on the others.
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

CServiceInput::CServiceInput(int input, int stop, std::function<void(Event)> notice)
    : m_fdInput(input), m_fdStop(stop), m_notice(std::move(notice))
{
    // An empty get area makes the first read call underflow.
    setg(m_buffer, m_buffer, m_buffer);
}

bool CServiceInput::WaitForInput()
{
    while (!m_bStopped) {
        pollfd fds[2] = {{m_fdStop, POLLIN, 0}, {m_fdInput, POLLIN, 0}};
        // Once the input has ended only the stop descriptor is polled; an input at its end stays
        // readable and would wake every poll.
        const int ready = ::poll(fds, m_bInputEnded ? 1 : 2, kWaitMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        // Checked before the input, so a stop ends the stream even while input is pending.
        if (fds[0].revents != 0) {
            m_bStopped = true;
            if (m_notice) m_notice(Event::Stopped);
            return false;
        }
        if (fds[1].revents != 0) return true;
    }
    return false;
}

CServiceInput::int_type CServiceInput::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!m_bInputEnded && WaitForInput()) {
        const ssize_t got = ::read(m_fdInput, m_buffer, sizeof m_buffer);
        // Interrupted or not-ready reads go back to waiting.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got > 0) {
            // For example a final "quit" with no line break is followed at the end by a '\n', so a
            // line reader still gets the whole line.
            m_bLineOpen = m_buffer[got - 1] != '\n';
            setg(m_buffer, m_buffer, m_buffer + got);
            return traits_type::to_int_type(*gptr());
        }
        // The end of the input (or a descriptor that cannot be read). Its last line counts
        // even without its line break.
        m_bInputEnded = true;
        if (m_bLineOpen) {
            m_buffer[0] = '\n';
            setg(m_buffer, m_buffer, m_buffer + 1);
            return traits_type::to_int_type('\n');
        }
    }
    if (m_bInputEnded && !m_bEndTold) {
        m_bEndTold = true;
        if (m_notice) m_notice(Event::InputEnded);
    }
    // With the input ended this blocks until the stop comes; after a stop it returns at once.
    // Either way the stream then ends.
    WaitForInput();
    return traits_type::eof();
}

StopSignals::StopSignals()
{
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // Stop adds to this counter and Take's read resets it to zero.
    m_own = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_fd = ::epoll_create1(EPOLL_CLOEXEC);
    for (const int fd : {m_signals, m_own}) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = fd;
        if (fd >= 0 && m_fd >= 0) ::epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &watch);
    }
}

StopSignals::~StopSignals()
{
    for (const int fd : {m_fd, m_signals, m_own})
        if (fd >= 0) ::close(fd);
}

void StopSignals::Stop(const char *reason)
{
    m_reason = reason;
    if (m_own < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_own, &one, sizeof one);
}

const char *StopSignals::Take()
{
    signalfd_siginfo info{};
    if (m_signals >= 0 &&
        ::read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "SIGINT";
        }
    }
    uint64_t stops = 0;
    // A pending signal is taken before the program's own stop, so with both pending the signal's
    // name comes first.
    if (m_own >= 0 && ::read(m_own, &stops, sizeof stops) == static_cast<ssize_t>(sizeof stops))
        return m_reason.load();
    return "";
}
