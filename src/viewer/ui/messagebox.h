// The message boxes of the windows, with the design's texts and captions.
// They are shown without waiting for them (no nested event loop, so no
// handler of a window runs inside another): modal to their parent window,
// deleted when closed.
#pragma once

#include <QMessageBox>
#include <QString>

namespace velmora {

QMessageBox* ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                            const QString& text);

}  // namespace velmora
