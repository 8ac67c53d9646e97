/*
 * Turns SIGINT and SIGTERM into bytes on a pipe. OnSignal writes one byte, and the loop that
 * watches ReadFd calls Take to drain it. Install must run first: until then ReadFd gives -1 and
 * Take returns false.
 */
#include "server/app/terminationsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {
namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
    // write may change errno, so it is put back for the interrupted code.
    const int saved = errno;
    const char byte = 1;
    (void)!write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool TerminationSignals::Install() {
    if (g_pipe[0] >= 0) return true;
    // The non-blocking write end lets the handler's write fail on a full pipe instead of stopping
    // the signalled thread.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

int TerminationSignals::ReadFd() {
    return g_pipe[0];
}

bool TerminationSignals::Take() {
    bool came = false;
    char bytes[16];
    while (g_pipe[0] >= 0 && read(g_pipe[0], bytes, sizeof bytes) > 0) came = true;
    return came;
}

}  // namespace velmora
