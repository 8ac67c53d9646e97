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
#include <thread>

#include "platform/tick.h"
#include "server/app/headlessprogram.h"
#include "server/app/serverevents.h"
#include "server/app/serverprogram.h"
#include "server/app/terminationsignals.h"
#include "server/ui/icons.h"
#include "server/ui/windowprogram.h"

namespace velmora::serverui {
namespace {

// What the exit handler shuts down when the process ends under the running
// program (set while the event loop runs), and whether it has begun.
std::atomic<ServerProgram*> g_running{nullptr};
std::atomic<bool> g_exiting{false};
std::atomic<bool> g_displayGoneSaid{false};
// The longest the shut-down may take once the display is gone: the program
// ends within 3 s even when a thread the shut-down waits for hangs on the
// dead display.
constexpr uint32_t kExitLimitMs = 2500;
std::atomic<ServerEvents*> g_events{nullptr};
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

// Qt's messages pass on unchanged, except the two this program answers with
// its own line: no display to open the window on, and the display gone.
// Said once, whoever notices first: Qt's platform, Xlib, or the server's own
// watch on the display it shares.
void SayDisplayGone(const std::string& display = DisplayName()) {
    if (!g_displayGoneSaid.exchange(true)) Say(DisplayGoneLine(display));
}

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

// Runs when exit() is called while the program runs: Qt's platform does so
// when the display went away, and so does Xlib's I/O error handler in the
// input hooks' thread, which may find the broken connection first (it says
// nothing of ours). The server is shut down in its order, then
// the process ends at once, before static objects (Qt's among them, which
// would talk to the dead display) are torn down.
void OnExitWhileRunning() {
    if (g_running.load() == nullptr) return;  // the program ended in its own way
    // exit may be called from several threads at once (X libraries call it
    // from the thread that found the connection broken): the first runs the
    // shut-down, the others wait here until it ends the process.
    if (g_exiting.exchange(true)) {
        for (;;) pause();
    }
    std::thread([] {
        SleepMs(kExitLimitMs);
        Say("the shut-down did not end in time; ending at once");
        _exit(1);
    }).detach();
    SayDisplayGone();
    if (ServerEvents* events = g_events.load()) events->Mute();
    g_running.load()->Shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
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
    g_events.store(&events);
    g_running.store(&program);
    static const bool guarded = std::atexit(OnExitWhileRunning) == 0;
    (void)guarded;
    const int exitCode = application.exec();
    g_running.store(nullptr);
    g_events.store(nullptr);
    return exitCode;
}

}  // namespace velmora::serverui
