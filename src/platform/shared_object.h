// The POSIX shared-memory objects behind named mutexes and shared memory:
// creating and opening them with the checks both need, and the users' lock
// that lets an object go with its last user.
//
// /dev/shm is shared by every user, so anyone may create an object under a
// name we are going to use. An object we open must therefore be ours and
// closed to others (mode 0600); one that is not is refused, never used.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace velmora {

// Creates `objectName` exclusively with mode 0600 whatever the umask. Answers
// the descriptor, or -errno (-EEXIST when the object exists); `why` says why.
int CreateSharedObject(const std::string& objectName, std::string* why);

// Opens an existing object for reading and writing. Answers the descriptor,
// or -errno (-ENOENT when it does not exist, -EACCES when it belongs to
// another user or others may open it); `why` says why.
int OpenSharedObject(const std::string& objectName, std::string* why);

// Creates the object, or opens it when it exists, and joins its users: a
// shared flock held for as long as the descriptor stays open. An object that
// loses its name to its last user closing it while we open it is let go and
// the name created or opened anew, so two users of one name always share one
// object. Answers the descriptor, or -errno; `why` says why.
int JoinSharedObject(const std::string& objectName, std::string* why);

// Leaves the users of a joined object and closes `fd`. The last user alive
// (it can turn its shared lock into an exclusive one) removes the name; an
// opener waits on its shared lock meanwhile and then finds the name gone.
// A process that ends without leaving drops its lock all the same, so the
// name goes with whichever user leaves last after it.
void LeaveSharedObject(int fd, const std::string& objectName);

// The size of an opened object. A creator sizes its object right after
// creating it, so a size of 0 is waited out for at most waitMs. -1 on failure.
off_t SharedObjectSize(int fd, uint32_t waitMs);

}  // namespace velmora
