/*
 * Decides each logon request and keeps, per address, a small table of recent failures. Check first
 * refuses an address that is blocked, without reading the request. It then reads the record and
 * runs the matcher while holding checkLock_. A miss goes through NoteFailure, which blocks the
 * address on its fifth failure within the window. MakeRoom keeps the table at kAddresses entries
 * by evicting when a new address arrives.
 */
#include "server/screen/logongate.h"

#include <string.h>

#include "protocol/appmessages.h"
#include "server/config/passwordhash.h"

namespace velmora {

LogonGate::LogonGate(Trace trace, const Clock& clock, Matcher matcher)
    : trace_(std::move(trace)),
      clock_(clock),
      matcher_(matcher ? std::move(matcher) : Matcher(PasswordMatches)) {}

void LogonGate::Say(const std::string& text) {
    if (trace_) trace_(text);
}

bool LogonGate::Blocked(const std::string& address) {
    std::lock_guard<std::mutex> guard(tableLock_);
    return BlockedLocked(address, clock_.Now());
}

bool LogonGate::BlockedLocked(const std::string& address, uint32_t now) {
    const auto it = failures_.find(address);
    if (it == failures_.end() || !it->second.blocked) return false;
    // Once a block has lasted kBlockMs, the whole entry is erased, so the address starts again
    // with no failures counted.
    if (TickDiff(now, it->second.blockedAt) < kBlockMs) return true;
    failures_.erase(it);  // the block is over, and its failures with it
    return false;
}

int16_t LogonGate::Check(std::string_view hash, const std::string& address, const uint8_t* request,
                         size_t length) {
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        if (BlockedLocked(address, clock_.Now())) return laWrongPassword;
    }
    bool matches = false, blockedNow = false;
    LOGON_REQUEST copy;
    // A request that cannot be read counts as a failure, and no hashing is done for it.
    if (ReadRecord(request, length, &copy) != amOk) {
        blockedNow = NoteFailure(address, clock_.Now());
    } else {
        // Checks wait for each other; one that waited sees a block the
        // checks before it made, so an address gets no more than its five.
        std::lock_guard<std::mutex> check(checkLock_);
        {
            std::lock_guard<std::mutex> guard(tableLock_);
            if (BlockedLocked(address, clock_.Now())) {
                // The copy holds the password, so it is zeroed on this return and on the normal
                // path below.
                explicit_bzero(&copy, sizeof copy);
                return laWrongPassword;
            }
        }
        matches = matcher_(hash, FieldText(copy.password));
        if (matches) {
            std::lock_guard<std::mutex> guard(tableLock_);
            failures_.erase(address);
        } else {
            blockedNow = NoteFailure(address, clock_.Now());
        }
    }
    explicit_bzero(&copy, sizeof copy);
    if (matches) return laAccepted;
    Say("logon from " + address + " refused: wrong password");
    if (blockedNow) {
        Say("logons from " + address + " are refused for 60 s without checking: " +
            std::to_string(kFailuresToBlock) + " wrong passwords within 60 s");
    }
    return laWrongPassword;
}

bool LogonGate::NoteFailure(const std::string& address, uint32_t now) {
    std::lock_guard<std::mutex> guard(tableLock_);
    // Only a new address can grow the table, so room is made only for one that has no entry yet.
    if (failures_.find(address) == failures_.end()) MakeRoom(now);
    Failures& f = failures_[address];
    // Returning false here keeps the block trace to one line per block.
    if (f.blocked) return false;  // blocked meanwhile by a request of another length
    f.at[f.next] = now;
    // The five ticks form a ring: once five are stored, next wraps to 0 and count stays at 5, so a
    // sixth failure overwrites the oldest.
    f.next = (f.next + 1) % kFailuresToBlock;
    if (f.count < kFailuresToBlock) ++f.count;
    f.last = now;
    int recent = 0;
    // Only failures inside the window count. Failures at 0, 10, 20, 30 and 70 s give recent = 4 at
    // 70 s, because the one at 0 s is out of the window, so there is no block.
    for (int i = 0; i < f.count; ++i) recent += TickDiff(now, f.at[i]) < kFailureWindowMs;
    if (recent < kFailuresToBlock) return false;
    f.blocked = true;
    f.blockedAt = now;
    return true;
}

void LogonGate::MakeRoom(uint32_t now) {
    if (failures_.size() < kAddresses) return;
    // Forget what no longer counts: failures out of the window, ended blocks.
    for (auto it = failures_.begin(); it != failures_.end();) {
        const Failures& f = it->second;
        const bool over = f.blocked ? TickDiff(now, f.blockedAt) >= kBlockMs
                                    : TickDiff(now, f.last) >= kFailureWindowMs;
        it = over ? failures_.erase(it) : std::next(it);
    }
    if (failures_.size() < kAddresses) return;
    // Still full: the address whose latest failure is the oldest goes.
    auto oldest = failures_.begin();
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        // The largest tick difference marks the entry whose latest failure is the oldest.
        if (TickDiff(now, it->second.last) > TickDiff(now, oldest->second.last)) oldest = it;
    }
    failures_.erase(oldest);
}

}  // namespace velmora
