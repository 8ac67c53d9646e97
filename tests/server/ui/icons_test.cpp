// The pictures of the server window: each is drawn at the sizes a tray and
// a list use, the two user images differ at every size, and a sheet of them
// (actual size and enlarged) is written for a person to look at.
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include "server/ui/icons.h"
#include "support/windows/windowtest.h"

namespace velmora::serverui {
namespace {

// Pixels that are not transparent.
int Drawn(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
}

TEST(ServerIcons, EachPictureIsDrawnAtTraySizesAndTheUserImagesDiffer) {
    const QIcon program = ProgramIcon();
    const QIcon gone = UserImage(1);
    const QIcon connected = UserImage(2);
    EXPECT_TRUE(UserImage(0).isNull());
    EXPECT_TRUE(UserImage(3).isNull());

    QPixmap sheet(3 * (16 + 22 + 4 * 22 + 24), 4 * 22 + 8);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = 4;
    for (const QIcon* icon : {&program, &gone, &connected}) {
        for (const int size : {16, 22}) {
            const QImage image = icon->pixmap(size, size).toImage();
            ASSERT_EQ(image.size(), QSize(size, size));
            EXPECT_GT(Drawn(image), size * size / 3) << "size " << size;
            painter.drawImage(x, 4, image);
            x += size + 4;
        }
        // Enlarged 4 times, pixel for pixel, to judge the 22-pixel drawing.
        painter.drawImage(QRect(x, 4, 4 * 22, 4 * 22), icon->pixmap(22, 22).toImage());
        x += 4 * 22 + 12;
    }
    painter.end();
    for (const int size : {16, 22}) {
        EXPECT_NE(gone.pixmap(size, size).toImage(), connected.pixmap(size, size).toImage());
        EXPECT_NE(program.pixmap(size, size).toImage(), connected.pixmap(size, size).toImage());
    }

    QLabel label;
    label.setPixmap(sheet);
    label.resize(sheet.size());
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    label.repaint();
    EXPECT_FALSE(windowtest::SaveScreenshot(&label, "server_icons").empty());
}

}  // namespace
}  // namespace velmora::serverui
