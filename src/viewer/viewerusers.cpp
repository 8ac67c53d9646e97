/*
 * Keeps the viewer's list of called servers and its last-called address in memory, backed by the
 * INI file. Load fills both from the file. Connected, Disconnected and ControlChanged find an
 * entry by exact caption and change only its image and time in memory. SetCurrent writes [CURRENT]
 * straight away, while the list reaches the file only when Save rewrites [USER].
 */
#include "viewer/viewerusers.h"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace velmora {
namespace {

constexpr std::string_view kCurrent = "CURRENT";
constexpr std::string_view kUser = "USER";
constexpr std::string_view kMissing = "??";

}  // namespace

// An empty directory means the working directory, so the path becomes "./ZTVL.INI".
ViewerUsers::ViewerUsers(const std::string& directory)
    : ini_((directory.empty() ? std::string(".") : directory) + "/ZTVL.INI") {}

bool ViewerUsers::Usable(const std::string& address) {
    return !address.empty() && address.size() <= kMaxAddress;
}

void ViewerUsers::Load() {
    users_.clear();
    current_.clear();
    // A negative load result leaves both the address and the list empty.
    if (ini_.Load() < 0) return;
    current_ = ini_.ReadString(kCurrent, kCurrent, "");
    // A value that is empty or too long is dropped, so Current() answers empty.
    if (!Usable(current_)) current_.clear();
    // The section in one pass, then its keys 1, 2, ... by name: a list of
    // thousands loads in linear time. The first of a repeated key counts.
    std::unordered_map<std::string, std::string> keys;
    for (auto& [key, value] : ini_.ReadSection(kUser))
        keys.emplace(std::move(key), std::move(value));
    for (size_t n = 1;; ++n) {
        const auto found = keys.find(std::to_string(n));
        if (found == keys.end() || found->second == kMissing) break;
        // A skipped value does not end the list: if 1 is empty and 2 is "a", one entry "a" loads.
        if (!Usable(found->second)) continue;
        users_.push_back({found->second, {}, kImageClosed});
    }
}

int ViewerUsers::SetCurrent(const std::string& address) {
    // The in-memory address changes even when the write fails.
    current_ = address;
    return ini_.WriteString(kCurrent, kCurrent, address);
}

int ViewerUsers::Find(const std::string& address) const {
    for (size_t i = 0; i < users_.size(); ++i) {
        if (users_[i].address == address) return static_cast<int>(i);
    }
    return -1;
}

int ViewerUsers::Connected(const std::string& address, const std::string& loginTime, bool* added) {
    // `added` must not be null.
    int index = Find(address);
    *added = index < 0;
    if (index < 0) {
        users_.push_back({address, {}, kImageClosed});
        // The index of the entry just appended.
        index = Count() - 1;
    }
    ViewerUser& user = users_[static_cast<size_t>(index)];
    user.image = kImageConnected;
    user.loginTime = loginTime;
    return index;
}

int ViewerUsers::Disconnected(const std::string& address) {
    const int index = Find(address);
    if (index >= 0) users_[static_cast<size_t>(index)].image = kImageClosed;
    return index;
}

int ViewerUsers::ControlChanged(const std::string& address, bool holds) {
    const int index = Find(address);
    if (index >= 0)
        users_[static_cast<size_t>(index)].image = holds ? kImageControl : kImageConnected;
    return index;
}

void ViewerUsers::Remove(int index) {
    if (index < 0 || index >= Count()) return;
    users_.erase(users_.begin() + index);
}

int ViewerUsers::Save() {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(users_.size());
    for (size_t i = 0; i < users_.size(); ++i) {
        // Keys are renumbered from 1, which closes the gaps left by skipped values and removals.
        entries.emplace_back(std::to_string(i + 1), users_[i].address);
    }
    return ini_.ReplaceSection(kUser, entries);
}

}  // namespace velmora
