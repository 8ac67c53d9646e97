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
//
// When the X display goes away under the window (the session ended), Qt's
// platform (or Xlib under it) ends the process with exit(), from the moment
// the window is made: the exit guard then shuts the broker down in order
// (its connections closed, its names removed), says so in one line on stderr
// and ends the program with 1, within 3 s.
#include <sys/prctl.h>

#include <QApplication>
#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "broker/brokercommandline.h"
#include "broker/brokerservice.h"
#include "broker/exitsignals.h"
#include "broker/ui/displayprobe.h"
#include "broker/ui/tmainform.h"
#include "platform/exitguard.h"

// libdbus keeps a buffer for the life of the process, which Qt's platform
// services open once; it is not ours to free (this matters to leak-checking
// builds only).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

// Once the display is gone the broker's shut-down must fit in 3 s with the
// process's end: the pause for the last acknowledgements is cut to 1.5 s
// (the peers that answer do so within milliseconds), and a shut-down that
// hangs all the same is cut off after 2.5 s.
constexpr uint32_t kDisplayLostSettleMs = 1500;
constexpr uint32_t kDisplayLostLimitMs = 2500;
constexpr int kDisplayLostExitCode = 1;

std::string g_brokerName;
std::atomic<bool> g_displayGoneSaid{false};
QtMessageHandler g_qtHandler = nullptr;

std::string DisplayName() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr ? display : "";
}

// Qt's messages pass on unchanged, except its lines about the X connection
// breaking, which this program answers with one line of its own.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("X11 connection broke"))) {
        if (!g_displayGoneSaid.exchange(true)) {
            std::fprintf(stderr,
                         "ZTBROKER.DLL: \"%s\": the X display %s went away (the session ended); "
                         "the broker shuts down\n",
                         g_brokerName.c_str(), DisplayName().c_str());
            std::fflush(stderr);
        }
        return;
    }
    if (g_qtHandler != nullptr) g_qtHandler(type, context, message);
}

}  // namespace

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

    g_brokerName = line.name;
    g_qtHandler = qInstallMessageHandler(OnQtMessage);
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
    // Armed from the moment the instance list is up until the window is gone:
    // making and showing the window already talks to the display (Xlib loads
    // the cursor there, and its I/O error handler calls exit() when the
    // display has just gone), and the broker's names must go whenever that
    // happens.
    velmora::exitguard::Arm(
        [&service] { service.Stop(kDisplayLostSettleMs); }, kDisplayLostExitCode,
        kDisplayLostLimitMs,
        "ZTBROKER.DLL: \"" + line.name + "\": the shut-down did not end in time; ending at once");
    int result = 0;
    {
        velmora::TMainForm window(service);
        QObject::connect(&window, &velmora::TMainForm::closed, &application,
                         &QCoreApplication::quit, Qt::QueuedConnection);
        exitSignals.Watch([&service] { service.RequestExit(); });
        result = QApplication::exec();
        exitSignals.Stop();
    }
    velmora::exitguard::Disarm();
    service.Stop();
    return result;
}
