// The servers a viewer has called, as its main window lists them (LV_USER),
// and the viewer's address file "ZTVL.INI": [CURRENT] CURRENT holds the
// address called last, [USER] 1, 2, ... the list in order.
//
// An entry's image tells its state: 1 no window open for the address, 2
// connected, 3 connected and holding the control right. Entries are found by
// their caption, the address exactly as the user typed it.
//
// Loading stops at the first missing key, as designed ([USER] 1, 2 and 4
// load two entries). What is not an address is left out: an empty value, or
// one longer than a host name and port can be (a damaged file must not
// freeze the window with a megabyte-long caption). The file is rewritten
// whole (one rewrite) after every successful call and every removal.
//
// Not locked: the main window's thread owns it.
#pragma once

#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace velmora {

struct ViewerUser {
    std::string address;    // the caption
    std::string loginTime;  // "yy-mm-dd hh:mm" of the last logon, empty before one
    int image = 1;
};

class ViewerUsers {
  public:
    static constexpr int kImageClosed = 1;
    static constexpr int kImageConnected = 2;
    static constexpr int kImageControl = 3;
    // A host name (253) and ":65534".
    static constexpr size_t kMaxAddress = 259;

    // The file's path: "ZTVL.INI" in `directory`.
    explicit ViewerUsers(const std::string& directory);

    // Reads [CURRENT] and [USER]; a missing file or section gives an empty
    // address and an empty list.
    void Load();

    const std::string& Current() const { return current_; }
    // [CURRENT] CURRENT <- address (on every call). An iniFile result.
    int SetCurrent(const std::string& address);

    int Count() const { return static_cast<int>(users_.size()); }
    const ViewerUser& At(int index) const { return users_[static_cast<size_t>(index)]; }
    // The entry whose caption is `address`, or -1.
    int Find(const std::string& address) const;

    // A logon succeeded: the entry of that address gets image 2 and the time;
    // a new address is added at the end. Answers the entry's index; *added
    // tells whether it is new.
    int Connected(const std::string& address, const std::string& loginTime, bool* added);
    // The address's window closed: image 1. The index, or -1.
    int Disconnected(const std::string& address);
    // The control right came (3) or went (2). The index, or -1.
    int ControlChanged(const std::string& address, bool holds);
    void Remove(int index);

    // [USER] rewritten as 1 .. Count(), in list order. An iniFile result.
    int Save();

    const std::string& Path() const { return ini_.Path(); }
    // Whether Save could write the file now; the reason in `why` if not.
    bool CanSave(std::string* why) const { return ini_.CanSave(why); }

  private:
    static bool Usable(const std::string& address);

    IniFile ini_;
    std::string current_;
    std::vector<ViewerUser> users_;
};

}  // namespace velmora
