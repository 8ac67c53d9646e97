// An application's view of a broker's instance list.
//
// Whether the list is reachable is asked by name at every call of the
// library, as a list that can no longer be opened is how an application
// learns its broker has gone. Given the broker's lock path, a list whose
// broker no longer holds its lifetime lock counts as gone too: a broker that
// was killed leaves its shared memory behind, and the list alone would look
// alive for ever.
//
// A connection keeps its view mapped and asks IsCurrent() at each call: the
// name still opens the very object mapped here, and its broker lives. The
// list's descriptor and the lock file's stay open for that (one pair per list
// object in the process, shared by its views), so the look costs two system
// calls without a path lookup (fstat: the object still has its name; flock:
// the broker still holds its lock); mapping and unmapping
// the list at every call would cost a cross-processor TLB flush in a program
// with several threads.
//
// Lock: none of its own; the slots are shared with other processes (see
// ztinstance_slot.h for how their fields are read and written). The shared
// descriptor pairs are counted under a leaf lock of instancelist.cpp.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "clientif/ztinstance_slot.h"

namespace velmora {

class InstanceList {
  public:
    // Maps the list of `brokerName`; with a non-empty lockPath only while
    // its broker is alive. An object smaller than a whole list is refused.
    InstanceList(const std::string& brokerName, const std::string& lockPath);
    ~InstanceList();
    InstanceList(const InstanceList&) = delete;
    InstanceList& operator=(const InstanceList&) = delete;

    bool IsOpen() const { return view_ != nullptr; }
    // Whether the name still opens the object mapped here and (with a lock
    // path) its broker lives.
    bool IsCurrent() const;
    // The caller checks 0 <= index < kInstanceSlots.
    ZTINSTANCE_SLOT& Slot(int32_t index) const { return SlotAt(view_, index); }
    int32_t CountInState(int32_t state) const;
    const std::string& LastError() const { return error_; }

    struct Probe;

  private:
    static Probe* AcquireProbe(int listFd, const struct stat& st, const std::string& lockPath);
    static void ReleaseProbe(Probe* probe);
    bool BrokerAlive() const;

    std::string objectName_;
    std::string lockPath_;
    uint8_t* view_ = nullptr;
    Probe* probe_ = nullptr;  // the list's and the lock file's descriptors
    std::string error_;
};

}  // namespace velmora
