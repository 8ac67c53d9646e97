/*
 * Splits the text a user types into a host and an optional port, and turns a host into a dotted
 * IPv4 quad. Parsing trims blanks, splits at the last colon and checks the port. It then accepts
 * the host only as a valid quad or as a name made of letters, digits, '-' and '.', and never as
 * digits and dots that inet_pton refuses. Resolution passes a quad through as it stands and asks
 * getaddrinfo for the first IPv4 address of a name.
 */
#include "viewer/serveraddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>

namespace velmora {
namespace {

// A host name has at most 253 characters (RFC 1035).
constexpr size_t kMaxHost = 253;

bool HostNameCharacters(std::string_view host) {
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    // host must not be empty, which ParseServerAddress checks first; a leading '.' or '-' and an
    // empty label such as "a..b" are refused, while a trailing dot is not.
    return host.front() != '.' && host.front() != '-' && host.find("..") == std::string::npos;
}

bool DigitsAndDots(std::string_view host) {
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

bool IsDottedQuad(std::string_view text) {
    if (text.empty() || text.size() > 15 || !DigitsAndDots(text)) return false;
    in_addr parsed{};
    return inet_pton(AF_INET, std::string(text).c_str(), &parsed) == 1;
}

bool ParseServerAddress(std::string_view text, ServerAddress* out, std::string* why) {
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    text =
        first == std::string_view::npos ? std::string_view() : text.substr(first, last - first + 1);
    std::string_view host = text;
    uint16_t port = 0;
    // The last colon splits, so "a:b:80" keeps "a:b" as the host, which then fails the name check.
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const std::string_view digits = text.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            value == 0 || value > 65534) {
            *why = "포트 번호가 올바르지 않습니다 (1~65534): " + std::string(digits);
            return false;
        }
        port = static_cast<uint16_t>(value);
    }
    if (host.empty()) {
        *why = "주소가 비어 있습니다";
        return false;
    }
    const bool quad = IsDottedQuad(host);
    if (!quad && (host.size() > kMaxHost || DigitsAndDots(host) || !HostNameCharacters(host))) {
        *why = "IPv4 주소도 호스트 이름도 아닙니다: " + std::string(host.substr(0, 64)) +
               (host.size() > 64 ? "..." : "");
        return false;
    }
    out->host = std::string(host);
    out->port = port;
    return true;
}

bool ResolveServerHost(const std::string& host, std::string* dotted, std::string* why) {
    if (IsDottedQuad(host)) {
        *dotted = host;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *why = "호스트 이름을 찾을 수 없습니다: " + host + " (" + gai_strerror(rc) + ")";
        if (found != nullptr) freeaddrinfo(found);
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    // Only IPv4 was asked for, so the first result is read as a sockaddr_in.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr;
    freeaddrinfo(found);
    if (!ok) {
        *why = "호스트 이름을 찾을 수 없습니다: " + host;
        return false;
    }
    *dotted = text;
    return true;
}

}  // namespace velmora
