/*
 * Gives each test of the tray program a fixture and helpers. SetUp creates a temporary folder, a
 * runtime directory through ZTVL_ROOT, a free UDP port pair, a private broker name and the
 * settings text. StartProgram writes that text before it builds ServerProgram and WindowProgram,
 * so tests change settingsText_ or options_ before calling it. TearDown exits the window, releases
 * it before the program it refers to, then stops the broker and removes the folder. BoxAnswerer
 * polls every 10 ms for a modal message box and answers it with the next queued button.
 */
#include "serverwindowfixture.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <fstream>
#include <sstream>

#include "server/screen/tscreencapture.h"
#include "server/ui/tmainform.h"
#include "support/childprogram.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/windows/windowtest.h"

namespace velmora::serverui::test {

BoxAnswerer::BoxAnswerer(std::vector<QMessageBox::StandardButton> answers, std::string screenshots)
    : answers_(answers.begin(), answers.end()), screenshots_(std::move(screenshots)) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::Poll);
    timer_.start();
}

void BoxAnswerer::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box already answered is skipped, since last_ remembers it, so each box takes one answer. A
    // box not yet shown is skipped too, and once the answers are used up nothing more is done.
    if (box == nullptr || box == last_ || answers_.empty() || !box->isVisible()) return;
    last_ = box;
    seen_.push_back({box->windowTitle(), box->text(), box->icon()});
    if (!screenshots_.empty() && QTest::qWaitForWindowExposed(box)) {
        box->repaint();
        windowtest::SaveScreenshot(box, screenshots_ + "_" + std::to_string(seen_.size()));
    }
    QAbstractButton* button = box->button(answers_.front());
    answers_.pop_front();
    if (button != nullptr) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        box->reject();  // no such button: the test's own check shows it
    }
}

bool WaitFor(const std::function<bool()>& done, int limitMs) {
    return QTest::qWaitFor(done, limitMs);
}

void ServerWindowTest::SetUp() {
    dir_ = MakeTempDir("velmora-serverui.");
    ASSERT_FALSE(dir_.empty());
    // The instance lock and the screen source's files are the test's own.
    setenv("ZTVL_ROOT", (dir_ + "/run").c_str(), 1);
    port_ = FreeUdpPortPair();
    ASSERT_NE(port_, 0);
    brokerName_ = e2e::PrivateBrokerName("srvui");
    options_.source = "synthetic";
    options_.scene = "static";
    options_.size = "320x200";
    options_.rate = "30";
    options_.configFile = dir_ + "/ZTVLSRV.INI";
    settingsText_ = "[SOCKET]\nPORT=" + std::to_string(port_) +
                    "\n[USER]\nCONNECTIONS=10\n[COLOR CONVERT]\nCOLOR=24\n";
}

void ServerWindowTest::TearDown() {
    if (window_ != nullptr) window_->Exit(0);
    // The window is released first because it was built holding a reference to *program_.
    window_.reset();
    program_.reset();
    e2e::StopPrivateBroker(brokerName_);
    RemoveTree(dir_);
}

void ServerWindowTest::WriteSettings() const {
    std::ofstream(dir_ + "/ZTVLSRV.INI", std::ios::binary) << settingsText_;
}

std::string ServerWindowTest::SettingsFile() const {
    return ReadText(dir_ + "/ZTVLSRV.INI");
}

int ServerWindowTest::StartProgram(bool waitForCapture) {
    WriteSettings();
    program_ = std::make_unique<ServerProgram>(options_, events_.Report());
    window_ = std::make_unique<WindowProgram>(*program_, events_);
    const int started = window_->Start();
    if (started == WindowProgram::kRunning && waitForCapture) {
        // Waits until the capture leaves kStarting, then requires that it ended up running rather
        // than failing.
        EXPECT_TRUE(WaitFor([&] { return program_->Status() != TScreentCapture::kStarting; }));
        EXPECT_EQ(program_->Status(), TScreentCapture::kRunning);
    }
    return started;
}

std::unique_ptr<e2e::ViewRun> ServerWindowTest::ConnectViewer() {
    auto view = std::make_unique<e2e::ViewRun>();
    std::string error;
    // ADD_FAILURE records the failure without ending the test, so callers must check for nullptr.
    if (!view->Connect("127.0.0.1", port_, brokerName_, &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return view;
}

}  // namespace velmora::serverui::test
