// VelmoraViewer of a build without windows: the headless program only.
#include "viewer/viewerprogram.h"

int main(int argc, char** argv) {
    return velmora::RunViewerProgram(argc, argv, nullptr);
}
