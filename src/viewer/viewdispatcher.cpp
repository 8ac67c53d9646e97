/*
 * Dispatch reads a message's first byte as its type and hands the message to one handler, which
 * parses it, applies it to the picture, the pointer or the member list, and then tells the
 * observer. Compressed payloads first go through Expand into the reused payload_ buffer. picture_
 * and pointer_ change only under pictureLock_, and every observer call comes after that lock is
 * released. Block messages are refused until SetScreen has given a screen, because depth_ stays 0
 * until then. Counters are relaxed atomics, written by the dispatching thread and read by Figures
 * from any thread.
 */
#include "viewer/viewdispatcher.h"

#include <chrono>
#include <utility>

#include "protocol/appmessages_pointer.h"
#include "viewer/viewcodes.h"

namespace velmora {
namespace {

uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Relaxed ordering is enough because each counter is a standalone tally and no other data is
// published through it.
void Add(std::atomic<uint64_t>& counter, uint64_t value) {
    counter.fetch_add(value, std::memory_order_relaxed);
}

}  // namespace

// Callers run Notify only after their lock scope has closed, so an observer may call the readers,
// which take the non-recursive pictureLock_, without deadlocking.
template <typename Call>
void ViewDispatcher::Notify(Call&& call) {
    if (observer_ == nullptr) return;
    try {
        call(*observer_);
    } catch (...) {
        // An observer's failure must not end the receive thread.
    }
}

// After the call, depth_ follows whatever the picture holds: the new depth on success, otherwise
// the present depth, or 0 when the picture has no screen.
int ViewDispatcher::SetScreen(const SCREEN_INFO& info) {
    int result;
    {
        std::lock_guard<std::mutex> guard(pictureLock_);
        result = picture_.SetScreen(info);
        depth_ = picture_.HasScreen() ? picture_.Depth() : 0;
    }
    if (result == vwApplied) {
        const int width = info.width, height = info.height;
        Notify([&](ViewObserver& o) { o.OnScreenChanged(width, height); });
    }
    return result;
}

int ViewDispatcher::Dispatch(const uint8_t* data, size_t length, bool holdsControl) {
    // Every call is counted, including null or short input, and its length is added even when the
    // message is later refused.
    Add(counters_.messages, 1);
    Add(counters_.bytes, length);
    // This stays the result for null data or data shorter than a header; any type that is not
    // handled gives vwIgnored instead.
    int result = vwBadLength;
    if (data != nullptr && length >= sizeof(MESSAGE_HEADER)) {
        switch (data[0]) {
            case mtScreenBlocks:
                result = DispatchBlocks(data, length);
                break;
            case mtPointerUpdate:
                result = DispatchPointer(data, length, holdsControl);
                break;
            case mtWindowDrag:
                result = DispatchDrag(data, length);
                break;
            case mtScreenInfo:
                result = DispatchScreenInfo(data, length);
                break;
            case mtMemberList:
                result = DispatchMembers(data, length);
                break;
            case mtControlAnswer:
                result = DispatchControlAnswer(data, length);
                break;
            default:
                result = vwIgnored;
                break;
        }
    }
    // Only negative codes count as dropped; vwIgnored (0) is not counted.
    if (result < 0) Add(counters_.dropped, 1);
    return result;
}

int ViewDispatcher::Expand(const uint8_t* data, size_t length, MESSAGE_HEADER* header) {
    // Deflate cannot expand n bytes to more than about 1032 n (a 258-byte
    // match in two bits); a payload announced beyond that is refused before
    // a buffer of its size is made.
    constexpr uint64_t kMaxRatio = 1040;
    if (ReadMessageHeader(data, length, header) != amOk) return vwBadLength;
    // Dispatch has already checked that length holds a header, so the subtraction cannot wrap. For
    // example, with 100 payload bytes the limit is 100 * 1040 + 64 = 104064, so an announced
    // 200000 is refused as vwBadStream.
    if (uint64_t{header->payloadLength} > (length - sizeof(MESSAGE_HEADER)) * kMaxRatio + 64) {
        return vwBadStream;
    }
    const int result = ExpandMessagePayload(lz_, data, length, header, payload_);
    // Any non-negative expander result counts as success; of the failures, only tlzNoMemory is
    // told apart.
    if (result >= 0) return vwApplied;
    return result == tlzNoMemory ? vwNoMemory : vwBadStream;
}

int ViewDispatcher::DispatchBlocks(const uint8_t* data, size_t length) {
    MESSAGE_HEADER header;
    // The header is read here only for the depth check; Expand reads it again into the same
    // struct.
    if (ReadMessageHeader(data, length, &header) != amOk) return vwBadLength;
    // Blocks of another depth are dropped before any work is spent on them.
    if (depth_ == 0 || header.depth != depth_) return vwBadDepth;
    // Timing starts before expansion, so decodeNs covers expanding, waiting for the lock and
    // drawing.
    const uint64_t start = NowNs();
    int result = Expand(data, length, &header);
    if (result != vwApplied) return result;
    // drawn_ is reused between messages and is cleared so that it holds only this message's
    // rectangles.
    drawn_.clear();
    {
        std::lock_guard<std::mutex> guard(pictureLock_);
        result = picture_.DrawBlocks(payload_.data(), payload_.size(), header.blockCount,
                                     header.depth, drawn_);
    }
    const uint64_t spent = NowNs() - start;
    // The time of a failed draw is not added to the decode figures.
    if (result != vwApplied) return result;
    Add(counters_.blockMessages, 1);
    Add(counters_.blocks, drawn_.size());
    Add(counters_.pixelBytes, payload_.size());
    Add(counters_.decodeNs, spent);
    if (spent > counters_.maxDecodeNs.load(std::memory_order_relaxed)) {
        counters_.maxDecodeNs.store(spent, std::memory_order_relaxed);  // one writer
    }
    NotifyDrawn();
    return vwApplied;
}

int ViewDispatcher::DispatchPointer(const uint8_t* data, size_t length, bool holdsControl) {
    MESSAGE_HEADER header;
    // Unlike blocks, pointer messages are expanded without any depth check.
    int result = Expand(data, length, &header);
    if (result != vwApplied) return result;
    POINTER_RECORD record;
    const uint8_t* shape = nullptr;
    size_t shapeLength = 0;
    // A payload that does not parse as a pointer update is reported as vwBadShape, not as
    // vwBadLength.
    if (ReadPointerUpdate(payload_.data(), payload_.size(), &record, &shape, &shapeLength) !=
        amOk) {
        return vwBadShape;
    }
    {
        std::lock_guard<std::mutex> guard(pictureLock_);
        result = pointer_.Apply(record, shape, shapeLength, holdsControl);
    }
    if (result == vwApplied) {
        Add(counters_.pointerUpdates, 1);
        // The observer gets no details; it can read the new shape through WithPicture.
        Notify([](ViewObserver& o) { o.OnPointerChanged(); });
    }
    return result;
}

int ViewDispatcher::DispatchDrag(const uint8_t* data, size_t length) {
    WINDOW_DRAG drag;
    // Drag messages have a fixed layout and are read without expansion.
    if (ReadWindowDrag(data, length, &drag) != amOk) return vwBadLength;
    drawn_.clear();
    int result;
    {
        std::lock_guard<std::mutex> guard(pictureLock_);
        result = picture_.ApplyDrag(drag, drawn_);
    }
    // Only vwApplied is counted and notified; any other result from ApplyDrag is passed back
    // unchanged.
    if (result == vwApplied) {
        Add(counters_.drags, 1);
        NotifyDrawn();
    }
    return result;
}

int ViewDispatcher::DispatchScreenInfo(const uint8_t* data, size_t length) {
    SCREEN_INFO info;
    if (ReadScreenInfoMessage(data, length, &info) != amOk) return vwBadLength;
    // Note: an unusable description is dropped and the present picture kept;
    // blocks of a new depth are then dropped until a usable one comes.
    return SetScreen(info);
}

int ViewDispatcher::DispatchMembers(const uint8_t* data, size_t length) {
    int count = 0;
    const MEMBER_ENTRY* entries = nullptr;
    if (ReadMemberList(data, length, &count, &entries) != amOk) return vwBadLength;
    // When Replace fails, vwNoMemory is returned and the observer is not told.
    if (!members_.Replace(entries, count)) return vwNoMemory;
    Notify([](ViewObserver& o) { o.OnMemberListChanged(); });
    return vwApplied;
}

int ViewDispatcher::DispatchControlAnswer(const uint8_t* data, size_t length) {
    CONTROL_REQUEST answer;
    if (ReadControlAnswer(data, length, &answer) != amOk) return vwBadLength;
    const int flag = answer.flag;
    const int code = answer.code;  // sign-extended from i16
    Notify([&](ViewObserver& o) { o.OnControlAnswer(flag, code); });
    return vwApplied;
}

// The rectangles handed over are valid only during the observer call, because the next block or
// drag message clears drawn_.
void ViewDispatcher::NotifyDrawn() {
    if (drawn_.empty()) return;
    Notify([&](ViewObserver& o) {
        o.OnPictureChanged(drawn_.data(), static_cast<int>(drawn_.size()));
    });
}

void ViewDispatcher::Clear() {
    {
        std::lock_guard<std::mutex> guard(pictureLock_);
        // Fresh objects are assigned under the lock, so a reader sees either the old picture or an
        // empty one, never a half-reset one.
        picture_ = ViewPicture();
        pointer_ = PointerShape();
        depth_ = 0;
    }
    // The member list is cleared only after the picture lock is released, so its own lock is never
    // nested inside pictureLock_.
    members_.Clear();
    // Swapping with an empty vector releases the buffer's capacity, which clear() would keep.
    std::vector<uint8_t>().swap(payload_);
}

int ViewDispatcher::Width() const {
    std::lock_guard<std::mutex> guard(pictureLock_);
    return picture_.Width();
}

int ViewDispatcher::Height() const {
    std::lock_guard<std::mutex> guard(pictureLock_);
    return picture_.Height();
}

SCREEN_INFO ViewDispatcher::Screen() const {
    std::lock_guard<std::mutex> guard(pictureLock_);
    return picture_.Screen();
}

bool ViewDispatcher::CopyPicture(ViewImage* out) const {
    std::lock_guard<std::mutex> guard(pictureLock_);
    // With no screen, *out is left untouched.
    if (!picture_.HasScreen()) return false;
    *out = picture_.BackBuffer();
    return true;
}

uint32_t ViewDispatcher::PixelAt(int x, int y) const {
    std::lock_guard<std::mutex> guard(pictureLock_);
    return picture_.BackBuffer().At(x, y);
}

ViewFigures ViewDispatcher::Figures() const {
    ViewFigures f;
    // Each counter is loaded on its own, so the fields can come from slightly different moments
    // while a dispatch is running.
    f.messages = counters_.messages.load();
    f.bytes = counters_.bytes.load();
    f.blockMessages = counters_.blockMessages.load();
    f.blocks = counters_.blocks.load();
    f.pixelBytes = counters_.pixelBytes.load();
    f.pointerUpdates = counters_.pointerUpdates.load();
    f.drags = counters_.drags.load();
    f.dropped = counters_.dropped.load();
    f.decodeNs = counters_.decodeNs.load();
    f.maxDecodeNs = counters_.maxDecodeNs.load();
    return f;
}

}  // namespace velmora
