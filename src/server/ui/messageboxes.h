// The window's message boxes: the design's captions and texts, Korean
// buttons, the design's icons. Each runs modally and returns when answered.
#pragma once

#include <QMessageBox>
#include <QString>
#include <string>

namespace velmora::serverui {

// A question with Yes and No and the information icon: true on Yes.
bool AskYesNo(QWidget* parent, const QString& caption, const QString& text);
// A notice with one button.
void Inform(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon);

// Texts of the core are UTF-8.
inline QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}
inline QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace velmora::serverui
