// Who may connect to the server: IPv4 addresses and CIDR ranges, as the
// settings file's [USER] ALLOW names them ("192.168.1.0/24, 10.0.0.7").
//
// An empty text allows every address, as the server always did. A text
// whose entries are all unusable allows no address at all: a mistyped list
// must not open the server to everyone. Entries are separated by commas or
// blanks; an entry that is not a dotted IPv4 address, optionally with a
// prefix length from 0 to 32, is left out and named to the caller. Host bits
// below the prefix are ignored ("10.1.2.3/24" is 10.1.2.0/24).
//
// The ranges are kept merged and sorted, so a look-up is a binary search
// whatever the length of the list. Immutable once made; any thread may read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class AllowList {
  public:
    // Every address allowed.
    AllowList() = default;

    // The list a settings text gives; `malformed`, when given, gets each
    // entry that was left out, as written.
    static AllowList Parse(std::string_view text, std::vector<std::string>* malformed = nullptr);

    // True when the text named nothing, so every address is allowed.
    bool AllowsEveryone() const { return open_; }
    // The address (network order) may connect.
    bool Allows(uint32_t addressRaw) const;
    // Disjoint ranges after merging (for the start-up report).
    size_t RangeCount() const { return ranges_.size(); }

  private:
    struct Range {
        uint32_t first, last;  // host order, inclusive
    };
    bool open_ = true;
    std::vector<Range> ranges_;  // sorted, disjoint, not adjacent
};

}  // namespace velmora
