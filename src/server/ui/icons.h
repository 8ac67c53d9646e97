// The server window's pictures, drawn once as SVG (icons/, compiled in):
// the program's icon (window, tray and desktop entry) and the user list's
// images. Each icon holds pixmaps rendered for the sizes a tray and a list
// ask for, so nothing depends on Qt's SVG plugins being installed.
#pragma once

#include <QIcon>

namespace velmora::serverui {

// The sizes each icon is rendered at.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

QIcon ProgramIcon();
// The user list's image by its index: 1 gone, 2 connected; a null icon for
// any other index.
QIcon UserImage(int image);

}  // namespace velmora::serverui
