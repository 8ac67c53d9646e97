// VelmoraServer --set-password: sets, changes or removes the logon password
// in the settings file. On a terminal it asks twice without echo; otherwise
// it reads one line from its input. An empty password removes it. Only the
// hash goes into the file (as [USER] PASSWORD), and the file is then kept
// readable by its owner alone.
#pragma once

#include <cstdio>
#include <string>

namespace velmora {

// Exit codes of the command.
inline constexpr int kSetPasswordDone = 0;
inline constexpr int kSetPasswordFailed = 1;

// Reads the password from `inFd` and writes its hash into the settings file
// at `iniPath`; prompts and the outcome go to `out`, failures to `err`.
int RunSetPassword(const std::string& iniPath, int inFd, std::FILE* out, std::FILE* err);

}  // namespace velmora
