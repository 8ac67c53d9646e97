// The broker with its window: "ZTBrokerWindow <broker name> SHOW|HIDE",
// which ZTBROKER.DLL becomes when it is started with "SHOW" (it keeps
// ZTBROKER.DLL's arguments, so process lists still show ZTBROKER.DLL).
//
// With "SHOW" and a display that takes a connection it is a Qt program: the
// tray icon and the window TMainForm over the same broker ZTBROKER.DLL runs.
// It ends when the window closes for good (the user's "Service Exit" after
// the question, an application's exit request, or SIGTERM, SIGINT, SIGHUP);
// then it stops the instance manager and the engine, which removes the
// instance list so that the applications' ZtifStopBroker returns. Without a
// reachable display, or with anything but "SHOW", it says so on stderr (for
// "SHOW") and runs the broker without a window, exactly as ZTBROKER.DLL.
// The exit codes are ZTBROKER.DLL's: -1 when the engine cannot start, 2 for
// the usage.
#include <sys/prctl.h>

#include <QApplication>
#include <cstdio>
#include <string>

#include "broker/brokercommandline.h"
#include "broker/brokerservice.h"
#include "broker/exitsignals.h"
#include "broker/ui/displayprobe.h"
#include "broker/ui/tmainform.h"

// libdbus keeps a buffer for the life of the process, which Qt's platform
// services open once; it is not ours to free (this matters to leak-checking
// builds only).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    const velmora::BrokerCommandLine line = velmora::ParseBrokerCommandLine(argc, argv);
    if (line.usage) {
        std::fputs(velmora::BrokerUsageText(), stderr);
        return velmora::BrokerCommandLine::kUsageExitCode;
    }
    (void)prctl(PR_SET_NAME, "ZTBROKER.DLL");
    velmora::ExitSignals exitSignals;  // before any thread
    std::string why;
    if (line.shown && !velmora::DisplayReachable(&why)) {
        std::fprintf(stderr,
                     "ZTBROKER.DLL: \"%s\": %s; the broker runs without its window, as with HIDE\n",
                     line.name.c_str(), why.c_str());
    }
    if (!line.shown || !why.empty()) return velmora::RunBrokerWithoutWindow(line.name, exitSignals);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZT Broker"));
    // The window hides in the tray and the About box comes and goes: only
    // the window's own end ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    std::string complaints;
    const velmora::BrokerSettings settings = velmora::BrokerSettingsFromEnvironment(&complaints);
    if (!complaints.empty()) std::fputs(complaints.c_str(), stderr);
    velmora::BrokerService service(line.name, true, settings);
    const int32_t started = service.Start();
    if (started < 0) {
        std::fprintf(stderr, "ZTBROKER.DLL: the broker \"%s\" cannot start (%d): %s\n",
                     line.name.c_str(), static_cast<int>(started), service.StartError().c_str());
        return -1;
    }
    int result = 0;
    {
        velmora::TMainForm window(service);
        QObject::connect(&window, &velmora::TMainForm::closed, &application,
                         &QCoreApplication::quit, Qt::QueuedConnection);
        exitSignals.Watch([&service] { service.RequestExit(); });
        result = QApplication::exec();
        exitSignals.Stop();
    }
    service.Stop();
    return result;
}
