// The pictures of the viewer's windows, drawn as SVG in icons/ and compiled
// in: the program icon, the logo, and the three state images of LV_USER.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace velmora {

// The program's icon (velmora-viewer.svg).
QIcon ProgramIcon();
// The logo at `width` x `height`.
QPixmap LogoPicture(int width, int height);
// The image of an LV_USER state: 1 no window, 2 connected, 3 holding the
// control right (the list's image index).
QIcon UserStateIcon(int image);

}  // namespace velmora
