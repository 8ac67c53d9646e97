// A connection to an X display that the display's going away never ends the
// process with.
//
// Xlib's defaults print "X connection to :N broken" and call exit() from
// inside whichever call noticed the loss, on whichever thread, while other
// threads still run (and an exit that waits for one of them never ends).
// Here the process-wide I/O error handler is a silent one, and each
// connection's exit handler only marks the connection lost and lets the
// call return (Xlib then answers every further call on it with a failure).
// It also gives back the display lock that Xlib keeps for the thread that hit
// the error, so that another thread can still close the connection.
//
// Users look at Lost() before each use (calls on a lost connection do nothing
// but fill Xlib's request buffer, which then complains on stderr) and stop
// what they do; Close() is always safe.
//
// Open first tries the display with a bare XCB connection, so that a display
// that refuses us (a wrong name, no permission) gives one sentence of ours
// instead of Xlib's own lines on stderr.
//
// Lock: lost_ is atomic; the Display follows Xlib's rules (one thread at a
// time, or the caller's own lock).
#pragma once

#include <atomic>
#include <string>

// Xlib's Display, without Xlib's macros (None, Bool, Status, ...) in every
// file that includes this one.
struct _XDisplay;

namespace velmora {

class XConnection {
  public:
    XConnection() = default;
    ~XConnection() { Close(); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Connects to `name` (empty: $DISPLAY). False with a sentence that names
    // the display in `error`.
    bool Open(const std::string& name, std::string* error);
    void Close();

    bool IsOpen() const { return display_ != nullptr; }
    _XDisplay* Get() const { return display_; }
    // True once the display went away.
    bool Lost() const { return lost_.load(); }
    // The display as the user would name it (":0"), valid after Open.
    const std::string& Name() const { return name_; }

    // Installs the silent process-wide I/O error handler (Open does it too).
    static void InstallQuietIoErrorHandler();

  private:
    static void OnLost(_XDisplay* display, void* self);

    _XDisplay* display_ = nullptr;
    std::atomic<bool> lost_{false};
    std::string name_;
};

// The display name as the user gave it, or $DISPLAY's, for messages.
std::string DisplayNameForUser(const std::string& name);

}  // namespace velmora
