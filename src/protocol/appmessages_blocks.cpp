/*
 * Packs screen blocks into a SCREEN_BLOCKS payload and walks such a payload back out.
 * ScreenBlocksBuilder::Begin fixes the depth and empties the buffer. AddBlock then appends one
 * header plus converted pixels per block, and Finish compresses the whole payload into one
 * message. Until Begin has succeeded, depth_ is 0 and AddBlock and Finish refuse.
 * ScreenBlocksReader::Begin takes an expanded payload and the header values. Each Next checks one
 * block's header, size and screen position before handing out a view into the payload, and it
 * stops at the first error.
 */
#include "protocol/appmessages_blocks.h"

#include <new>

#include "protocol/tbitutil.h"
#include "protocol/tlz.h"

namespace velmora {

int ScreenBlocksBuilder::Begin(int depth) {
    // Returning before any member changes leaves the previous batch intact when the depth is
    // refused.
    if (BytesPerPixel(depth) == 0) return amBadDepth;
    depth_ = depth;
    count_ = 0;
    payload_.clear();
    return amOk;
}

int ScreenBlocksBuilder::AddBlock(int16_t index, int width, int height, int16_t left,
                                  int16_t bottom, const uint8_t* first, size_t stride,
                                  TBitUtil& converter) {
    if (depth_ == 0) return amBadDepth;
    if (width < 1 || width > kBlockSize || height < 1 || height > kBlockSize) return amBadBlock;
    if (count_ >= static_cast<int>(kMaxBatchBlocks)) return amBadCount;
    // Where this block starts, so its header and pixels land after the earlier blocks. Example: a
    // 56 x 56 block at depth 16 adds 8 header bytes plus 56 * 56 * 2 = 6272 pixel bytes.
    const size_t at = payload_.size();
    // Both sides are 1 .. kBlockSize here and a known depth has 1 to 3 bytes.
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height) *
                          static_cast<size_t>(BytesPerPixel(depth_));
    // A failed resize leaves the payload and the count as they were, so the batch stays usable.
    try {
        payload_.resize(at + sizeof(BLOCK_HEADER) + pixels);
    } catch (const std::bad_alloc&) {
        return tlzNoMemory;
    }
    BLOCK_HEADER header{};
    header.index = index;
    header.width = static_cast<uint8_t>(width);
    header.height = static_cast<uint8_t>(height);
    header.left = left;
    header.bottom = bottom;
    std::memcpy(payload_.data() + at, &header, sizeof(header));
    // The converter fills exactly the pixel bytes reserved above: height rows of width * bytes per
    // pixel, each taken `stride` bytes after the previous one.
    converter.ConvertBlock(first, stride, width, height, depth_,
                           payload_.data() + at + sizeof(header));
    ++count_;
    return amOk;
}

int ScreenBlocksBuilder::Finish(TLZ& lz, std::vector<uint8_t>& message) const {
    if (depth_ == 0) return amBadDepth;
    // The count goes into the message header as int16_t and the depth as one byte.
    return BuildCompressedMessage(lz, mtScreenBlocks, static_cast<int16_t>(count_),
                                  static_cast<uint8_t>(depth_), payload_.data(), payload_.size(),
                                  message);
}

int ScreenBlocksReader::Begin(const uint8_t* payload, size_t length, int blockCount, int depth,
                              int screenWidth, int screenHeight) {
    const int bytesPerPixel = BytesPerPixel(depth);
    // Every failure also stores its code in error_, so a later Next returns that code instead of
    // reading.
    if (bytesPerPixel <= 0) return error_ = amBadDepth;
    bytesPerPixel_ = static_cast<size_t>(bytesPerPixel);
    if (blockCount < 0) return error_ = amBadCount;
    if (payload == nullptr && length != 0) return error_ = amBadLength;
    payload_ = payload;
    length_ = length;
    offset_ = 0;
    remaining_ = blockCount;
    screenWidth_ = screenWidth;
    screenHeight_ = screenHeight;
    error_ = 0;
    return amOk;
}

int ScreenBlocksReader::Next(BlockView* block) {
    // Errors are sticky: after the first one, every call returns it unchanged.
    if (error_ < 0) return error_;
    if (remaining_ == 0) {
        // Bytes left after the announced blocks mean the count is wrong.
        return offset_ == length_ ? 0 : error_ = amBadLength;
    }
    if (length_ - offset_ < sizeof(BLOCK_HEADER)) return error_ = amBadCount;
    BLOCK_HEADER header;
    std::memcpy(&header, payload_ + offset_, sizeof(header));
    const int width = header.width, height = header.height;
    const int left = header.left, bottom = header.bottom;
    if (width < 1 || width > kBlockSize || height < 1 || height > kBlockSize) {
        return error_ = amBadBlock;
    }
    // Both sides are 1 .. kBlockSize here.
    const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel_;
    const size_t pixels = rowBytes * static_cast<size_t>(height);
    // offset_ never passes length_, so these subtractions cannot wrap. Example: with 100 bytes
    // left, a 10 x 4 block at depth 16 needs 8 + 80, and 100 - 8 = 92 leaves room for 80.
    if (length_ - offset_ - sizeof(header) < pixels) return error_ = amBadBlock;
    // The block covers columns left .. left + width and rows bottom - height .. bottom. For
    // example, a bottom of 100 with height 56 needs rows 44 to 100 to lie inside 0 ..
    // screenHeight.
    if (screenWidth_ > 0 && screenHeight_ > 0 &&
        (left < 0 || bottom - height < 0 || left + width > screenWidth_ ||
         bottom > screenHeight_)) {
        return error_ = amBadBlock;
    }
    block->index = header.index;
    block->width = width;
    block->height = height;
    block->left = left;
    block->bottom = bottom;
    block->pixels = payload_ + offset_ + sizeof(header);
    block->rowBytes = rowBytes;
    // offset_ moves only after every check has passed, so it always stays on a block boundary.
    offset_ += sizeof(header) + pixels;
    --remaining_;
    return 1;
}

}  // namespace velmora
