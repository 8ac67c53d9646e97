#include "server/config/passwordhash.h"

#include <sodium.h>

namespace velmora {
namespace {

bool Ready() {
    // Safe to call again and from several threads; 1 means already done.
    return sodium_init() >= 0;
}

// The hash text as libsodium wants it: NUL-terminated, shorter than
// crypto_pwhash_STRBYTES.
bool AsHashText(std::string_view hash, char (&text)[crypto_pwhash_STRBYTES]) {
    if (hash.empty() || hash.size() >= sizeof text) return false;
    if (hash.find('\0') != std::string_view::npos) return false;
    hash.copy(text, hash.size());
    text[hash.size()] = '\0';
    return true;
}

}  // namespace

PasswordCost InteractivePasswordCost() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost CheapestPasswordCost() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

int HashPassword(std::string_view password, std::string* hash, PasswordCost cost) {
    if (password.empty()) return phEmpty;
    if (password.size() > kMaxPasswordBytes) return phTooLong;
    char text[crypto_pwhash_STRBYTES];
    if (!Ready() || crypto_pwhash_str(text, password.data(), password.size(), cost.ops,
                                      cost.memoryBytes) != 0) {
        return phNoMemory;
    }
    hash->assign(text);
    sodium_memzero(text, sizeof text);
    return phOk;
}

void ForgetPassword(std::string* secret) {
    if (!secret->empty()) sodium_memzero(secret->data(), secret->size());
    secret->clear();
}

bool PasswordHashUsable(std::string_view hash) {
    char text[crypto_pwhash_STRBYTES];
    if (!Ready() || !AsHashText(hash, text)) return false;
    // -1 for a text that is not a hash of a known kind with valid parameters.
    return crypto_pwhash_str_needs_rehash(text, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) >= 0;
}

bool PasswordMatches(std::string_view hash, std::string_view password) {
    char text[crypto_pwhash_STRBYTES];
    if (!Ready() || !AsHashText(hash, text)) return false;
    return crypto_pwhash_str_verify(text, password.data(), password.size()) == 0;
}

}  // namespace velmora
