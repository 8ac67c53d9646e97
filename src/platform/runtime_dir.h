// The runtime directory: where the shared screen and pointer files, the
// broker's lock file and its critical log live.
//   $ZTVL_ROOT if set, else $XDG_RUNTIME_DIR/velmora, else /tmp/velmora-<uid>;
// created with mode 0700 when missing.
//
// The /tmp fallback sits where any user may put things first, so it is taken
// only as the user's own directory: never through a symbolic link (its last
// component is looked at with lstat and opened with O_NOFOLLOW), owned by the
// user, mode 0700 exactly. Anything else there is refused with a message that
// names it and says how to set ZTVL_ROOT. A ZTVL_ROOT the user sets is taken
// as given (links followed); like the XDG directory, it is refused only when
// it is another user's or others may write to it.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora {

// The directory, created if needed; empty when it cannot be created or is
// refused (`why`, when given, receives the reason).
std::string RuntimeDir(std::string* why = nullptr);

// RuntimeDir() + "/" + fileName, or empty when the directory is unusable.
std::string RuntimePath(const std::string& fileName, std::string* why = nullptr);

// Tests: puts the fallback under `parent` instead of /tmp, for the user
// `uid` (its name is velmora-<uid>, and it must belong to that user). An
// empty parent restores /tmp and the effective user.
void SetRuntimeFallbackForTesting(const std::string& parent, uid_t uid);

}  // namespace velmora
