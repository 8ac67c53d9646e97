// Whether a viewer's logon request opens a session when the server has a
// password, and which addresses are refused for failing too often.
//
// The request must be a whole 200-byte LOGON_REQUEST whose password field,
// read up to its first NUL or its 100th byte and never beyond, is the
// password of the hash; a hash that cannot be checked matches nothing (a
// broken lock does not open the door). Five failures from one address
// within a minute refuse that address's logons for a minute without
// checking, so a flood of wrong passwords cannot keep the server hashing;
// the trace says so once per block. A logon that succeeds forgets the
// address's failures.
//
// A check costs tens of milliseconds and 64 MiB at the interactive cost, so
// checks are computed one at a time, however many viewers log on together;
// a check that waited looks at the block again first, so however many
// requests of one address arrive together, at most five are hashed.
//
// Locks: checkLock_ serialises the checks, then tableLock_ guards the
// failure table (taken alone, or under checkLock_; never the other way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/tick.h"

namespace velmora {

class LogonGate {
  public:
    static constexpr int kFailuresToBlock = 5;
    static constexpr uint32_t kFailureWindowMs = 60000;
    static constexpr uint32_t kBlockMs = 60000;
    // Addresses whose failures are remembered; beyond them the quietest is
    // forgotten first.
    static constexpr size_t kAddresses = 1024;

    using Matcher = std::function<bool(std::string_view hash, std::string_view password)>;
    using Trace = std::function<void(const std::string&)>;

    // `matcher` compares a password with a hash (PasswordMatches unless a
    // test counts the computations); `trace` gets the gate's lines.
    explicit LogonGate(Trace trace = {}, const Clock& clock = SystemClock::Instance(),
                       Matcher matcher = {});

    // The LOGON_ANSWER code for a first message of `length` bytes from the
    // address (dotted text) when the password's hash is `hash` (not empty):
    // laAccepted or laWrongPassword.
    int16_t Check(std::string_view hash, const std::string& address, const uint8_t* request,
                  size_t length);

    // Whether the address's logons are refused unchecked now.
    bool Blocked(const std::string& address);

  private:
    struct Failures {
        uint32_t at[kFailuresToBlock] = {};  // ticks of the latest failures, a ring
        int count = 0;                       // failures in the ring (at most 5)
        int next = 0;
        bool blocked = false;
        uint32_t blockedAt = 0;
        uint32_t last = 0;  // tick of the latest failure
    };
    // Under tableLock_: the entry is blocked now (an ended block is removed).
    bool BlockedLocked(const std::string& address, uint32_t now);
    // Counts a failure; true when it blocks the address.
    bool NoteFailure(const std::string& address, uint32_t now);
    void MakeRoom(uint32_t now);
    void Say(const std::string& text);

    const Trace trace_;
    const Clock& clock_;
    const Matcher matcher_;
    std::mutex checkLock_;
    std::mutex tableLock_;
    std::unordered_map<std::string, Failures> failures_;
};

}  // namespace velmora
