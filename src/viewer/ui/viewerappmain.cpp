// VelmoraViewer: calls Velmora servers and shows their desktops. Without
// arguments it opens its windows; with --headless it runs without them.
#include "viewer/ui/viewerapp.h"
#include "viewer/viewerprogram.h"

// Builds with LeakSanitizer: the D-Bus library keeps a buffer for the life of
// the process, which Qt's platform services open once; it is not ours to
// free. (Any other build ignores this function.)
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    return velmora::RunViewerProgram(argc, argv, &velmora::RunWindows);
}
