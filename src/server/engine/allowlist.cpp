/*
 * Turns a settings text into sorted, merged ranges of host-order IPv4 addresses and answers
 * whether an address falls in one. Parse cuts the text at separators, converts each entry with
 * ParseEntry and names the ones it cannot convert, then sorts the ranges by start and merges them;
 * Allows binary-searches the result.
 */
#include "server/engine/allowlist.h"

#include <arpa/inet.h>

#include <algorithm>

namespace velmora {
namespace {

bool IsSeparator(char c) {
    return c == ',' || c == ' ' || c == '\t';
}

// "a.b.c.d" or "a.b.c.d/n" into an inclusive range of host-order addresses.
bool ParseEntry(std::string_view entry, uint32_t* first, uint32_t* last) {
    const size_t slash = entry.find('/');
    const std::string_view address = entry.substr(0, slash);
    int prefix = 32;
    if (slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        // At most two digits, so values up to 99 reach the range check below; a field such as
        // "/032" or "/" alone is refused.
        if (digits.empty() || digits.size() > 2) return false;
        prefix = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > 32) return false;
    }
    // The longest dotted quad is 15 characters; inet_pton wants a string.
    if (address.size() > 15) return false;
    const std::string text(address);
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    const uint32_t host = ntohl(parsed.s_addr);
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    *first = host & mask;
    *last = *first | ~mask;
    return true;
}

}  // namespace

AllowList AllowList::Parse(std::string_view text, std::vector<std::string>* malformed) {
    AllowList list;
    bool named = false;
    size_t at = 0;
    while (at < text.size()) {
        if (IsSeparator(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        const std::string_view entry = text.substr(at, end - at);
        at = end;
        named = true;
        Range r{};
        if (ParseEntry(entry, &r.first, &r.last)) {
            list.ranges_.push_back(r);
        } else if (malformed != nullptr) {
            malformed->emplace_back(entry);
        }
    }
    // Open only when no entry was found at all: a text of nothing but bad entries leaves open_
    // false and no ranges, so Allows refuses every address.
    list.open_ = !named;
    std::sort(list.ranges_.begin(), list.ranges_.end(),
              [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const Range& r : list.ranges_) {
        // Overlapping or touching ranges become one (last + 1 cannot wrap
        // unless last is the top address, which nothing can follow).
        if (!merged.empty() && merged.back().last != UINT32_MAX &&
            r.first <= merged.back().last + 1) {
            merged.back().last = std::max(merged.back().last, r.last);
        } else if (!merged.empty() && merged.back().last == UINT32_MAX) {
            continue;
        } else {
            merged.push_back(r);
        }
    }
    list.ranges_ = std::move(merged);
    return list;
}

bool AllowList::Allows(uint32_t addressRaw) const {
    if (open_) return true;
    const uint32_t address = ntohl(addressRaw);
    // The last range that starts at or below the address.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                               [](uint32_t a, const Range& r) { return a < r.first; });
    if (it == ranges_.begin()) return false;
    --it;
    return address <= it->last;
}

}  // namespace velmora
