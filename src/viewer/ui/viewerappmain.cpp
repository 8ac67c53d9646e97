// VelmoraViewer: calls Velmora servers and shows their desktops. Without
// arguments it opens its windows; with --headless it runs without them.
#include "viewer/ui/viewerapp.h"
#include "viewer/viewerprogram.h"

int main(int argc, char** argv) {
    return velmora::RunViewerProgram(argc, argv, &velmora::RunWindows);
}
