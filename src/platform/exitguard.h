// A program's orderly end when a library ends the process under it. X
// libraries (Qt's platform among them) call exit() from whichever thread
// found the display connection broken; exit() would then tear down static
// objects that running threads still use, and never run the program's own
// shut-down. While the guard is armed, the first exit() from any thread runs
// the shut-down given once and ends the process at once (_exit) with the
// code given; another thread whose exit() reaches the guard meanwhile waits
// for that end. A
// shut-down that has not returned within the limit (a thread it waits for
// hangs on the lost display) ends the process anyway, with the late line on
// stderr.
//
// Process-wide. Arm and Disarm from the main thread, Disarm before main
// returns; the armed state is one atomic pointer, claimed once by the first
// exiting thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::exitguard {

// From now on exit() runs `shutDown`, then ends the process with `code`.
// Arming again replaces what an earlier Arm gave.
void Arm(std::function<void()> shutDown, int code, uint32_t limitMs, std::string lateLine);

// exit() ends the process in the ordinary way again (the program ends in
// its own way). Does nothing when not armed.
void Disarm();

}  // namespace velmora::exitguard
