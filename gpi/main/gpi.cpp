// gpi: the GPI monitor program. Starts the framework and runs the monitor dialog until it
// ends; with no display the dialog is worked from standard input (see CConsoleRunner.h).
// `gpi --receive` starts the receive thread with the dialog, as its service unit runs it. The
// end of its input does not end it: a monitor watches until it is stopped, and SIGTERM, SIGINT
// or SIGHUP ends it as "quit" does (the dialog closed with its card, the framework closed, its
// log written). With --receive a card that cannot be watched (it cannot be opened, or the
// receive thread ends on its failure) ends it so too, with exit code 1, for its service
// manager to start it again.
#include "gpi/main/CConsoleRunner.h"
#include "gpi/main/CGpiDlg.h"
#include "gpi/main/CServiceInput.h"

#include "Kest20/KestApplication.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    bool receive = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--receive") != 0) {
            std::cerr << "usage: gpi [--receive]\n"
                         "  --receive  start the receive thread at once, as button 1000 does\n";
            return 2;
        }
        receive = true;
    }
    // Before the framework starts its threads, which inherit the blocked signals.
    StopSignals stop;
    StartApplication("Net,Log,DSystem");
    bool failed = false;
    {
        CConsoleRunner *console = nullptr;
        CGpiDlg *monitor = nullptr;
        CServiceInput input(STDIN_FILENO, stop.Fd(), [&](CServiceInput::Event event) {
            if (event == CServiceInput::Event::Stopped)
                console->Print(std::string("gpi: ") + stop.Take() + ", closing");
            else if (monitor->IsReceiving())
                console->Print("gpi: end of input; watching until SIGTERM, SIGINT (Ctrl-C) or "
                               "SIGHUP");
            else
                console->Print("gpi: end of input; its receive thread is not running, so no "
                               "trigger is counted (gpi --receive starts it); waiting until "
                               "SIGTERM, SIGINT (Ctrl-C) or SIGHUP");
        });
        std::istream in(&input);
        CConsoleRunner runner(in, std::cout);
        console = &runner;
        std::function<void()> onReceiveFailed;
        if (receive) onReceiveFailed = [&] { stop.Stop("its card cannot be watched"); };
        CGpiDlg dialog(nullptr, receive, onReceiveFailed);
        monitor = &dialog;
        dialog.DoModal();
        failed = receive && dialog.HasReceiveFailed();
    }
    CloseApplication(0);
    return failed ? 1 : 0;
}
