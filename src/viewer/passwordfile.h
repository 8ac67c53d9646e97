// The password a viewer gives a server, from a file (VelmoraViewer
// --headless --password-file FILE): the file's first line, without its end.
// An empty line means no password. The password's text is never put into a
// message, so a failure can be printed or logged as it is.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// The logon request's password field holds 100 bytes ending at a NUL.
inline constexpr size_t kMaxViewerPasswordBytes = 99;

// Results of ReadPasswordFile.
inline constexpr int pfOk = 1;
inline constexpr int pfUnreadable = -1;  // missing, not a plain file, or no permission
inline constexpr int pfTooLong = -2;     // a first line beyond 99 bytes
inline constexpr int pfHasNul = -3;      // a NUL byte in the first line

// Reads the password; a sentence naming the file (not its content) in
// `error` on failure.
[[nodiscard]] int ReadPasswordFile(const std::string& path, std::string* password,
                                   std::string* error);

}  // namespace velmora
