#include "viewer/ui/viewerapp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "clientif/ztclientif.h"
#include "platform/tick.h"
#include "viewer/headlessviewer.h"
#include "viewer/ui/tmainform.h"
#include "viewer/ui/viewericons.h"
#include "viewer/viewerprogram.h"

namespace velmora {
namespace {

int signalPipe[2] = {-1, -1};

// The main window while the event loop runs (the end that follows the
// display going away stops its views and the broker), whether that end has
// begun, and whether its line was said.
std::atomic<TMainForm*> g_running{nullptr};
std::atomic<bool> g_exiting{false};
std::atomic<bool> g_displayGoneSaid{false};
std::atomic<bool> g_applicationUp{false};
QtMessageHandler g_qtHandler = nullptr;
// Once the display is gone the program ends within 3 s: the views and the
// broker get 2 s, and should something still hang on the dead display, the
// process ends at 2.5 s regardless.
constexpr uint32_t kEndWithoutDisplayMs = 2000;
constexpr uint32_t kExitLimitMs = 2500;

void Say(const std::string& line) {
    std::fprintf(stderr, "VelmoraViewer: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string DisplayName() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0' ? display : "(DISPLAY not set)";
}

// The end once the display has gone while the windows run: the views and
// the broker are stopped, then the process ends at once, before static
// objects (Qt's among them, which would talk to the dead display) are torn
// down. Nothing when the windows do not run.
void EndWithoutDisplay() {
    if (g_running.load() == nullptr) return;
    // exit may be called from several threads at once (X libraries call it
    // from the thread that found the connection broken): the first ends the
    // program, the others wait here until it has.
    if (g_exiting.exchange(true)) {
        for (;;) pause();
    }
    std::thread([] {
        SleepMs(kExitLimitMs);
        Say("the views and the broker did not stop in time; ending at once");
        _exit(1);
    }).detach();
    g_running.load()->EndWithoutDisplay(kEndWithoutDisplayMs);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

void OnSignal(int) {
    const char one = 1;
    (void)!write(signalPipe[1], &one, 1);
}

bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;  // the user chose one
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// SIGINT and SIGTERM reach the window thread through a pipe.
bool CatchSignals() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Qt's messages pass on unchanged, except the two this program answers with
// a line of its own: no display to open the windows on, and the display gone.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("X11 connection broke"))) {
        if (!g_displayGoneSaid.exchange(true)) {
            Say("the X display " + DisplayName() + " went away; shutting down");
        }
        // Qt calls exit() next: the program ends here instead, while the
        // libraries' static state is whole.
        EndWithoutDisplay();
        return;
    }
    if (!g_applicationUp.load()) {
        // The platform could not be opened: Qt says so in several lines and
        // then aborts; one line and exit status 1 say it better.
        const bool platform = context.category != nullptr &&
                              QLatin1String(context.category).startsWith(QLatin1String("qt.qpa"));
        if (type == QtFatalMsg) {
            Say("cannot open the windows: no X display " + DisplayName() +
                " to show them on; run it in a desktop session, or with --headless");
            _exit(1);
        }
        if (platform) return;
    }
    if (g_qtHandler != nullptr) g_qtHandler(type, context, message);
}

// exit() while the windows run (Qt's platform calls it when it finds the
// display gone) ends the program as above.
void OnExitWhileRunning() {
    EndWithoutDisplay();
}

}  // namespace

int RunWindows(int& argc, char** argv) {
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "VelmoraViewer: no display (DISPLAY is not set); the windows need one. "
                     "Use VelmoraViewer --headless ADDRESS[:PORT] without a display.\n");
        return HeadlessViewer::kExitNoConnection;
    }
    g_qtHandler = qInstallMessageHandler(OnQtMessage);
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    g_applicationUp.store(true);
    WindowOptions options;
    std::string error;
    if (options.Parse(argc, argv, &error) != WindowOptions::kParsed) {
        std::fprintf(stderr, "VelmoraViewer: %s (see VelmoraViewer --help)\n", error.c_str());
        return HeadlessViewer::kExitBadArguments;
    }
    app.setApplicationName(QStringLiteral("VelmoraViewer"));
    app.setDesktopFileName(QStringLiteral("velmora-viewer"));
    app.setWindowIcon(ProgramIcon());
    // The program ends when its main window has finished closing, not when
    // the last window is hidden.
    app.setQuitOnLastWindowClosed(false);
    if (QFontDatabase::hasFamily(QStringLiteral("NanumGothic"))) {
        QFont font(QStringLiteral("NanumGothic"));
        font.setPointSize(9);
        app.setFont(font);
    }

    MainFormSettings settings;
    settings.brokerName = options.brokerName;
    TMainForm form(settings);
    QObject::connect(&form, &TMainForm::Finished, &app, [&app](int code) { app.exit(code); });
    std::unique_ptr<QSocketNotifier> signalWatch;
    if (CatchSignals()) {
        signalWatch = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalWatch.get(), &QSocketNotifier::activated, &form, [&form] {
            char drained[16];
            while (read(signalPipe[0], drained, sizeof(drained)) > 0) {
            }
            form.close();
        });
    }
    form.show();
    if (!options.callAddress.empty()) {
        const QString address = QString::fromStdString(options.callAddress);
        QTimer::singleShot(0, &form, [&form, address] {
            if (auto* edit = form.findChild<QLineEdit*>(QStringLiteral("E_IP")))
                edit->setText(address);
            form.Call(address, TMainForm::CallFrom::kConnectButton);
        });
    }
    g_running.store(&form);
    // After the client library's state exists, so that its destructor, run
    // by exit(), comes after this.
    (void)ZtifGetSettings();
    static const bool guarded = std::atexit(OnExitWhileRunning) == 0;
    (void)guarded;
    const int exitCode = app.exec();
    g_running.store(nullptr);
    return exitCode;
}

}  // namespace velmora
