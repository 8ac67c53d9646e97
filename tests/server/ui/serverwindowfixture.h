// The tray program in the test process: the server (synthetic screen, its
// own settings file, runtime directory and port pair) with its window, on
// the private X server of the test program; message boxes answered as a
// person would; real viewers (the viewer core through the broker) to call it.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "server/app/serverevents.h"
#include "server/app/serverprogram.h"
#include "server/ui/tmainform.h"
#include "server/ui/windowprogram.h"
#include "support/systemfixture.h"

namespace velmora::serverui::test {

// Answers the message boxes that open from now on, in order, by clicking
// the given buttons, and keeps what each box said.
class BoxAnswerer : public QObject {
  public:
    struct Seen {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
    };

    // With a name, each box is also photographed (<name>_1.png, ...).
    explicit BoxAnswerer(std::vector<QMessageBox::StandardButton> answers,
                         std::string screenshots = {});

    const std::vector<Seen>& Boxes() const { return seen_; }
    // True once every answer was given.
    bool Done() const { return answers_.empty(); }

  private:
    void Poll();

    std::deque<QMessageBox::StandardButton> answers_;
    std::string screenshots_;
    std::vector<Seen> seen_;
    QPointer<QMessageBox> last_;
    QTimer timer_;
};

// Waits for a condition while the event loop runs; the limit only guards
// against a hang.
bool WaitFor(const std::function<bool()>& done, int limitMs = 20000);

class ServerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes settingsText_ to the settings file.
    void WriteSettings() const;
    // Writes the settings and starts the tray program: WindowProgram::Start's
    // result. With waitForCapture, waits until the screen source runs.
    int StartProgram(bool waitForCapture = true);
    // The settings file as it is now.
    std::string SettingsFile() const;

    // A viewer core through the test's broker, logged on to the server.
    std::unique_ptr<e2e::ViewRun> ConnectViewer();

    template <typename T>
    T* Find(const char* name) const {
        return window_->Window()->findChild<T*>(QString::fromLatin1(name));
    }

    std::string dir_;
    uint16_t port_ = 0;
    std::string settingsText_;  // "ZTVLSRV.INI" as the test starts with it
    std::string brokerName_;
    // The test server's options: a static synthetic screen of 320 x 200,
    // the settings file in the test's folder.
    ServerOptions options_;

    ServerEvents events_;
    std::unique_ptr<ServerProgram> program_;
    std::unique_ptr<WindowProgram> window_;
};

}  // namespace velmora::serverui::test
