// main() of a window test program: starts the private X server with a
// window manager and a tray host, points DISPLAY and the Qt platform at it,
// makes the QApplication, and runs the tests. Listing the tests (what ctest
// does to find them) needs no X server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/windows/windowtest.h"

// libdbus keeps a buffer for the life of the process, which Qt's platform
// services open once; it is not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    bool listing = false;  // before InitGoogleTest, which takes its own flags out of argv
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    velmora::PrivateXServer& x = velmora::windowtest::XServer();
    std::string error;
    if (!x.Start(1280, 1024, true, &error) || !x.StartTrayHost(&error)) {
        std::fprintf(stderr, "window tests: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", x.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("QT_QPA_PLATFORMTHEME");
    unsetenv("SESSION_MANAGER");
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    x.Stop();
    return result;
}
