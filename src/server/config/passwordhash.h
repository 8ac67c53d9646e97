// The server's logon password, kept only as a salted, deliberately slow hash
// (libsodium's crypto_pwhash_str: Argon2id, with its parameters and salt in
// the text) in [USER] PASSWORD of "ZTVLSRV.INI". The password itself is
// never stored.
//
// The functions are thread-safe. A check costs what the hash's parameters
// say (tens of milliseconds and 64 MiB at the interactive cost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// The logon request's password field holds 100 bytes and ends at a NUL
// inside it, so a password has at most 99 bytes.
inline constexpr size_t kMaxPasswordBytes = 99;

// What one hash costs to compute: libsodium's operations and memory limits.
struct PasswordCost {
    unsigned long long ops;
    size_t memoryBytes;
};
// The cost the program uses (libsodium's interactive limits).
PasswordCost InteractivePasswordCost();
// The smallest cost libsodium allows: for tests, never for a real password.
PasswordCost CheapestPasswordCost();

// Results of HashPassword.
inline constexpr int phOk = 1;
inline constexpr int phEmpty = -1;     // an empty password has no hash (it means none)
inline constexpr int phTooLong = -2;   // more than kMaxPasswordBytes
inline constexpr int phNoMemory = -3;  // libsodium could not compute the hash

// The hash text of a password.
[[nodiscard]] int HashPassword(std::string_view password, std::string* hash,
                               PasswordCost cost = InteractivePasswordCost());

// Overwrites a password held in memory and empties it.
void ForgetPassword(std::string* secret);

// True when libsodium can check passwords against this text.
bool PasswordHashUsable(std::string_view hash);

// True when the password is the one the hash was made of; false for any
// other password and for a hash that is not usable.
bool PasswordMatches(std::string_view hash, std::string_view password);

}  // namespace velmora
