// The gpi program's input as a service has it: the lines of a file descriptor (standard input)
// as they come, read as a stream. The end of that input does not end the stream, as a monitor
// runs until it is stopped: it waits on until the stop descriptor becomes readable (the stop
// signals, see StopSignals), which ends the stream at once, as "quit" would. Each wait is
// bounded and looked at again, so the stream's reader is the only thread involved.
#pragma once

#include <atomic>
#include <functional>
#include <streambuf>

class CServiceInput : public std::streambuf {
public:
    enum class Event {
        InputEnded, // the input is at its end; the stream waits for the stop
        Stopped,    // the stop came; the stream ends
    };

    // `notice` is told each event once, on the reading thread.
    CServiceInput(int input, int stop, std::function<void(Event)> notice);
    CServiceInput(const CServiceInput &) = delete;
    CServiceInput &operator=(const CServiceInput &) = delete;

protected:
    int_type underflow() override;

private:
    // Waits for what is readable; false once stopped.
    bool WaitForInput();

    const int m_fdInput;
    const int m_fdStop;
    const std::function<void(Event)> m_notice;
    bool m_bInputEnded = false;
    bool m_bEndTold = false;
    bool m_bStopped = false;
    bool m_bLineOpen = false; // what was handed on last does not end its line
    char m_buffer[4096];
};

// SIGTERM, SIGINT and SIGHUP, and the program's own stop, as a descriptor that becomes readable
// when one of them comes. Blocks the signals in the calling thread and in every thread it starts
// afterwards (make it before any thread starts), so that none ends the process where it stands.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    int Fd() const { return m_fd; }
    // Stops the program as a signal would, for `reason` (a text that stays); any thread.
    void Stop(const char *reason);
    // The name of the signal that came ("SIGTERM"), or the reason of a Stop, taking it; empty
    // when none has.
    const char *Take();

private:
    int m_fd = -1;      // readable when one of the two below is
    int m_signals = -1; // the signals
    int m_own = -1;     // Stop
    std::atomic<const char *> m_reason{""};
};
