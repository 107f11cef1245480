// gpi: the GPI monitor program. Starts the framework and runs the monitor dialog until it
// ends; with no display the dialog is worked from standard input (see CConsoleRunner.h). It
// runs as a service: at the end of its input it goes on watching, and SIGTERM or SIGINT ends
// it as "quit" does (the dialog closed with its card, the framework closed, its log written).
#include "gpi/main/CConsoleRunner.h"
#include "gpi/main/CGpiDlg.h"
#include "gpi/main/CServiceInput.h"

#include "Kest20/KestApplication.h"

#include <unistd.h>

#include <iostream>
#include <string>

int main()
{
    // Before the framework starts its threads, which inherit the blocked signals.
    StopSignals stop;
    StartApplication("Net,Log,DSystem");
    {
        CConsoleRunner *console = nullptr;
        CServiceInput input(STDIN_FILENO, stop.Fd(), [&](CServiceInput::Event event) {
            if (event == CServiceInput::Event::InputEnded)
                console->Print("gpi: end of input; watching until SIGTERM or SIGINT (Ctrl-C)");
            else
                console->Print(std::string("gpi: ") + stop.Take() + ", closing");
        });
        std::istream in(&input);
        CConsoleRunner runner(in, std::cout);
        console = &runner;
        CGpiDlg dialog;
        dialog.DoModal();
    }
    CloseApplication(0);
    return 0;
}
