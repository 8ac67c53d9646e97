#include "clientif/instancelist.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "clientif/brokerlock.h"
#include "platform/shared_name.h"
#include "platform/shared_object.h"

namespace velmora {
namespace {

// A broker sizes its list right after creating it; an opener that comes in
// between waits this long before calling it empty.
constexpr uint32_t kSizeWaitMs = 200;

}  // namespace

// The descriptors IsCurrent looks through, shared by every view of one list
// object in this process (an application may hold hundreds of connections
// to one broker; each must not cost two descriptors). Lock: g_probesLock
// guards g_probes and the reference counts; a probe's descriptors are only
// read once made.
struct InstanceList::Probe {
    dev_t device = 0;
    ino_t inode = 0;
    std::string lockPath;
    int listFd = -1;
    int lockFd = -1;
    bool lockGone = false;  // the lock file did not exist: the broker has gone
    int references = 0;
};

namespace {

std::mutex g_probesLock;
std::vector<InstanceList::Probe*> g_probes;

}  // namespace

InstanceList::Probe* InstanceList::AcquireProbe(int listFd, const struct stat& st,
                                                const std::string& lockPath) {
    std::lock_guard<std::mutex> guard(g_probesLock);
    for (Probe* p : g_probes) {
        if (p->device == st.st_dev && p->inode == st.st_ino && p->lockPath == lockPath) {
            ++p->references;
            close(listFd);
            return p;
        }
    }
    auto* p = new Probe;
    p->device = st.st_dev;
    p->inode = st.st_ino;
    p->lockPath = lockPath;
    p->listFd = listFd;
    if (!lockPath.empty()) {
        p->lockFd = BrokerLock::OpenForProbe(lockPath);
        p->lockGone = p->lockFd < 0 && errno == ENOENT;
    }
    p->references = 1;
    g_probes.push_back(p);
    return p;
}

void InstanceList::ReleaseProbe(Probe* probe) {
    if (probe == nullptr) return;
    std::lock_guard<std::mutex> guard(g_probesLock);
    if (--probe->references > 0) return;
    g_probes.erase(std::find(g_probes.begin(), g_probes.end(), probe));
    close(probe->listFd);
    if (probe->lockFd >= 0) close(probe->lockFd);
    delete probe;
}

InstanceList::InstanceList(const std::string& brokerName, const std::string& lockPath)
    : lockPath_(lockPath) {
    std::string why;
    objectName_ = SharedObjectName(brokerName, &why);
    if (objectName_.empty()) {
        error_ = "instance list \"" + brokerName + "\" refused: " + why;
        return;
    }
    const int fd = OpenSharedObject(objectName_, &why);
    if (fd < 0) {
        error_ = "instance list: " + why;
        return;
    }
    struct stat st {};
    const off_t size = SharedObjectSize(fd, kSizeWaitMs);
    if (fstat(fd, &st) != 0 || size < static_cast<off_t>(kInstanceListSize)) {
        error_ = "instance list " + objectName_ + " holds " + std::to_string(size) +
                 " bytes, not a list of " + std::to_string(kInstanceSlots) + " slots";
        close(fd);
        return;
    }
    void* view = mmap(nullptr, kInstanceListSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    if (view == MAP_FAILED) {
        close(fd);
        error_ = "cannot map instance list " + objectName_ + ": " + std::strerror(mapError);
        return;
    }
    view_ = static_cast<uint8_t*>(view);
    probe_ = AcquireProbe(fd, st, lockPath_);
    if (!BrokerAlive()) {
        error_ = "the broker of instance list " + objectName_ + " is no longer running";
        munmap(view_, kInstanceListSize);
        view_ = nullptr;
    }
}

InstanceList::~InstanceList() {
    if (view_ != nullptr) munmap(view_, kInstanceListSize);
    ReleaseProbe(probe_);
}

bool InstanceList::BrokerAlive() const {
    if (lockPath_.empty()) return true;
    if (probe_->lockFd < 0) return !probe_->lockGone;  // another failed open cannot tell
    return BrokerLock::IsBrokerAlive(probe_->lockFd);
}

bool InstanceList::IsCurrent() const {
    if (view_ == nullptr) return false;
    // A name is unlinked when its broker removes the list (or a stale list
    // is cleared); a new list of the name is another object.
    struct stat st {};
    if (fstat(probe_->listFd, &st) != 0 || st.st_nlink == 0) return false;
    return BrokerAlive();
}

int32_t InstanceList::CountInState(int32_t state) const {
    if (view_ == nullptr) return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < kInstanceSlots; ++i) {
        if (SlotState(Slot(i)) == state) ++count;
    }
    return count;
}

}  // namespace velmora
