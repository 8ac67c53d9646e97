// The "사용자 정보" page: the group " 데스크탑 사용자 " with LV_USER, a read-only
// list of rows ("이름", "로그인 시간", "연결시간", 100 pixels each) with row
// select and small images. It shows the rows of a UserTable; each item
// keeps its image index under kImageRole.
#pragma once

#include <QIcon>
#include <QWidget>

class QTreeWidget;

namespace velmora {

class UserTable;

namespace serverui {

class UsersPage : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kImageRole = Qt::UserRole;  // the row's image index

    explicit UsersPage(QWidget* parent = nullptr);

    // Shows row `index` of the table as it is now (a new row is added).
    void ShowRow(const UserTable& table, int index);

    QTreeWidget* List() const { return list_; }

  private:
    QTreeWidget* list_ = nullptr;
    QIcon images_[3];
};

}  // namespace serverui
}  // namespace velmora
