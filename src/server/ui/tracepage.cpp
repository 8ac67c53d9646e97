#include "server/ui/tracepage.h"

#include <QCheckBox>
#include <QListWidget>
#include <QScrollBar>
#include <QVBoxLayout>

#include "server/ui/messageboxes.h"

namespace velmora::serverui {

TracePage::TracePage(QCheckBox* traceBox, QWidget* parent) : QWidget(parent) {
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("LB_TRACE"));
    // Every line is one text row: the list lays out thousands of lines a
    // second without measuring each.
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(4);
    if (traceBox != nullptr) layout->addWidget(traceBox);
    layout->addWidget(list_, 1);
}

void TracePage::Append(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    QScrollBar* bar = list_->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    // Only the last kTraceLines of a long batch can stay.
    const size_t first = lines.size() > size_t(kTraceLines) ? lines.size() - kTraceLines : 0;
    list_->setUpdatesEnabled(false);
    for (size_t i = first; i < lines.size(); ++i) list_->addItem(Text(lines[i]));
    while (list_->count() > kTraceLines) delete list_->takeItem(0);
    list_->setUpdatesEnabled(true);
    if (atEnd) list_->scrollToBottom();
}

}  // namespace velmora::serverui
