// The gpi program's input as a service has it: the end of the input does not end the stream,
// which waits for the stop; a stop ends it at once, before lines still waiting; the input's last
// line counts without its line break.
#include "gpi/main/CServiceInput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <istream>
#include <string>
#include <vector>

namespace {

using Event = CServiceInput::Event;

// Both ends of a pipe, closed with the object.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe()
    {
        CloseWriter();
        ::close(fd[0]);
    }
    void Write(const std::string &text)
    {
        EXPECT_EQ(::write(fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseWriter()
    {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
    int fd[2] = {-1, -1};
};

} // namespace

TEST(GpiServiceInput, TheEndOfTheInputWaitsForTheStopAndAStopEndsTheStreamAtOnce)
{
    struct Case {
        const char *name;
        const char *input;
        bool inputEnds; // the writer closes its end after the input
        bool stopFirst; // the stop comes before anything is read
        std::vector<std::string> lines;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"lines, then the end",
         "click 1000\nshow 1010\n",
         true,
         false,
         {"click 1000", "show 1010"},
         {Event::InputEnded, Event::Stopped}},
        {"no input at all", "", true, false, {}, {Event::InputEnded, Event::Stopped}},
        {"the last line without its line break",
         "show 1010\nquit",
         true,
         false,
         {"show 1010", "quit"},
         {Event::InputEnded, Event::Stopped}},
        {"a stop while the input is open",
         "show 1010\n",
         false,
         false,
         {"show 1010"},
         {Event::Stopped}},
        {"a stop before lines waiting", "show 1010\nquit\n", false, true, {}, {Event::Stopped}},
        {"a stop before the end of the input", "show 1010\n", true, true, {}, {Event::Stopped}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pipe input, stop;
        std::vector<Event> events;
        // The stop comes once the stream has said the input ended: a stream that ended there
        // itself would never tell it.
        CServiceInput buffer(input.fd[0], stop.fd[0], [&](Event event) {
            events.push_back(event);
            if (event == Event::InputEnded) stop.Write("x");
        });
        std::istream in(&buffer);
        input.Write(c.input);
        if (c.inputEnds) input.CloseWriter();
        if (c.stopFirst) stop.Write("x");
        std::vector<std::string> lines;
        for (std::string line;;) {
            // An input left open is stopped once its lines have been read.
            if (!c.inputEnds && !c.stopFirst && lines.size() == c.lines.size()) stop.Write("x");
            if (!std::getline(in, line)) break;
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(events, c.events);
        // The stream stays ended.
        in.clear();
        EXPECT_EQ(in.get(), std::istream::traits_type::eof());
    }
}
