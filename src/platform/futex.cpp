/*
 * Wraps the raw futex system call for the waits and wakes declared in futex.h. A wait turns
 * milliseconds into a relative timeout. A doorbell ring bumps the word with an atomic add before
 * it wakes, so a waiter holding the old count returns at once.
 */
#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace velmora {
namespace {

long Futex(const void* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

uint32_t* Word(const void* word) {
    return static_cast<uint32_t*>(const_cast<void*>(word));
}

}  // namespace

bool FutexWait(const void* word, uint32_t expected, uint32_t timeoutMs, bool shared) {
    const int op = shared ? FUTEX_WAIT : (FUTEX_WAIT | FUTEX_PRIVATE_FLAG);
    // 3500 ms becomes 3 s and 500000000 ns; UINT32_MAX passes no timeout at all, so that wait
    // never times out.
    timespec relative{static_cast<time_t>(timeoutMs / 1000),
                      static_cast<long>(timeoutMs % 1000) * 1000000L};
    const timespec* limit = timeoutMs == UINT32_MAX ? nullptr : &relative;
    if (Futex(word, op, expected, limit) == 0) return true;
    return errno != ETIMEDOUT;
}

void FutexWake(const void* word, bool shared) {
    const int op = shared ? FUTEX_WAKE : (FUTEX_WAKE | FUTEX_PRIVATE_FLAG);
    (void)Futex(word, op, INT_MAX, nullptr);
}

uint32_t Doorbell::Read(const void* word) {
    return __atomic_load_n(Word(word), __ATOMIC_ACQUIRE);
}

void Doorbell::Ring(void* word, bool shared) {
    __atomic_fetch_add(Word(word), 1u, __ATOMIC_ACQ_REL);
    FutexWake(word, shared);
}

}  // namespace velmora
