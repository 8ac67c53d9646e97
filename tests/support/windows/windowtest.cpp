/*
 * Helpers that run inside the test program's QApplication: its one private X server, a wait until
 * the X server shows what a widget paints, typing through key events, and screenshots as the
 * server shows them. Only the server outlives a call.
 */
#include "support/windows/windowtest.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#ifndef VELMORA_SCREENSHOT_DIR
#error "VELMORA_SCREENSHOT_DIR names the folder of the test screenshots"
#endif

namespace velmora::windowtest {

PrivateXServer& XServer() {
    // Built on the first call and destroyed at program exit, when its destructor stops any
    // children still running.
    static PrivateXServer server;
    return server;
}

bool AwaitShown(QWidget* window, int limitMs) {
    // The widget's own rendering is taken once, so repaints during the wait do not move the
    // target.
    const QImage painted = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return QTest::qWaitFor(
        [&] {
            return window->screen()
                       ->grabWindow(window->winId())
                       .toImage()
                       .convertToFormat(QImage::Format_RGB32) == painted;
        },
        limitMs);
}

void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // ASCII maps to a key code; anything else goes out as an unknown key that carries the
        // character as its text.
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

std::string SaveScreenshot(QWidget* widget, const std::string& name) {
    if (widget == nullptr) return {};
    const QString folder = QStringLiteral(VELMORA_SCREENSHOT_DIR);
    if (!QDir().mkpath(folder)) return {};
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    // The window as the X server shows it (frame left out), so what is
    // checked is what a person sees, including fonts and native styling.
    QPixmap picture = widget->isWindow() && widget->windowHandle() != nullptr
                          ? widget->screen()->grabWindow(widget->winId())
                          : widget->grab();
    if (picture.isNull()) picture = widget->grab();
    return picture.save(path, "PNG") ? path.toStdString() : std::string();
}

}  // namespace velmora::windowtest
