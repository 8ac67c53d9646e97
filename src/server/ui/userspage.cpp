/*
 * Builds the read-only user list and shows the rows of a UserTable in it. Items are matched to
 * table rows by position. ShowRow updates the item at the row's index. When no item is there, it
 * appends a new one at the end, so the new item lands at that index only when the index equals the
 * current item count.
 */
#include "server/ui/userspage.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "server/app/usertable.h"
#include "server/ui/icons.h"
#include "server/ui/messageboxes.h"

namespace velmora::serverui {
namespace {

constexpr int kColumnWidth = 100;

}  // namespace

UsersPage::UsersPage(QWidget* parent) : QWidget(parent) {
    // There is one icon for each image index 0, 1 and 2; ShowRow gives an empty icon for any other
    // index.
    for (int i = 0; i < 3; ++i) images_[i] = UserImage(i);
    list_ = new QTreeWidget;
    list_->setObjectName(QStringLiteral("LV_USER"));
    list_->setColumnCount(3);
    list_->setHeaderLabels(
        {QStringLiteral("이름"), QStringLiteral("로그인 시간"), QStringLiteral("연결시간")});
    for (int column = 0; column < 3; ++column) list_->setColumnWidth(column, kColumnWidth);
    // The logon time is shown whole: in this font it needs more than the
    // form's 100 pixels.
    const int timeWidth =
        list_->fontMetrics().horizontalAdvance(QStringLiteral("00-00-00 00:00:00")) + 16;
    list_->setColumnWidth(1, std::max(kColumnWidth, timeWidth));
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setIconSize(QSize(16, 16));
    list_->header()->setStretchLastSection(false);

    auto* group = new QGroupBox(QStringLiteral(" 데스크탑 사용자 "));
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(6, 4, 6, 6);
    inner->addWidget(list_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->addWidget(group);
}

void UsersPage::ShowRow(const UserTable& table, int index) {
    // A negative index, or one past the table's last row, changes nothing.
    if (index < 0 || size_t(index) >= table.Rows().size()) return;
    const UserTable::Row& row = table.Rows()[size_t(index)];
    QTreeWidgetItem* item = list_->topLevelItem(index);
    if (item == nullptr) {
        item = new QTreeWidgetItem(list_);
        // The name is written only when the item is created; later calls refresh the logon time
        // and image but keep the first name.
        item->setText(0, Text(row.name));
    }
    item->setText(1, Text(row.logonTime));  // "연결시간" stays empty, as designed
    // The raw index is stored even when it is outside 0..2 and the icon is therefore empty.
    item->setData(0, kImageRole, row.image);
    item->setIcon(0, row.image >= 0 && row.image < 3 ? images_[row.image] : QIcon());
}

}  // namespace velmora::serverui
