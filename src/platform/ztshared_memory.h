// Named shared memory of this user (POSIX shm_open + mmap, mode 0600).
//
// Built with a name, a size and a create flag. With the create flag it
// creates the object of that size (an object of that name that already
// exists is used unchanged); without it, it opens an existing object for
// reading and writing. A view of `size` bytes (0 = the whole object) is then
// mapped. A null View() is how every caller learns the object does not exist;
// it is also null when the object holds fewer than `size` bytes (a view past
// its end would fault on first touch) or is refused because another user owns
// it or others may open it. LastError() says which.
// The creator unlinks the name when it is destroyed, so later opens fail;
// processes that still have it mapped keep their view.
//
// Built with SharedByUsers instead, it is created or opened alike and the
// name goes with its last user, whoever created it, as a named mutex's does
// (each such object keeps a descriptor open, holding the users' lock). A
// process that maps the name after its last user left gets a fresh object,
// never the one that was going.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

class ZTSHARED_MEMORY {
  public:
    ZTSHARED_MEMORY(const char* name, size_t size, bool create);
    struct SharedByUsers {};
    // Creates or opens the object and joins its users; `size` is needed.
    ZTSHARED_MEMORY(const char* name, size_t size, SharedByUsers);
    ~ZTSHARED_MEMORY();
    ZTSHARED_MEMORY(const ZTSHARED_MEMORY&) = delete;
    ZTSHARED_MEMORY& operator=(const ZTSHARED_MEMORY&) = delete;

    uint8_t* View() const { return view_; }
    size_t Size() const { return size_; }
    const std::string& Name() const { return name_; }
    // This object made (and will unlink) it; always false for a shared one.
    bool Created() const { return created_; }
    // The creator's early unlink: the name goes now, the view stays until
    // destruction (so the creator can still tell those who map it).
    void Unlink();
    const std::string& LastError() const { return error_; }

  private:
    enum class Mode { kOpen, kCreate, kJoin };
    ZTSHARED_MEMORY(const char* name, size_t size, Mode mode);
    // Maps `size` bytes (0 = all) of the opened object.
    void Map(int fd, size_t size, const std::string& label);

    uint8_t* view_ = nullptr;
    size_t size_ = 0;
    std::string name_;
    std::string objectName_;
    bool created_ = false;
    int usersFd_ = -1;  // a shared one's descriptor, holding our users' lock
    std::string error_;
};

}  // namespace velmora
