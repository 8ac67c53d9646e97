// Waiting on a 32-bit word, within one process or across processes.
//
// A waiter reads the word, looks for work, and then waits "while the word
// still holds what it read": a wake that came in between changed the word,
// so it is never lost. A waker changes the word first (a doorbell counts up)
// and then wakes. Words in shared memory (a MAP_SHARED mapping that other
// processes map too) are waited on with shared = true; the kernel then finds
// the waiters of every process that maps the same page.
//
// The word must be 4-byte aligned.
#pragma once

#include <cstdint>

namespace velmora {

// Waits until the word no longer holds `expected`, a wake arrives, or
// timeoutMs passes (UINT32_MAX: no limit). False only when the time ran out;
// true also when the word differed at once or the wait was interrupted.
bool FutexWait(const void* word, uint32_t expected, uint32_t timeoutMs, bool shared);

// Wakes every waiter on the word.
void FutexWake(const void* word, bool shared);

// A doorbell: one word that wakers count up and waiters wait on.
//   const uint32_t seen = Doorbell::Read(word);
//   ... look for work; nothing to do ...
//   Doorbell::Wait(word, seen, ms, shared);
// and elsewhere Doorbell::Ring(word, shared).
struct Doorbell {
    static uint32_t Read(const void* word);
    static void Ring(void* word, bool shared);
    static bool Wait(const void* word, uint32_t seen, uint32_t timeoutMs, bool shared) {
        return FutexWait(word, seen, timeoutMs, shared);
    }
};

}  // namespace velmora
