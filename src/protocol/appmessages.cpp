/*
 * Builds and reads the fixed application records declared in appmessages.h, the variable member
 * list, and the compressed SCREEN_BLOCKS and POINTER_UPDATE messages. Builders value-initialise
 * each record, so reserved bytes and text tails are zero, then fill in the fields; readers copy
 * the caller's bytes after checking the exact length and, for typed messages, the type byte. The
 * compressed pair goes through a TLZ owned by the caller: the builder writes the header and then
 * the stream, and the expander checks the header's type and announced length before expanding into
 * a vector of that size.
 */
#include "protocol/appmessages.h"

#include <new>

#include "protocol/tlz.h"

namespace velmora {
namespace {

// The viewer's logon text; a server without a password never reads it.
constexpr std::string_view kLogonPlaceholder = "vel";

// A typed message of exactly sizeof(Record) bytes and the given type.
template <typename Record>
int ReadTyped(const uint8_t* data, size_t length, uint8_t type, Record* out) {
    // ReadRecord refuses any length but sizeof(Record), so the type byte is only looked at in a
    // whole record; on amBadType *out already holds the copied bytes.
    const int result = ReadRecord(data, length, out);
    if (result < 0) return result;
    return out->header.type == type ? amOk : amBadType;
}

// Value-initialising zeroes payloadLength, blockCount, depth and the reserved bytes; only
// BuildCompressedMessage sets the first three afterwards.
MESSAGE_HEADER MakeHeader(uint8_t type) {
    MESSAGE_HEADER header{};
    header.type = type;
    return header;
}

}  // namespace

LOGON_REQUEST MakeLogonRequest() {
    LOGON_REQUEST request{};
    // Both fields carry the placeholder, and SetFieldText zeroes the rest of each 100-byte field.
    SetFieldText(request.userName, kLogonPlaceholder);
    SetFieldText(request.password, kLogonPlaceholder);
    return request;
}

LOGON_REQUEST MakeLogonRequest(std::string_view password) {
    LOGON_REQUEST request = MakeLogonRequest();
    // An empty password keeps the placeholder, so both overloads then give the same request.
    if (!password.empty()) SetFieldText(request.password, password);
    return request;
}

LOGON_ANSWER MakeLogonAnswer(bool accepted, int16_t code) {
    LOGON_ANSWER answer{};
    // Any true value goes on the wire as exactly 1.
    answer.accepted = accepted ? 1 : 0;
    answer.code = code;
    return answer;
}

SCREEN_INFO MakeScreenInfo(uint8_t depth, int16_t width, int16_t height) {
    SCREEN_INFO info{};
    info.depth = depth;
    info.width = width;
    info.height = height;
    info.reserved = 0;
    info.blockSize = kBlockSize;
    return info;
}

SCREEN_INFO_MESSAGE MakeScreenInfoMessage(const SCREEN_INFO& info) {
    SCREEN_INFO_MESSAGE message{};
    message.header = MakeHeader(mtScreenInfo);
    message.info = info;
    return message;
}

WINDOW_DRAG MakeWindowDrag(int32_t event, int32_t edge, int32_t left, int32_t top, int32_t right,
                           int32_t bottom) {
    WINDOW_DRAG drag{};
    drag.header = MakeHeader(mtWindowDrag);
    drag.event = event;
    drag.edge = edge;
    drag.left = left;
    drag.top = top;
    drag.right = right;
    drag.bottom = bottom;
    return drag;
}

CONTROL_REQUEST MakeControlRequest(uint8_t flag) {
    CONTROL_REQUEST request{};
    // Name and code stay zero; only an answer carries them.
    request.flag = flag;
    return request;
}

CONTROL_ANSWER MakeControlAnswer(std::string_view name, uint8_t flag, int16_t code) {
    CONTROL_ANSWER answer{};
    answer.header = MakeHeader(mtControlAnswer);
    // The name is cut to 29 bytes plus its NUL.
    SetFieldText(answer.answer.name, name);
    answer.answer.flag = flag;
    answer.answer.code = code;
    return answer;
}

MOUSE_EVENT MakeMouseEvent(int32_t x, int32_t y, int32_t action, int32_t wheel, uint8_t pending) {
    MOUSE_EVENT event{};
    event.pending = pending;
    event.x = x;
    event.y = y;
    event.action = action;
    event.wheel = wheel;
    return event;
}

KEY_EVENTS MakeKeyEvents() {
    KEY_EVENTS keys{};
    // The marker byte is 1, and count starts at 0 from the initialiser.
    keys.marker = 1;
    return keys;
}

bool AddKeyEvent(KEY_EVENTS& keys, uint8_t virtualKey, int32_t flags) {
    // count is a byte; the check keeps it at most 128, so entries[127] is the last slot ever
    // written.
    if (keys.count >= kMaxKeyEvents) return false;
    KEY_EVENT& entry = keys.entries[keys.count++];
    entry.virtualKey = virtualKey;
    entry.flags = flags;
    return true;
}

bool IsSecureAttention(const KEY_EVENTS& keys) {
    // count > 2 keeps the three tested entries among the valid ones: Control, Alt, Delete followed
    // by their three releases (count 6) still matches, while the same keys with Alt first do not.
    return keys.count > 2 && keys.entries[0].virtualKey == vkControl &&
           keys.entries[1].virtualKey == vkAlt && keys.entries[2].virtualKey == vkDelete;
}

int ReadMessageHeader(const uint8_t* data, size_t length, MESSAGE_HEADER* out) {
    // Only a minimum length is checked: whatever follows the 24 bytes is left to the caller.
    if (data == nullptr || length < sizeof(MESSAGE_HEADER)) return amBadLength;
    std::memcpy(out, data, sizeof(MESSAGE_HEADER));
    return amOk;
}

int ReadScreenInfoMessage(const uint8_t* data, size_t length, SCREEN_INFO* out) {
    SCREEN_INFO_MESSAGE message;
    const int result = ReadTyped(data, length, mtScreenInfo, &message);
    // The 33-byte message is copied whole, and only on success is its info part written to *out.
    if (result == amOk) *out = message.info;
    return result;
}

int ReadWindowDrag(const uint8_t* data, size_t length, WINDOW_DRAG* out) {
    return ReadTyped(data, length, mtWindowDrag, out);
}

int ReadControlAnswer(const uint8_t* data, size_t length, CONTROL_REQUEST* out) {
    CONTROL_ANSWER message;
    const int result = ReadTyped(data, length, mtControlAnswer, &message);
    // Only the 33-byte CONTROL_REQUEST inside the 57-byte message is handed out.
    if (result == amOk) *out = message.answer;
    return result;
}

int ReadKeyEvents(const uint8_t* data, size_t length, KEY_EVENTS* out) {
    const int result = ReadRecord(data, length, out);
    if (result < 0) return result;
    // The count byte can hold up to 255 while entries has 128 slots; 129 or more is refused,
    // though *out already holds the copy.
    return out->count <= kMaxKeyEvents ? amOk : amBadCount;
}

void BuildMemberList(const MemberInfo* members, int count, std::vector<uint8_t>& out) {
    // A negative count builds an empty list.
    if (count < 0) count = 0;
    // assign zero-fills, so every name tail and the header's reserved bytes start at 0; 2 members
    // take 28 + 2 * 31 = 90 bytes.
    out.assign(sizeof(MEMBER_LIST) + static_cast<size_t>(count) * sizeof(MEMBER_ENTRY), 0);
    MEMBER_LIST head{};
    head.header = MakeHeader(mtMemberList);
    head.count = count;
    std::memcpy(out.data(), &head, sizeof(head));
    for (int i = 0; i < count; ++i) {
        MEMBER_ENTRY entry{};
        SetFieldText(entry.name, members[i].name);
        entry.control = members[i].holdsControl ? 1 : 0;
        std::memcpy(out.data() + sizeof(MEMBER_LIST) + static_cast<size_t>(i) * sizeof(entry),
                    &entry, sizeof(entry));
    }
}

int ReadMemberList(const uint8_t* data, size_t length, int* count, const MEMBER_ENTRY** entries) {
    if (data == nullptr || length < sizeof(MEMBER_LIST)) return amBadLength;
    MEMBER_LIST head;
    std::memcpy(&head, data, sizeof(head));
    if (head.header.type != mtMemberList) return amBadType;
    const int32_t n = head.count;
    // The entries must fill the rest exactly: 90 bytes allow only count 2, and 91 bytes allow
    // none. The product is taken in 64 bits so a large count cannot wrap into a match; length is
    // at least 28 here, so the subtraction cannot wrap.
    if (n < 0 || static_cast<uint64_t>(n) * sizeof(MEMBER_ENTRY) != length - sizeof(MEMBER_LIST)) {
        return amBadCount;
    }
    *count = n;
    // MEMBER_ENTRY has alignment 1, so the message's bytes serve as records.
    *entries = reinterpret_cast<const MEMBER_ENTRY*>(data + sizeof(MEMBER_LIST));
    // *entries points into data and is usable only while the caller's buffer lives.
    return amOk;
}

int BuildCompressedMessage(TLZ& lz, uint8_t type, int16_t blockCount, uint8_t depth,
                           const uint8_t* payload, size_t payloadLength,
                           std::vector<uint8_t>& out) {
    // The header's payloadLength is 32 bits, and the compressor has its own input bound.
    if (payloadLength > UINT32_MAX || payloadLength > TLZ::kMaxInputLength) return amTooLarge;
    try {
        // Sized for the worst case CompressBound allows, then shrunk below to what the compressor
        // wrote.
        out.resize(sizeof(MESSAGE_HEADER) + TLZ::CompressBound(payloadLength));
    } catch (const std::bad_alloc&) {
        return tlzNoMemory;
    }
    MESSAGE_HEADER header = MakeHeader(type);
    header.payloadLength = static_cast<uint32_t>(payloadLength);
    header.blockCount = blockCount;
    header.depth = depth;
    std::memcpy(out.data(), &header, sizeof(header));
    // The stream is written straight after the 24-byte header.
    const int stream = lz.Compress(payload, payloadLength, out.data() + sizeof(header),
                                   out.size() - sizeof(header));
    // A negative TLZ code is passed through unchanged, with out left at its worst-case size.
    if (stream < 0) return stream;
    out.resize(sizeof(header) + static_cast<size_t>(stream));
    // The whole message length: a 1000-byte stream gives 24 + 1000 = 1024.
    return static_cast<int>(out.size());
}

int ExpandMessagePayload(TLZ& lz, const uint8_t* data, size_t length, MESSAGE_HEADER* header,
                         std::vector<uint8_t>& payload) {
    // At least 24 bytes are present past this point, so length - sizeof(MESSAGE_HEADER) below
    // cannot wrap.
    int result = ReadMessageHeader(data, length, header);
    if (result < 0) return result;
    const uint32_t announced = header->payloadLength;
    // Each type has its own bound, checked before allocating: 1024 * (8 + 9408) = 9,641,984 bytes
    // for blocks, 23 + 65534 = 65,557 for a pointer record. Any other type is refused.
    if (header->type == mtScreenBlocks) {
        if (announced > kMaxScreenBlocksPayload) return amTooLarge;
    } else if (header->type == mtPointerUpdate) {
        if (announced > kMaxPointerPayload) return amTooLarge;
    } else {
        return amBadType;
    }
    try {
        // payload takes exactly the announced size before expanding, reusing its capacity.
        payload.resize(announced);
    } catch (const std::bad_alloc&) {
        return tlzNoMemory;
    }
    // Expand gets the announced length as its output room; any negative result becomes
    // amBadStream, any other is returned as it is.
    result = lz.Expand(data + sizeof(MESSAGE_HEADER), length - sizeof(MESSAGE_HEADER),
                       payload.data(), announced);
    return result < 0 ? amBadStream : result;
}

}  // namespace velmora
