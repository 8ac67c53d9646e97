/*
 * Builds the fixed-size About dialog: a picture, a bold label for the build date next to a Close
 * button, and a read-only history text. The date is written and the box is centred each time it is
 * shown, not once at construction.
 */
#include "broker/ui/tdlgabout.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "broker/ui/brokerpictures.h"

namespace velmora {
namespace {

// Each string becomes one line of the history box. A string may continue the one before it,
// because the entries are only joined with newlines.
const char* const kHistory[] = {
    "2003.04.14  시스템 종료시 종료확인 메시지 안나오도록 함.",
    "2003.07.17  Unknown Packet 메시지 변경.",
    "2003.07.19  서버 및 응용프로그램쪽의 수명 관리자에 시간함수 버그해결(",
    "연결 후 데이터를 송수신하지 않으면 끊어지는 현상).",
    "2003.07.22  LOG일짜 수정함.",
    "2003.07.24  한개의 브로커에서 복수의 서버에 접근하도록 바꿈.",
    "2003.07.30  CLIENT IF에 연결 상태정보 추가함.",
};

}  // namespace

// Qt::Tool makes this a tool window. The white Window colour together with autoFillBackground
// paints the whole dialog white behind its widgets.
TDLGABOUT::TDLGABOUT(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setObjectName(QStringLiteral("DLGABOUT"));
    setWindowTitle(QStringLiteral("About ZT Broker ?"));
    setFixedSize(424, 441);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* picture = new SvgPicture(QStringLiteral("about"), this);
    picture->setObjectName(QStringLiteral("IMG_ABOUT"));
    picture->setFixedSize(400, 120);
    layout->addWidget(picture, 0, Qt::AlignHCenter);

    auto* buildRow = new QHBoxLayout;
    buildRow->addWidget(new QLabel(QStringLiteral("LastBuild:"), this));
    lastBuild_ = new QLabel(this);
    lastBuild_->setObjectName(QStringLiteral("LB_LAST"));
    QFont bold = lastBuild_->font();
    bold.setBold(true);
    lastBuild_->setFont(bold);
    buildRow->addWidget(lastBuild_);
    buildRow->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close(&C)"), this);
    close->setObjectName(QStringLiteral("BTN_CLOSE"));
    // Close accepts the dialog, which ends the exec() that TMainForm::ShowAbout runs.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buildRow->addWidget(close);
    layout->addLayout(buildRow);

    auto* group = new QGroupBox(QStringLiteral(" Update History "), this);
    auto* groupLayout = new QVBoxLayout(group);
    auto* history = new QPlainTextEdit(group);
    history->setObjectName(QStringLiteral("MM_HISTORY"));
    history->setReadOnly(true);
    // One face for the Korean and the Latin of every line (with the default
    // face the digits of a Korean line come from another font than those of
    // a Latin one, and the lines look unlike).
    QFont face(QStringLiteral("NanumBarunGothic"));
    face.setPointSize(9);
    history->setFont(face);
    QStringList lines;
    // The entries are UTF-8 text, so they are decoded with fromUtf8; a Latin-1 decode would garble
    // the Korean.
    for (const char* line : kHistory) lines << QString::fromUtf8(line);
    history->setPlainText(lines.join(QLatin1Char('\n')));
    groupLayout->addWidget(history);
    layout->addWidget(group, 1);
}

void TDLGABOUT::showEvent(QShowEvent* event) {
    lastBuild_->setText(QString::fromLatin1(kLastBuild));
    if (QScreen* screen = this->screen()) {
        // frameGeometry includes the window frame, so centring it on the screen's available area
        // (without panels) places the whole window in the middle. This runs before the base
        // showEvent.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

}  // namespace velmora
