#include "server/ui/windowentry.h"

#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/exitguard.h"
#include "server/app/headlessprogram.h"
#include "server/app/serverevents.h"
#include "server/app/serverprogram.h"
#include "server/app/terminationsignals.h"
#include "server/ui/icons.h"
#include "server/ui/windowprogram.h"

namespace velmora::serverui {
namespace {

std::atomic<bool> g_displayGoneSaid{false};
// The longest the shut-down may take once the display is gone: the program
// ends within 3 s even when a thread the shut-down waits for hangs on the
// dead display.
constexpr uint32_t kExitLimitMs = 2500;
std::atomic<bool> g_applicationUp{false};
QtMessageHandler g_qtHandler = nullptr;

void Say(const std::string& line) {
    std::fprintf(stderr, "VelmoraServer: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string DisplayName() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0' ? display : "(DISPLAY not set)";
}

// Said once, whoever notices first: Qt's platform, Xlib, or the server's own
// watch on the display it shares.
void SayDisplayGone(const std::string& display = DisplayName()) {
    if (!g_displayGoneSaid.exchange(true)) Say(DisplayGoneLine(display));
}

// Qt's messages pass on unchanged, except the two this program answers with
// its own line: no display to open the window on, and the display gone.

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("X11 connection broke"))) {
        SayDisplayGone();
        return;
    }
    if (!g_applicationUp.load()) {
        // The platform could not be opened: Qt reports it in several lines
        // and then aborts; one line and exit status 1 say it better.
        const bool platform = context.category != nullptr &&
                              QLatin1String(context.category).startsWith(QLatin1String("qt.qpa"));
        if (type == QtFatalMsg) {
            Say("cannot open the window: no X display " + DisplayName() +
                " to show it on; run it in a desktop session, or with --headless");
            _exit(1);
        }
        if (platform) return;
    }
    if (g_qtHandler != nullptr) g_qtHandler(type, context, message);
}

}  // namespace

int RunWindowProgram(const ServerOptions& options, int /*argc*/, char** argv) {
    ServerEvents events;
    ServerProgram program(options, events.Report());
    std::string error;
    const int claimed = program.ClaimInstance(&error);
    if (claimed == ServerProgram::kAlreadyRunning) return 0;  // silently, as designed
    if (!TerminationSignals::Install()) {
        Say("cannot install the signal handlers");
        return 1;
    }

    g_qtHandler = qInstallMessageHandler(OnQtMessage);
    int qtArgc = 1;  // Qt takes no options of ours
    QApplication application(qtArgc, argv);
    g_applicationUp.store(true);
    application.setApplicationName(QStringLiteral("VelmoraServer"));
    application.setDesktopFileName(QStringLiteral("velmora-server"));
    application.setQuitOnLastWindowClosed(false);
    application.setWindowIcon(ProgramIcon());

    WindowProgram window(program, events);
    if (claimed != ServerProgram::kStarted) {
        window.ShowStartFailure(claimed, error);
        return 1;
    }
    QObject::connect(&window, &WindowProgram::finished, &application,
                     [](int code) { QCoreApplication::exit(code); });
    QSocketNotifier termination(TerminationSignals::ReadFd(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, &window, [&window] {
        if (TerminationSignals::Take()) window.Exit(0);
    });

    const int started = window.Start();
    if (started != WindowProgram::kRunning) return started;
    // The display the server shares (x11 source) is watched as the headless
    // loop watches it: its loss shuts the program down in order, with 1.
    std::unique_ptr<QSocketNotifier> displayWatch;
    if (program.DisplayFd() >= 0) {
        displayWatch =
            std::make_unique<QSocketNotifier>(program.DisplayFd(), QSocketNotifier::Read);
        QObject::connect(displayWatch.get(), &QSocketNotifier::activated, &window, [&] {
            if (!program.DisplayGone()) return;
            displayWatch->setEnabled(false);
            SayDisplayGone(program.DisplayName());
            window.Exit(1);
        });
        // The shut-down closes the watched connection: no look at it after.
        QObject::connect(&window, &WindowProgram::finished, displayWatch.get(),
                         [&] { displayWatch->setEnabled(false); });
    }
    // Qt's platform calls exit() when the display it shows the window on goes
    // away (and Xlib may, from another thread): the server is then shut down
    // in its order and the process ends with 1, before static objects (Qt's
    // among them, which would talk to the dead display) are torn down.
    exitguard::Arm(
        [&] {
            SayDisplayGone();
            events.Mute();
            program.Shutdown();
        },
        1, kExitLimitMs, "VelmoraServer: the shut-down did not end in time; ending at once");
    const int exitCode = application.exec();
    exitguard::Disarm();
    return exitCode;
}

}  // namespace velmora::serverui
