// Programs that hold many named mutexes (each keeps a descriptor open, see
// ztmutex.h) raise their soft limit of open descriptors toward the hard one:
// a broker with 500 connections holds two mutexes per connection, and the
// common soft limit is 1024. The programs wait with poll, never select, so
// descriptors above 1024 are safe for them.
#pragma once

namespace velmora {

// Raises the soft limit to the hard limit, at most 65536; failures are
// ignored (the program then runs with the limit it had).
void RaiseDescriptorLimit();

}  // namespace velmora
