// The address a user types to call a server: a dotted IPv4 quad or a host
// name, optionally followed by ":PORT" (a server may listen on another port
// pair than the designed 8888). The text is kept as typed everywhere the
// user sees it; only the view's connect uses what it resolves to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

struct ServerAddress {
    std::string host;   // as typed, without the port
    uint16_t port = 0;  // 0 when the text names none
};

// Splits "HOST" or "HOST:PORT". False, with a sentence for the user, when
// the port is not 1..65534 (the server also uses P + 1) or the host is empty,
// longer than a host name can be, neither a dotted quad nor a host name
// (letters, digits, '-' and '.'), or digits and dots that are no quad
// ("10.1.2").
bool ParseServerAddress(std::string_view text, ServerAddress* out, std::string* why);

// The dotted quad of `host`: a quad as it stands, a name through the
// system's resolver (IPv4). False, with a sentence, when the name is not
// known. The resolver may wait on the network: never call it on a window's
// thread.
bool ResolveServerHost(const std::string& host, std::string* dotted, std::string* why);

// Whether `text` is a dotted IPv4 quad (four decimal numbers 0..255).
bool IsDottedQuad(std::string_view text);

}  // namespace velmora
