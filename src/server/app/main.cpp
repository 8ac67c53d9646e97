// VelmoraServer in a build without windows: --headless only.
#include "server/app/headlessprogram.h"

int main(int argc, char** argv) {
    return velmora::ServerMain(argc, argv, nullptr);
}
