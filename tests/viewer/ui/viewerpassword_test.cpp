// A server that asks for a logon password, called from the viewer's window:
// the remote-screen window asks for the password (masked), calls again with
// it, asks again after a wrong one, and shows the picture once the right one
// is given; the address's password is kept in memory for the next call and
// written nowhere; cancelling ends the call with the refusal's box.
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>

#include "server/config/passwordhash.h"
#include "viewer/ui/viewerwindowtest.h"

namespace velmora::windowtest {
namespace {

constexpr char kPassword[] = "문-pass4";

class PasswordCalls : public ViewerWindows {
  protected:
    void StartServerWithPassword() {
        std::string hash;
        ASSERT_EQ(HashPassword(kPassword, &hash), phOk);
        e2e::ServerSettings settings;
        settings.userKeys = {"PASSWORD=" + hash};
        settings.arguments = {"--source", "synthetic", "--scene", "typing", "--size", "320x200"};
        std::string error;
        ASSERT_TRUE(server_.Start(settings, &error)) << error;
    }
    // The password dialog once it shows (null after the limit).
    static QInputDialog* AwaitPasswordDialog() {
        QInputDialog* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* dialog = qobject_cast<QInputDialog*>(w);
                    if (dialog != nullptr && dialog->isVisible() &&
                        dialog->objectName() == QStringLiteral("DLG_PASSWORD")) {
                        found = dialog;
                    }
                }
                return found != nullptr;
            },
            kLimitMs);
        return found;
    }
    // Types into the dialog and presses one of its buttons, as a person does.
    static void Answer(QInputDialog* dialog, const QString& typed, const QString& button) {
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        field->setFocus();
        TypeText(field, typed);
        QAbstractButton* press = nullptr;
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons()) {
            if (b->text() == button) press = b;
        }
        ASSERT_NE(press, nullptr) << button.toStdString();
        QTest::mouseClick(press, Qt::LeftButton);
    }
};

TEST_F(PasswordCalls, TheWindowAsksForThePasswordAndTheRightOneShowsThePicture) {
    ASSERT_NO_FATAL_FAILURE(StartServerWithPassword());
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    const QString address = ServerAddress();
    ASSERT_NE(CallByButton(address), nullptr);

    QInputDialog* dialog = AwaitPasswordDialog();
    ASSERT_NE(dialog, nullptr) << "status: " << Status().toStdString() << "\n" << server_.Output();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("접속 암호"));
    EXPECT_EQ(dialog->labelText(),
              address + QStringLiteral(" 에 접속하려면 암호가 필요합니다.\n암호를 입력하십시오."));
    Screenshot(dialog, "viewer_password_dialog");
    ASSERT_NO_FATAL_FAILURE(Answer(dialog, QStringLiteral("문-pass5"), QStringLiteral("접속")));

    // A wrong one: the call is made again and the server refuses it again.
    dialog = AwaitPasswordDialog();
    ASSERT_NE(dialog, nullptr) << server_.Output();
    EXPECT_EQ(dialog->labelText(),
              address + QStringLiteral(" 의 접속 암호가 맞지 않습니다.\n다시 입력하십시오."));
    ASSERT_NO_FATAL_FAILURE(Answer(dialog, QString::fromUtf8(kPassword), QStringLiteral("접속")));

    QMessageBox* box = AwaitBox(address + QStringLiteral("와 연결되었습니다."));
    ASSERT_NE(box, nullptr) << Status().toStdString() << "\n" << server_.Output();
    box->button(QMessageBox::Ok)->click();
    ASSERT_FALSE(form_->Windows().empty());
    TViewer* window = form_->Windows().back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->View()->Figures().blocks > 0; }, kLimitMs))
        << "no picture";
    EXPECT_EQ(window->View()->Result(), vrConnected);
    Screenshot(window, "viewer_password_connected");

    // The next call of the address takes the kept password: no question.
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return FormControl<QPushButton>("SB_CONNECT")->isEnabled(); },
                                kLimitMs));
    ASSERT_NE(Connect(address), nullptr) << server_.Output();

    // The password is in no file of the viewer.
    QFile ini(QString::fromStdString(root_ + "/ZTVL.INI"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    EXPECT_TRUE(saved.contains(address.toUtf8())) << saved.toStdString();
    EXPECT_FALSE(saved.contains("pass4")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("pass5")) << saved.toStdString();
}

TEST_F(PasswordCalls, CancellingThePasswordEndsTheCallAsTheOtherRefusals) {
    ASSERT_NO_FATAL_FAILURE(StartServerWithPassword());
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    TViewer* window = CallByButton(ServerAddress());
    QInputDialog* dialog = AwaitPasswordDialog();
    ASSERT_NE(dialog, nullptr) << server_.Output();
    ASSERT_NO_FATAL_FAILURE(Answer(dialog, QString(), QStringLiteral("취소")));
    ExpectFailedCall(window, QStringLiteral("비밀번호가 맞지 않습니다."));
    EXPECT_EQ(form_->Users().Count(), 0);
}

}  // namespace
}  // namespace velmora::windowtest
