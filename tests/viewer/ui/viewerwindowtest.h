// The fixture of the viewer's window tests: the windows on the test
// program's private X server, driven with QTest; behind them, as needed, a
// private desktop (another X server) shared by VelmoraServer --headless, the
// real broker of a private name, or a scripted server.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "clientif/ztclientif.h"
#include "support/childprogram.h"
#include "support/systemfixture.h"
#include "support/tempfolder.h"
#include "support/udpports.h"
#include "support/waituntil.h"
#include "support/windows/windowtest.h"
#include "support/xvfb.h"
#include "viewer/ui/tmainform.h"
#include "viewer/ui/tviewer.h"
#include "viewer/viewcodes.h"

namespace velmora::windowtest {

using velmora::ChildProgram;

class ViewerWindows : public ::testing::Test {
  protected:
    // Bounds against hangs, never measured times.
    static constexpr int kLimitMs = 60000;

    void SetUp() override {
        root_ = velmora::MakeTempDir("velmora-viewerui.");
        ASSERT_FALSE(root_.empty());
        // The broker the library starts inherits this runtime directory.
        setenv("ZTVL_ROOT", (root_ + "/run").c_str(), 1);
        broker_ = e2e::PrivateBrokerName("ZTWIN");
    }
    void TearDown() override {
        CloseBoxes();
        form_.reset();
        e2e::StopPrivateBroker(broker_);
        ZtifResetForTesting();
        server_.Stop();
        clients_.clear();
        desktop_.Stop();
        velmora::RemoveTree(root_);
    }

    // The desktop the server shares (1024 x 768), with or without a window
    // manager.
    void StartDesktop(bool windowManager) {
        std::string error;
        ASSERT_TRUE(desktop_.Start(1024, 768, windowManager, &error)) << error;
    }
    // A real client on the desktop, ended with the test; its output goes to
    // `output` (or the common clients log).
    void StartClient(const std::vector<std::string>& argv, const std::string& windowName,
                     const std::string& output = {}) {
        auto client = std::make_unique<ChildProgram>();
        std::string error;
        ASSERT_TRUE(client->Start(argv, {"DISPLAY=" + desktop_.Display()}, root_,
                                  output.empty() ? root_ + "/clients.log" : output, &error))
            << error;
        clients_.push_back(std::move(client));
        ASSERT_EQ(
            desktop_.Run({"xdotool", "search", "--sync", "--onlyvisible", "--name", windowName},
                         15000),
            0)
            << "no window " << windowName;
    }
    // VelmoraServer --headless sharing the desktop (or, with `arguments`, a
    // synthetic screen).
    void StartServer(int maxUsers = 2, std::vector<std::string> arguments = {}) {
        e2e::ServerSettings settings;
        settings.colour = 24;
        settings.maxUsers = maxUsers;
        settings.arguments = std::move(arguments);
        if (settings.arguments.empty()) settings.display = desktop_.Display();
        std::string error;
        ASSERT_TRUE(server_.Start(settings, &error)) << error;
    }
    QString ServerAddress(const char* host = "127.0.0.1") const {
        return QString::fromLatin1(host) + ":" + QString::number(server_.Port());
    }

    MainFormSettings Settings() const {
        MainFormSettings settings;
        settings.directory = root_;
        settings.brokerName = broker_;
        return settings;
    }
    void OpenForm(MainFormSettings settings) {
        form_ = std::make_unique<TMainForm>(std::move(settings));
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }
    void OpenForm() { OpenForm(Settings()); }

    template <class T>
    T* FormControl(const char* name) const {
        T* control = Control<T>(form_.get(), name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // Types the address and presses "호출"; the window made for the call.
    TViewer* CallByButton(const QString& address) {
        const size_t before = form_->Windows().size();
        FormControl<QLineEdit>("E_IP")->setText(address);
        QTest::mouseClick(FormControl<QPushButton>("SB_CONNECT"), Qt::LeftButton);
        return form_->Windows().size() > before ? form_->Windows().back() : nullptr;
    }
    // Calls and waits for the connected box; the window, connected.
    TViewer* Connect(const QString& address) {
        TViewer* window = CallByButton(address);
        EXPECT_NE(window, nullptr);
        if (window == nullptr) return nullptr;
        QMessageBox* box = AwaitBox(address + QStringLiteral("와 연결되었습니다."));
        EXPECT_NE(box, nullptr) << "no logon; status: " << Status().toStdString() << "\nserver:\n"
                                << server_.Output();
        if (box == nullptr) return nullptr;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("확인"));
        box->button(QMessageBox::Ok)->click();
        return window;
    }
    QString Status() const { return FormControl<QStatusBar>("SB")->currentMessage(); }

    // The failure box of a call: its caption, the window gone, the connect
    // controls working again. The box is closed.
    void ExpectFailedCall(TViewer* called, const QString& text) {
        ASSERT_NE(called, nullptr);
        const QPointer<TViewer> window(called);  // destroyed by the main window's timer
        QMessageBox* box = AwaitBox(text);
        ASSERT_NE(box, nullptr) << "status: " << Status().toStdString();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("오류"));
        EXPECT_TRUE(window == nullptr || (window->Closing() && !window->isVisible()));
        EXPECT_TRUE(FormControl<QPushButton>("SB_CONNECT")->isEnabled());
        EXPECT_TRUE(FormControl<QLineEdit>("E_IP")->isEnabled());
        EXPECT_TRUE(FormControl<QWidget>("LV_USER")->isEnabled());
        box->button(QMessageBox::Ok)->click();
    }

    // A screenshot of a window on top of the others.
    static void Screenshot(QWidget* window, const char* name) {
        window->raise();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 10000));
        // The window, as the X server shows it, is what the widget paints.
        (void)AwaitShown(window);
        EXPECT_FALSE(SaveScreenshot(window, name).empty()) << name;
    }

    // The message box showing `text` once it is there (null after the limit).
    static QMessageBox* AwaitBox(const QString& text, int limitMs = kLimitMs) {
        QMessageBox* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(w);
                    if (box != nullptr && box->isVisible() && box->text() == text) found = box;
                }
                return found != nullptr;
            },
            limitMs);
        return found;
    }
    static void CloseBoxes() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
                box->close();
            }
        }
    }

    std::string root_;
    std::string broker_;
    PrivateXServer desktop_;
    e2e::ServerRun server_;
    std::vector<std::unique_ptr<ChildProgram>> clients_;
    std::unique_ptr<TMainForm> form_;
};

}  // namespace velmora::windowtest
