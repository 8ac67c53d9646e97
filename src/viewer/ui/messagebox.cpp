/*
 * Makes an OK-only box with the given icon, caption and text and shows it without blocking. The
 * box deletes itself on close and is window-modal only when it has a parent.
 */
#include "viewer/ui/messagebox.h"

namespace velmora {

QMessageBox* ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                            const QString& text) {
    auto* box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
    box->setObjectName("MessageBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::NonModal);
    box->show();
    return box;
}

}  // namespace velmora
