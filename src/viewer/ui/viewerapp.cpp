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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "viewer/headlessviewer.h"
#include "viewer/ui/tmainform.h"
#include "viewer/ui/viewericons.h"
#include "viewer/viewerprogram.h"

namespace velmora {
namespace {

int signalPipe[2] = {-1, -1};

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

}  // namespace

int RunWindows(int& argc, char** argv) {
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "VelmoraViewer: no display (DISPLAY is not set); the windows need one. "
                     "Use VelmoraViewer --headless ADDRESS[:PORT] without a display.\n");
        return HeadlessViewer::kExitNoConnection;
    }
    QApplication app(argc, argv);  // takes Qt's own options out of argv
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
    return app.exec();
}

}  // namespace velmora
