// A wake-up that threads blocked in poll can include among their
// descriptors: once Signal() has been called the descriptor stays readable,
// so every waiter, now and later, returns at once. Used to end the socket
// waits of an engine that shuts down, instead of letting each run out.
//
// Lock: none; Signal and Fd may be called from any thread.
#pragma once

namespace velmora {

class WakeEvent {
  public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // The descriptor to poll for POLLIN; -1 when none could be made (the
    // waits then run to their time-outs, as before).
    int Fd() const { return fd_; }
    void Signal();
    // Makes the descriptor quiet again (an engine that starts anew).
    void Reset();

  private:
    int fd_ = -1;
};

}  // namespace velmora
