/*
 * Keeps rows_ and index_ in step. Connected appends a row only for a new name and otherwise
 * refreshes that row's time and image. Disconnected only marks an indexed row gone.
 */
#include "server/app/usertable.h"

namespace velmora {

int UserTable::Connected(const std::string& name, const std::string& time) {
    const auto [at, added] = index_.try_emplace(name, rows_.size());
    if (added) rows_.push_back({name, time, kImageConnected});
    Row& row = rows_[at->second];
    row.logonTime = time;
    row.image = kImageConnected;
    return int(at->second);
}

int UserTable::Disconnected(const std::string& name) {
    const auto at = index_.find(name);
    if (at == index_.end()) return -1;
    rows_[at->second].image = kImageGone;
    return int(at->second);
}

}  // namespace velmora
