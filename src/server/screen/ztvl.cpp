/*
 * Starts the screen source program, maps the two files it shares with the server, and reads the
 * screen and pointer data from them. Attach runs the source with "--dir" set to the chosen
 * directory. MapFiles then maps the screen file, builds the block grid from its header and makes
 * the scanner's reference copy, and maps the pointer file after it. NeedsRemap compares the mapped
 * file's device, inode and size with the file now on disk. ScanChangedBlocks and the pointer
 * readers only work on views that MapFiles has set up, and ReleaseFiles clears them.
 */
#include "server/screen/ztvl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "mirror/sourceoptions.h"
#include "platform/companionprogram.h"
#include "platform/runtime_dir.h"

namespace velmora {
namespace {

// Opens and maps a whole existing file read-write. 0, or -1 when it could
// not be opened (or is not a regular file), -2 when it could not be mapped.
int MapExisting(const std::string& path, uint8_t** view, size_t* size, struct stat* st,
                std::string* error) {
    // O_RDWR because the server writes into the shared header (signature, sharing, pointer flags),
    // and a MAP_SHARED writable view needs a descriptor opened for writing.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // An empty or non-regular file is refused with -1, just like an open failure, so callers only
    // ever map a real file with at least one byte.
    if (fd < 0 || fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_size <= 0) {
        *error = path + ": " + (fd < 0 ? std::strerror(errno) : "not a usable file");
        if (fd >= 0) close(fd);
        return -1;
    }
    void* p = mmap(nullptr, size_t(st->st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // errno is saved before close, which may overwrite it, so the message reports the mmap
    // failure.
    const int mapErrno = errno;
    // The mapping stays valid after the descriptor is closed, so no descriptor is kept open.
    close(fd);
    if (p == MAP_FAILED) {
        *error = path + ": cannot map: " + std::strerror(mapErrno);
        return -2;
    }
    *view = static_cast<uint8_t*>(p);
    *size = size_t(st->st_size);
    return 0;
}

const char* HeaderProblem(int code) {
    switch (code) {
        case kHeaderTooShort:
            return "the file is too short for a header";
        case kHeaderBadSize:
            return "the header's width or height is out of range";
        case kHeaderBadDepth:
            return "the header's bits per pixel is not 32";
        default:
            // Any other code, including one this switch does not name, gets the "larger than the
            // file" text.
            return "the header claims an image larger than the file";
    }
}

}  // namespace

// Delegates so that a default ZTVL uses the Options defaults (program "ZTVL", 10000 ms ready wait,
// 3000 ms stop wait).
ZTVL::ZTVL() : ZTVL(Options{}) {}

ZTVL::ZTVL(Options options) : options_(std::move(options)) {}

ZTVL::~ZTVL() {
    // The views are unmapped before the source is stopped, and Detach's result is dropped because
    // nothing can act on it here.
    ReleaseFiles();
    (void)Detach();
}

int ZTVL::Attach() {
    // A running source is kept, so calling Attach again is cheap while the source lives.
    if (attached_ && source_.Alive()) return kOk;
    const int ended = source_.LastStatus();
    // Only a source that was attached and then exited with the display-lost code gets
    // kDisplayLost; a restart is not tried, because a new source would fail to open the same
    // display.
    if (attached_ && WIFEXITED(ended) && WEXITSTATUS(ended) == SourceOptions::kExitDisplayLost) {
        error_ = "the screen source's X display went away";
        return kDisplayLost;
    }
    const std::string program = CompanionProgram::Find(options_.program);
    if (program.empty()) {
        const std::string own = CompanionProgram::OwnFolder();
        error_ = "the screen source " + options_.program +
                 " was found neither next to this program (" +
                 (own.empty() ? std::string("unknown folder") : own) + ") nor on PATH";
        return kNotFound;
    }
    if (directory_.empty()) {
        // The directory is chosen once and kept, so a later Attach (such as from ReattachAndRemap)
        // starts the new source on the same files.
        directory_ = options_.directory.empty() ? RuntimeDir(&error_) : options_.directory;
        if (directory_.empty()) return kSourceFailed;
    }
    // "--dir" is appended after the caller's arguments, so the source always receives the
    // directory this object will map.
    std::vector<std::string> arguments = options_.arguments;
    arguments.push_back("--dir");
    arguments.push_back(directory_);
    if (source_.Start(program, arguments, options_.readyMs, &error_) != SourceProcess::kStarted) {
        return kSourceFailed;
    }
    attached_ = true;
    return kOk;
}

int ZTVL::Detach() {
    // Stops the source and resets sharing_ to 0, so ScanChangedBlocks reports nothing until
    // SetSharing(1) is called again.
    const bool killed = source_.Stop(options_.stopMs) == SourceProcess::kKilled;
    attached_ = false;
    sharing_ = 0;
    return killed ? kFailed : kOk;
}

int ZTVL::MapScreenFile() {
    const std::string path = directory_ + "/" + kScreenFileName;
    struct stat st {};
    // The returned -1 and -2 become the screen-specific codes, for example a failed mmap becomes
    // kScreenViewFailed (253).
    const int rc = MapExisting(path, &screen_, &screenSize_, &st, &error_);
    if (rc != 0) return rc == -1 ? kScreenFileUnopened : kScreenViewFailed;
    // The device and inode are kept so that NeedsRemap can tell when the source has replaced the
    // file with a new one at the same path.
    screenDevice_ = st.st_dev;
    screenInode_ = st.st_ino;
    ScreenGeometry geometry;
    const int header = ParseScreenHeader(screen_, screenSize_, &geometry);
    if (header != kHeaderOk) {
        error_ = path + ": refused: " + HeaderProblem(header);
        // The view stays mapped here; MapFiles releases it on any non-kOk result.
        return kScreenHeaderRefused;
    }
    // The bytes per pixel come from the header, for example 32 bits per pixel gives 4.
    grid_.Build(int(geometry.width), int(geometry.height), geometry.stride,
                int(geometry.bitsPerPixel / 8));
    return kOk;
}

int ZTVL::MapPointerFile() {
    const std::string path = directory_ + "/" + kPointerFileName;
    struct stat st {};
    const int rc = MapExisting(path, &pointer_, &pointerSize_, &st, &error_);
    if (rc != 0) return rc == -1 ? kPointerFileUnopened : kPointerViewFailed;
    // This guarantees pointerSize_ >= kPointerHeaderSize whenever pointer_ is set, so the
    // subtraction in ReadPointerBits cannot wrap.
    if (pointerSize_ < kPointerHeaderSize) {
        error_ = path + ": refused: the file is too short for a header";
        return kPointerFileUnopened;
    }
    return kOk;
}

int ZTVL::MapFiles() {
    if (!attached_) return kNotAttached;
    // Old views, grid and reference copy are dropped first, so the new grid matches only the file
    // mapped now.
    ReleaseFiles();
    int rc = MapScreenFile();
    if (rc == kOk) rc = MapPointerFile();
    if (rc == kOk) {
        // The signature is written only after both files have mapped and the header was accepted.
        reinterpret_cast<SCREENFILE_HEADER*>(screen_)->signature = kScreenSignature;
        // The reference copy is sized from the freshly built grid, so it must come after
        // MapScreenFile.
        if (!scanner_.Reset(grid_)) {
            error_ = "no memory for the reference copy";
            rc = kReferenceFailed;
        }
    }
    // On any failure everything is unmapped, so Mapped() is never true with a half-set-up state.
    if (rc != kOk) ReleaseFiles();
    return rc;
}

void ZTVL::ReleaseFiles() {
    // Null views are skipped, so ReleaseFiles can be called repeatedly.
    if (screen_ != nullptr) munmap(screen_, screenSize_);
    if (pointer_ != nullptr) munmap(pointer_, pointerSize_);
    screen_ = pointer_ = nullptr;
    screenSize_ = pointerSize_ = 0;
    screenDevice_ = 0;
    screenInode_ = 0;
    grid_.Clear();
    scanner_.Release();
}

int ZTVL::ReattachAndRemap() {
    if (!attached_) return kNotAttached;
    // Attach keeps a living source, or reports kDisplayLost, kNotFound or kSourceFailed without
    // touching the current views.
    const int rc = Attach();
    if (rc != kOk) return rc;
    ReleaseFiles();
    return MapFiles();
}

int ZTVL::SetSharing(uint32_t flag) {
    if (!attached_ || screen_ == nullptr) return kFailed;
    auto* header = reinterpret_cast<SCREENFILE_HEADER*>(screen_);
    StoreFlag(header->sharing, flag);
    // sharing_ records flag even when the read-back below differs.
    sharing_ = flag;
    return LoadFlag(header->sharing) == flag ? kOk : kFailed;
}

uint32_t ZTVL::Sharing() {
    // Each call checks both the process and the file on disk (a stat), so a replaced file reads as
    // 0 until it is remapped.
    if (!attached_ || screen_ == nullptr || !source_.Alive() || NeedsRemap()) return 0;
    return LoadFlag(reinterpret_cast<const SCREENFILE_HEADER*>(screen_)->sharing);
}

bool ZTVL::NeedsRemap() const {
    if (screen_ == nullptr) return false;
    struct stat st {};
    const std::string path = directory_ + "/" + kScreenFileName;
    // A missing file, or one with a different device or inode (the source wrote a new file in its
    // place), needs a remap.
    if (stat(path.c_str(), &st) != 0 || st.st_dev != screenDevice_ || st.st_ino != screenInode_) {
        return true;
    }
    const auto* header = reinterpret_cast<const SCREENFILE_HEADER*>(screen_);
    // The old view's header is re-read, so a size the source rewrote in place, for example
    // 1920x1080 to 1280x1024, no longer matches the grid and triggers a remap.
    return header->width.get() != uint32_t(grid_.Width()) ||
           header->height.get() != uint32_t(grid_.Height());
}

const uint8_t* ZTVL::FrameBuffer() const {
    return screen_ == nullptr ? nullptr : screen_ + kScreenHeaderSize;
}

uint32_t ZTVL::Drawn() const {
    if (screen_ == nullptr) return 0;
    return LoadFlag(reinterpret_cast<const SCREENFILE_HEADER*>(screen_)->drawn);
}

int ZTVL::ScanChangedBlocks(int32_t* list, int capacity) {
    if (!attached_ || screen_ == nullptr || sharing_ != 1 || Drawn() == 0) return 0;
    // The size passed excludes the header, which is the part of the file that FrameBuffer() skips.
    return scanner_.Scan(FrameBuffer(), screenSize_ - kScreenHeaderSize, grid_, list, capacity);
}

int ZTVL::BlocksCovering(int minX, int minY, int maxX, int maxY, int32_t* list,
                         int capacity) const {
    return grid_.BlocksCovering(minX, minY, maxX, maxY, list, capacity);
}

bool ZTVL::ReadPointerHeader(POINTERFILE_HEADER* out) {
    if (pointer_ == nullptr) return false;
    // The whole header is copied first, so the caller sees the changed and shapeChanged values
    // that were set before they are cleared.
    std::memcpy(out, pointer_, sizeof *out);
    auto* header = reinterpret_cast<POINTERFILE_HEADER*>(pointer_);
    StoreFlag(header->changed, 0);
    StoreFlag(header->shapeChanged, 0);
    return true;
}

int ZTVL::ReadPointerBits(uint8_t* out, size_t n) const {
    // pointer_ is checked first; when it is set, MapPointerFile has ensured the subtraction is at
    // least 0.
    if (pointer_ == nullptr || n > pointerSize_ - kPointerHeaderSize) return kFailed;
    std::memcpy(out, pointer_ + kPointerHeaderSize, n);
    return static_cast<int>(n);
}

}  // namespace velmora
