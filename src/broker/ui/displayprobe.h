// Whether the X server of $DISPLAY takes a connection, asked before Qt is:
// Qt ends the program when its platform cannot connect, and a broker that
// is shown without a reachable display runs without its window instead.
#pragma once

#include <string>

namespace velmora {

// True when a connection to the display could be made (it is closed again);
// otherwise false with a sentence in `why`.
bool DisplayReachable(std::string* why);

}  // namespace velmora
