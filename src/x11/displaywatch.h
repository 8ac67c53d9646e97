// The watch a program keeps on the X display it works on, through a
// connection of its own that asks for nothing: its descriptor becomes
// readable when the display sends something or goes away, and Check() then
// says which. A program polls Fd() with its other descriptors (the headless
// server's main loop; a window program's socket notifier) and shuts down in
// order once Check() answers false. Costs nothing while the display is
// there.
//
// Not thread-safe: one thread checks.
#pragma once

#include <string>

#include "x11/xconnection.h"

namespace velmora {

class DisplayWatch {
  public:
    // False with a sentence when the display refuses the connection.
    bool Open(const std::string& name, std::string* error) { return connection_.Open(name, error); }
    void Close() { connection_.Close(); }
    bool IsOpen() const { return connection_.IsOpen(); }

    // -1 when not open.
    int Fd() const;
    // Takes what waits on the connection without blocking; false once the
    // display has gone.
    bool Check();
    bool Lost() const { return connection_.Lost(); }
    const std::string& Name() const { return connection_.Name(); }

  private:
    XConnection connection_;
};

}  // namespace velmora
