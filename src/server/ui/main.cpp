// VelmoraServer: the tray program, or --headless.
#include "server/app/headlessprogram.h"
#include "server/ui/windowentry.h"

// Builds with LeakSanitizer: the D-Bus library keeps a buffer for the life of
// the process, which Qt's platform services open once; it is not ours to
// free. (Any other build ignores this function.)
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    return velmora::ServerMain(argc, argv, &velmora::serverui::RunWindowProgram);
}
