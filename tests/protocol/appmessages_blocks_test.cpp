/*
 * Tests screen-block messages and pointer updates end to end. ScreenBlocksBuilder converts each
 * block's rows to the chosen depth with a TBitUtil and collects them as a payload; Finish
 * compresses it with TLZ into a message. ExpandMessagePayload recovers the header and payload, and
 * ScreenBlocksReader walks that payload, giving one BlockView per block checked against the
 * payload and screen sizes. Pointer updates carry a record followed by shape bytes whose length
 * the record's format, plane size and mask size determine. Reader tests expect 1 per block, 0 at
 * the end and a repeated error code after a failure.
 */
#include "protocol/appmessages_blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/appmessages_pointer.h"
#include "protocol/tbitutil.h"
#include "protocol/tlz.h"
#include "support/screenlike_frame.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// A 1366 x 100 screen: its grid has a 22-pixel-wide last column and a top
// row 44 pixels high.
class ScreenBlocks : public ::testing::Test {
  protected:
    const testing::ScreenlikeFrame frame = testing::MakeScreenlikeFrame(1366, 100, 3);

    // Block (column, row) of the grid, as the capture thread lays it out.
    struct Grid {
        int16_t index, left, bottom;
        int width, height;
        const uint8_t* first;
    };
    // Blocks are 56 pixels square except where they are clipped at the frame edge: column 24
    // starts at 1344, so it is min(56, 22) = 22 wide, and row 1 is min(56, 44) = 44 high. The
    // index counts 25 blocks per row, bottom is frame.height - 56*row (100 for row 0, 44 for row
    // 1), and first points at the block's first pixel, at 4 bytes per source pixel.
    Grid Block(int column, int row) const {
        const int width = std::min(56, frame.width - 56 * column);
        const int height = std::min(56, frame.height - 56 * row);
        return {static_cast<int16_t>(row * 25 + column),
                static_cast<int16_t>(56 * column),
                static_cast<int16_t>(frame.height - 56 * row),
                width,
                height,
                frame.pixels.data() + static_cast<size_t>(56 * row) * frame.stride +
                    static_cast<size_t>(56 * column) * 4};
    }
};

TEST_F(ScreenBlocks, EdgeBlocksKeepPackedRowsAtEveryDepthThroughTheWholeRoad) {
    for (int depth : {24, 16, 8}) {
        // A separate TBitUtil computes the expected rows, so the check does not share the
        // builder's converter.
        TBitUtil converter, reference;
        ScreenBlocksBuilder builder;
        ASSERT_EQ(builder.Begin(depth), amOk);
        const Grid blocks[] = {Block(0, 0), Block(24, 0), Block(24, 1)};  // 56x56, 22x56, 22x44
        for (const Grid& b : blocks) {
            ASSERT_EQ(builder.AddBlock(b.index, b.width, b.height, b.left, b.bottom, b.first,
                                       frame.stride, converter),
                      amOk);
        }
        const int bpp = BytesPerPixel(depth);
        // Each block is an 8-byte header followed by tightly packed rows; at 24 bits with 3 bytes
        // per pixel this is 8+9408 + 8+3696 + 8+2904 = 16032 bytes.
        const size_t expectedPayload =
            (8 + 56 * 56 * bpp) + (8 + 22 * 56 * bpp) + (8 + 22 * 44 * bpp);
        EXPECT_EQ(builder.Payload().size(), expectedPayload);

        TLZ lz;
        Bytes message;
        // The message must be longer than its 24-byte header, since the compressed payload follows
        // the header.
        ASSERT_GT(builder.Finish(lz, message), 24);
        MESSAGE_HEADER header;
        Bytes payload;
        ASSERT_EQ(ExpandMessagePayload(lz, message.data(), message.size(), &header, payload),
                  static_cast<int>(expectedPayload));
        EXPECT_EQ(header.type, mtScreenBlocks);
        EXPECT_EQ(header.blockCount, 3);
        EXPECT_EQ(header.depth, depth);

        ScreenBlocksReader reader;
        ASSERT_EQ(reader.Begin(payload.data(), payload.size(), header.blockCount, header.depth,
                               frame.width, frame.height),
                  amOk);
        for (const Grid& b : blocks) {
            BlockView view;
            ASSERT_EQ(reader.Next(&view), 1);
            EXPECT_EQ(view.index, b.index);
            EXPECT_EQ(view.left, b.left);
            EXPECT_EQ(view.bottom, b.bottom);
            EXPECT_EQ(view.width, b.width);
            EXPECT_EQ(view.height, b.height);
            ASSERT_EQ(view.rowBytes, static_cast<size_t>(b.width * bpp));  // 22 at 24 bits: 66
            for (int row = 0; row < b.height; ++row) {  // lowest screen row first
                Bytes expected(view.rowBytes);
                reference.ConvertRow(b.first + static_cast<size_t>(row) * frame.stride, b.width,
                                     depth, expected.data());
                ASSERT_EQ(Bytes(view.pixels + row * view.rowBytes,
                                view.pixels + (row + 1) * view.rowBytes),
                          expected)
                    << "depth " << depth << " block " << b.index << " row " << row;
            }
        }
        BlockView end;
        // After the announced number of blocks, Next returns 0.
        EXPECT_EQ(reader.Next(&end), 0);
    }
}

TEST_F(ScreenBlocks, BuilderRefusesSizesOutsideTheBlockAndDepthsWithoutFormat) {
    ScreenBlocksBuilder builder;
    TBitUtil converter;
    EXPECT_EQ(builder.Begin(32), amBadDepth);
    ASSERT_EQ(builder.Begin(24), amOk);
    const uint8_t* p = frame.pixels.data();
    // A width of 57 is beyond the 56-pixel block and a height of 0 is empty; refused blocks are
    // not counted.
    EXPECT_EQ(builder.AddBlock(0, 57, 10, 0, 10, p, frame.stride, converter), amBadBlock);
    EXPECT_EQ(builder.AddBlock(0, 10, 0, 0, 10, p, frame.stride, converter), amBadBlock);
    EXPECT_EQ(builder.BlockCount(), 0);
}

// Lays out a block header in little-endian order: the index at 0, width and height as single bytes
// at 2 and 3, left at 4 and bottom at 6. The pixel bytes are filled with 0x5A.
Bytes BlockBytes(int16_t index, int width, int height, int16_t left, int16_t bottom,
                 size_t pixelBytes) {
    Bytes b(sizeof(BLOCK_HEADER) + pixelBytes, 0x5A);
    StoreLe<int16_t>(&b[0], index);
    b[2] = static_cast<uint8_t>(width);
    b[3] = static_cast<uint8_t>(height);
    StoreLe<int16_t>(&b[4], left);
    StoreLe<int16_t>(&b[6], bottom);
    return b;
}

TEST(ScreenBlocksReader, RefusesBlocksThatDoNotFitThePayloadOrTheScreen) {
    // A 2x2 block at 24 bits needs 12 pixel bytes; every case reads against a 100 x 50 screen.
    const Bytes good = BlockBytes(0, 2, 2, 10, 20, 2 * 2 * 3);
    const auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        Bytes payload;
        int count, depth, blocksBeforeError, result;
    } cases[] = {
        {"width 0", BlockBytes(0, 0, 2, 0, 2, 0), 1, 24, 0, amBadBlock},
        {"width 57", BlockBytes(0, 57, 1, 0, 1, 57 * 3), 1, 24, 0, amBadBlock},
        {"height 57", BlockBytes(0, 1, 57, 0, 57, 57 * 3), 1, 24, 0, amBadBlock},
        {"pixels run past the payload", BlockBytes(0, 2, 2, 0, 2, 11), 1, 24, 0, amBadBlock},
        {"count beyond the payload", good, 2, 24, 1, amBadCount},
        {"half a header left", cat(good, Bytes(4, 0)), 2, 24, 1, amBadCount},
        {"bytes after the last block", cat(good, Bytes(1, 0)), 1, 24, 1, amBadLength},
        {"negative count", good, -1, 24, 0, amBadCount},
        {"depth without a format", good, 1, 12, 0, amBadDepth},
        {"right of the screen", BlockBytes(0, 2, 2, 99, 20, 12), 1, 24, 0, amBadBlock},
        {"left of the screen", BlockBytes(0, 2, 2, -1, 20, 12), 1, 24, 0, amBadBlock},
        {"above the screen", BlockBytes(0, 2, 2, 0, 1, 12), 1, 24, 0, amBadBlock},
        {"below the screen", BlockBytes(0, 2, 2, 0, 51, 12), 1, 24, 0, amBadBlock},
    };
    // Each case calls Next until it stops returning 1, counting the good blocks on the way; checks
    // of count, depth or trailing bytes fail either in Begin or on the call after the last block
    // that fits. On the screen, left 99 plus width 2 passes 100, left -1 is negative, bottom 1 is
    // less than height 2, and bottom 51 passes height 50.
    for (const auto& c : cases) {
        ScreenBlocksReader reader;
        int result = reader.Begin(c.payload.data(), c.payload.size(), c.count, c.depth, 100, 50);
        int blocks = 0;
        BlockView view;
        while (result > 0 && (result = reader.Next(&view)) == 1) ++blocks;
        EXPECT_EQ(blocks, c.blocksBeforeError) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        if (result < 0) {
            // Once failed, the reader keeps returning the same error instead of reading on.
            EXPECT_EQ(reader.Next(&view), c.result) << c.name << " (again)";
        }
    }
}

POINTER_RECORD Pointer(int16_t format, int16_t first, int16_t mask, uint8_t hasMask,
                       uint8_t shapeIncluded) {
    POINTER_RECORD r{};
    r.x = 300;
    r.y = 200;
    r.width = 32;
    r.height = 64;
    r.format = format;
    r.firstSize = first;
    r.maskSize = mask;
    r.hasMask = hasMask;
    r.shapeIncluded = shapeIncluded;
    return r;
}

TEST(PointerUpdate, ShapeBytesFollowTheRecordAsItsFormatDeclares) {
    // The shape length is 0 when no shape is included. A monochrome pointer carries firstSize only
    // (256), ignoring its mask size of 99; colour with a mask carries firstSize + maskSize = 4096
    // + 256 = 4352; colour without a mask carries firstSize only.
    const struct {
        const char* name;
        POINTER_RECORD record;
        size_t shapeBytes;
    } cases[] = {
        {"position only", Pointer(pf32Bits, 4096, 256, 1, 0), 0},
        {"monochrome: AND and XOR planes, never a mask", Pointer(pfMonochrome, 256, 99, 1, 1), 256},
        {"colour with mask", Pointer(pf32Bits, 4096, 256, 1, 1), 4352},
        {"colour without mask", Pointer(pf8Bits, 1024, 256, 0, 1), 1024},
    };
    TLZ lz;
    for (const auto& c : cases) {
        Bytes shape(c.shapeBytes);
        for (size_t i = 0; i < shape.size(); ++i) shape[i] = static_cast<uint8_t>(i * 7);
        Bytes message;
        ASSERT_GT(BuildPointerUpdate(lz, c.record, shape.data(), shape.size(), message), 24)
            << c.name;
        MESSAGE_HEADER header;
        Bytes payload;
        // The expanded payload is the 23-byte record followed by the shape bytes.
        ASSERT_EQ(ExpandMessagePayload(lz, message.data(), message.size(), &header, payload),
                  static_cast<int>(23 + c.shapeBytes))
            << c.name;
        EXPECT_EQ(header.type, mtPointerUpdate);
        EXPECT_EQ(header.payloadLength, 23 + c.shapeBytes) << c.name;  // 23 when position only
        EXPECT_EQ(payload[22], 1) << c.name;
        POINTER_RECORD read;
        const uint8_t* readShape = nullptr;
        size_t readLength = 99;
        ASSERT_EQ(ReadPointerUpdate(payload.data(), payload.size(), &read, &readShape, &readLength),
                  amOk)
            << c.name;
        EXPECT_EQ(read.x, 300);
        EXPECT_EQ(readLength, c.shapeBytes);
        // When a record carries no shape, the reader reports a null shape pointer together with
        // length 0.
        EXPECT_EQ(readShape == nullptr, c.shapeBytes == 0);
        if (readShape != nullptr) {
            EXPECT_EQ(Bytes(readShape, readShape + readLength), shape);
        }
    }
}

TEST(PointerUpdate, RefusesShapesThatDoNotMatchTheirRecord) {
    TLZ lz;
    Bytes message;
    const Bytes shape(100);
    // The first call declares 99 shape bytes but passes 100, and the second uses format 7, so both
    // builds are refused.
    EXPECT_EQ(BuildPointerUpdate(lz, Pointer(pf8Bits, 99, 0, 0, 1), shape.data(), 100, message),
              amBadShape);
    EXPECT_EQ(BuildPointerUpdate(lz, Pointer(7, 100, 0, 0, 1), shape.data(), 100, message),
              amBadShape);

    const auto payloadOf = [](const POINTER_RECORD& r, size_t extra) {
        // The payload is the raw record followed by extra zero bytes that stand as its shape.
        Bytes p(RecordBytes(r), RecordBytes(r) + sizeof(r));
        p.resize(p.size() + extra);
        return p;
    };
    // The record with a mask needs 64 + 8 = 72 shape bytes, so both 71 and 73 are refused.
    // Negative sizes and format 0 are refused as well, and a 22-byte payload is shorter than the
    // 23-byte record.
    const struct {
        const char* name;
        Bytes payload;
        int result;
    } cases[] = {
        {"shape shorter than declared", payloadOf(Pointer(pf32Bits, 64, 8, 1, 1), 71), amBadShape},
        {"shape longer than declared", payloadOf(Pointer(pf32Bits, 64, 8, 1, 1), 73), amBadShape},
        {"bytes after a position-only record", payloadOf(Pointer(1, 0, 0, 0, 0), 1), amBadShape},
        {"negative plane size", payloadOf(Pointer(pf32Bits, -4, 0, 0, 1), 0), amBadShape},
        {"negative mask size", payloadOf(Pointer(pf32Bits, 4, -4, 1, 1), 0), amBadShape},
        {"unknown format", payloadOf(Pointer(0, 4, 0, 0, 1), 4), amBadShape},
        {"shorter than the record", Bytes(22), amBadLength},
    };
    for (const auto& c : cases) {
        POINTER_RECORD read;
        const uint8_t* readShape = nullptr;
        size_t readLength = 0;
        EXPECT_EQ(
            ReadPointerUpdate(c.payload.data(), c.payload.size(), &read, &readShape, &readLength),
            c.result)
            << c.name;
    }
}

}  // namespace
}  // namespace velmora
