// Window tests: every test program of windows runs its QApplication on a
// private X server of its own (Xvfb with openbox and a tray host, trayer),
// through the xcb platform, so windows are real X windows that QTest drives
// and that can be photographed. Link velmora_windowtestsupport and give
// ${VELMORA_WINDOW_TEST_MAIN} as one of the test program's sources: it is
// the program's main.
//
// The tests are GoogleTest tests: wait for a condition with
// EXPECT_TRUE(QTest::qWaitFor(predicate, limitMs)) or QSignalSpy::wait (both
// run the event loop while they wait); QTest's QVERIFY/QTRY_* macros report
// to QTest's own log, which a GoogleTest program does not read.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "support/xvfb.h"

class QWidget;

namespace velmora::windowtest {

// The private X server of this test program, started before the first test
// with openbox and a tray host. A test of a display without a tray calls
// XServer().StopTrayHost() before anything asks Qt about the tray: Qt keeps
// the tray it has found once and does not notice it going away. (Every
// ctest test runs in a program of its own, so this touches no other test.)
PrivateXServer& XServer();

// Waits (bounded) until the X server shows the window as the widget now
// paints it, so that a screenshot holds the latest change; false when it
// did not within limitMs.
bool AwaitShown(QWidget* window, int limitMs = 10000);

// Writes the widget's picture, as the X server shows it, to
// <build>/screenshots/<name>.png; the path, or "" when it could not be written.
std::string SaveScreenshot(QWidget* widget, const std::string& name);

// Types `text` into the widget key by key, as a keyboard does; unlike
// QTest::keyClicks it also takes characters beyond ASCII (Korean), each as
// a key press carrying its text.
void TypeText(QWidget* widget, const QString& text);

// A control of a window by its design name (its objectName); null when there
// is none of that type.
template <class T>
T* Control(const QObject* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace velmora::windowtest
