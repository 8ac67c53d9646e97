/*
 * Tests the writer of the two shared files, ZTVLSHARE.DAT for the screen and ZTVLSHAREP.DAT for
 * the pointer, together with the header parser. Each test has ShareFileWriter fill a temporary
 * folder, then reads the files back through a separate read-only mapping. Because that mapping is
 * shared, later writes, flag changes and mode switches show through it just as they would to
 * another process. The tests cover header fields and pixel rows, mode switches and restarts of the
 * same size, refused sizes, and how a colour pointer shape is padded, masked and cropped.
 */
#include "mirror/sharefilewriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/tempfolder.h"

namespace velmora {
namespace {

// Maps the whole file read-only and shared, as a reader process would, so writes made later
// through the writer show up here. If open, fstat or mmap fails, bytes stays null; a zero-length
// file also leaves it null, because mmap refuses length 0. The inode tells a replaced file from
// one rewritten in place.
struct Mapping {
    explicit Mapping(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0) {
            size = size_t(st.st_size);
            inode = st.st_ino;
            void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) bytes = static_cast<const uint8_t*>(p);
        }
        if (fd >= 0) close(fd);
    }
    ~Mapping() {
        if (bytes != nullptr) munmap(const_cast<uint8_t*>(bytes), size);
    }
    // Both views simply reinterpret the first bytes of the file, so they are only valid after a
    // check that bytes is not null.
    const SCREENFILE_HEADER& Screen() const {
        return *reinterpret_cast<const SCREENFILE_HEADER*>(bytes);
    }
    const POINTERFILE_HEADER& Pointer() const {
        return *reinterpret_cast<const POINTERFILE_HEADER*>(bytes);
    }

    const uint8_t* bytes = nullptr;
    size_t size = 0;
    ino_t inode = 0;
};

TEST(ScreenFile, A1024x768ScreenHasTheDesignedFileHeaderAndBottomUpRows) {
    TempFolder dir("velmora-mirror-");
    ShareFileWriter writer;
    ASSERT_EQ(writer.Open(dir.Path(), 1024, 768), ShareFileWriter::kOk) << writer.LastError();
    const FrameCanvas canvas = writer.Canvas();
    // Screen row 767 is the bottom row, and the file stores rows bottom-up, so these three pixels
    // land in the first file row at offset 32, right after the header.
    canvas.Put(0, 767, PackPixel(255, 0, 0));  // bottom-left screen pixel: red
    canvas.Put(1, 767, PackPixel(0, 255, 0));
    canvas.Put(2, 767, PackPixel(0, 0, 255));
    canvas.Put(0, 0, PackPixel(1, 2, 3));  // top-left screen pixel

    Mapping file(dir.Path() + "/ZTVLSHARE.DAT");
    ASSERT_NE(file.bytes, nullptr);
    // This is 32 header bytes plus 768 rows of 4096 bytes (3145760), plus 3072 more, so the
    // designed size is larger than header plus image.
    EXPECT_EQ(file.size, 3148832u);
    EXPECT_EQ(file.Screen().signature.get(), 100u);
    EXPECT_EQ(file.Screen().width.get(), 1024u);
    EXPECT_EQ(file.Screen().height.get(), 768u);
    EXPECT_EQ(file.Screen().bitsPerPixel.get(), 32u);
    EXPECT_EQ(file.Screen().sharing.get(), 0u);
    EXPECT_EQ(file.Screen().drawn.get(), 0u);
    // The file's first row is the bottom screen row: red 00 00 FF 00,
    // green FF 00 00 00, blue 00 FF 00 00.
    const uint8_t expected[12] = {0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0};
    EXPECT_EQ(std::memcmp(file.bytes + 32, expected, sizeof expected), 0);
    // Screen row 0 is the last file row: 32 + 767 * 4096.
    const uint8_t* topRow = file.bytes + 32 + size_t(767) * 4096;
    EXPECT_EQ(topRow[0], 2);  // green
    EXPECT_EQ(topRow[1], 3);  // blue
    EXPECT_EQ(topRow[2], 1);  // red

    // The flag is set through the writer, and the check reads it through the separate mapping, so
    // it holds across two mappings of one file.
    writer.MarkDrawn();
    EXPECT_EQ(file.Screen().drawn.get(), 1u);
    Mapping pointer(dir.Path() + "/ZTVLSHAREP.DAT");
    // The pointer file has a 60-byte header (the colour bits start at offset 60 in the pointer
    // tests) followed by 65536 * 4 bytes.
    EXPECT_EQ(pointer.size, 65536u * 4 + 60);
}

TEST(ScreenFile, ModeSwitchClearsSharingInTheOldFileAndLeavesItReadable) {
    TempFolder dir("velmora-mirror-");
    ShareFileWriter writer;
    ASSERT_EQ(writer.Open(dir.Path(), 320, 200), ShareFileWriter::kOk);
    Mapping before(dir.Path() + "/ZTVLSHARE.DAT");
    ASSERT_NE(before.bytes, nullptr);
    // The flag is stored through the writer's own header pointer; the next line confirms the
    // reader's mapping sees that store.
    StoreFlag(writer.ScreenHeader()->sharing, 1);  // as the server does
    ASSERT_EQ(before.Screen().sharing.get(), 1u);

    ASSERT_EQ(writer.SwitchMode(640, 480), ShareFileWriter::kOk);
    // The reader's old mapping still works (the old file was replaced, not
    // shortened) and says the sharing ended.
    EXPECT_EQ(before.Screen().sharing.get(), 0u);
    EXPECT_EQ(before.Screen().width.get(), 320u);
    // Reading the last byte of the old mapping would fault if the file under it had been
    // shortened; it reads 0 only because the old file kept its length.
    EXPECT_EQ(before.bytes[before.size - 1], 0);
    Mapping after(dir.Path() + "/ZTVLSHARE.DAT");
    // A different inode shows the new mode got a new file rather than a resized one.
    EXPECT_NE(after.inode, before.inode);
    EXPECT_EQ(after.size, ScreenFileSize(640, 480));
    EXPECT_EQ(after.Screen().width.get(), 640u);
    EXPECT_EQ(after.Screen().height.get(), 480u);
    EXPECT_EQ(after.Screen().sharing.get(), 0u);
}

TEST(ScreenFile, ARestartedSourceOfTheSameSizeKeepsTheFileAReaderMaps) {
    TempFolder dir("velmora-mirror-");
    {
        ShareFileWriter first;
        ASSERT_EQ(first.Open(dir.Path(), 100, 50), ShareFileWriter::kOk);
        // The first writer goes away with its scope and leaves drawn at 1 in the file.
        first.MarkDrawn();
    }
    Mapping reader(dir.Path() + "/ZTVLSHARE.DAT");
    ShareFileWriter second;
    ASSERT_EQ(second.Open(dir.Path(), 100, 50), ShareFileWriter::kOk);
    second.Canvas().Put(5, 49, PackPixel(9, 9, 9));
    Mapping now(dir.Path() + "/ZTVLSHARE.DAT");
    // With the same size, the second Open keeps the existing file, so a reader that mapped it
    // before keeps seeing live data.
    EXPECT_EQ(now.inode, reader.inode);
    EXPECT_EQ(reader.Screen().drawn.get(), 0u);  // a fresh header
    // Pixel (5, 49) is on the bottom screen row of a 50-row screen, so it is in the first file
    // row: 32 + 5 * 4, and byte 2 of that pixel.
    EXPECT_EQ(reader.bytes[32 + 5 * 4 + 2], 9);  // and the reader sees the new pixels
}

TEST(ScreenFile, OpenRefusesSizesOutsideTheHeadersRange) {
    TempFolder dir("velmora-mirror-");
    ShareFileWriter writer;
    EXPECT_EQ(writer.Open(dir.Path(), 0, 10), ShareFileWriter::kBadSize);
    EXPECT_EQ(writer.Open(dir.Path(), 40000, 10), ShareFileWriter::kBadSize);
    // When the folder does not exist, the failure is reported as kPointerFileFailed and LastError
    // is filled in.
    EXPECT_EQ(writer.Open(dir.Path() + "/missing", 10, 10), ShareFileWriter::kPointerFileFailed);
    EXPECT_FALSE(writer.LastError().empty());
}

TEST(ScreenHeader, ParseAcceptsOnlyImagesThatFitTheFile) {
    struct Case {
        const char* name;
        uint32_t width, height, bits;
        size_t fileSize;
        int expected;
    };
    // 100 rows of 100 pixels at 4 bytes each, after the 32-byte header.
    const size_t exact = 32 + size_t(100) * 400;  // the image without the unused row bytes
    const Case cases[] = {
        {"designed size", 100, 80, 32, ScreenFileSize(100, 80), kHeaderOk},
        {"image fits exactly", 100, 100, 32, exact, kHeaderOk},
        {"one byte short", 100, 100, 32, exact - 1, kHeaderExceedsFile},
        {"no room for a header", 100, 100, 32, 31, kHeaderTooShort},
        {"zero width", 0, 100, 32, ScreenFileSize(1, 100), kHeaderBadSize},
        {"zero height", 100, 0, 32, ScreenFileSize(100, 1), kHeaderBadSize},
        {"huge width", 0xFFFFFFFFu, 1, 32, ScreenFileSize(100, 100), kHeaderBadSize},
        {"huge height", 1, 0x80000000u, 32, ScreenFileSize(100, 100), kHeaderBadSize},
        {"24 bits", 100, 100, 24, ScreenFileSize(100, 100), kHeaderBadDepth},
    };
    for (const Case& c : cases) {
        // The buffer always holds at least 32 bytes so the header fields can be written, while the
        // parser is passed c.fileSize (31 in the short case).
        std::vector<uint8_t> file(std::max<size_t>(c.fileSize, 32), 0);
        auto* h = reinterpret_cast<SCREENFILE_HEADER*>(file.data());
        h->width = c.width;
        h->height = c.height;
        h->bitsPerPixel = c.bits;
        ScreenGeometry g;
        EXPECT_EQ(ParseScreenHeader(file.data(), c.fileSize, &g), c.expected) << c.name;
        if (c.expected == kHeaderOk) {
            EXPECT_EQ(g.width, c.width) << c.name;
            // The stride is width * 4 with no row padding.
            EXPECT_EQ(g.stride, size_t(c.width) * 4) << c.name;
        }
    }
}

TEST(PointerFile, ColourShapeIsPaddedToA32PixelWidthWithAMaskFromItsAlpha) {
    TempFolder dir("velmora-mirror-");
    ShareFileWriter writer;
    ASSERT_EQ(writer.Open(dir.Path(), 64, 64), ShareFileWriter::kOk);
    // 20 x 3: opaque red, then half-transparent premultiplied white, then clear.
    std::vector<uint32_t> argb(20 * 3, 0);
    for (int x = 0; x < 20; ++x) {
        argb[size_t(x)] = 0xFFFF0000u;
        argb[size_t(20 + x)] = 0x80808080u;
    }
    // The arguments are a 20 x 3 shape, hot spot (4, 1) and pointer position (300, 200), as the
    // header checks below confirm.
    writer.SetPointerShape(argb.data(), 20, 3, 4, 1, 300, 200);

    Mapping file(dir.Path() + "/ZTVLSHAREP.DAT");
    const POINTERFILE_HEADER& h = file.Pointer();
    EXPECT_EQ(h.changed.get(), 1u);
    EXPECT_EQ(h.shapeChanged.get(), 1u);
    EXPECT_EQ(h.x.get(), 300);
    EXPECT_EQ(h.y.get(), 200);
    EXPECT_EQ(h.xHot.get(), 4);
    EXPECT_EQ(h.yHot.get(), 1);
    // The width is padded from 20 to 32 pixels while the height is kept: firstSize is 32 * 3 * 4 =
    // 384 bytes.
    EXPECT_EQ(h.shapeWidth.get(), 32u);
    EXPECT_EQ(h.shapeHeight.get(), 3u);
    EXPECT_EQ(h.firstSize.get(), 32u * 3 * 4);
    // Each mask row is 32 bits, that is 4 bytes; 3 AND rows plus 3 XOR rows give 24 bytes.
    EXPECT_EQ(h.maskSize.get(), 4u * 3 * 2);  // AND rows, then XOR rows
    EXPECT_EQ(h.colour.get(), 1u);
    EXPECT_EQ(h.format.get(), 6u);
    EXPECT_EQ(h.hasMask.get(), 1u);
    EXPECT_EQ(h.firstTopDown.get(), 1u);
    EXPECT_EQ(h.maskTopDown.get(), 1u);

    const uint8_t* colour = file.bytes + 60;
    const uint8_t red[4] = {0, 0, 0xFF, 0xFF};  // blue, green, red, alpha
    EXPECT_EQ(std::memcmp(colour, red, 4), 0);
    // Premultiplied 0x80 at alpha 0x80 divides back to 0xFF.
    const uint8_t* half = colour + 32 * 4;  // row 1: not premultiplied any more
    EXPECT_EQ(half[0], 0xFF);
    EXPECT_EQ(half[3], 0x80);
    const uint8_t* mask = colour + h.firstSize.get();
    // Row 0: 20 opaque pixels, then 12 padding pixels that are transparent.
    const uint8_t row0[4] = {0x00, 0x00, 0x0F, 0xFF};
    EXPECT_EQ(std::memcmp(mask, row0, 4), 0);
    EXPECT_EQ(mask[4], 0x00);  // row 1: alpha 0x80 counts as opaque
    // Row 2 is fully transparent, so all 32 AND bits are set.
    const uint8_t row2[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(mask + 8, row2, 4), 0);
    // Byte 12 is the first XOR row, just after the three 4-byte AND rows.
    EXPECT_EQ(mask[12], 0);  // the XOR rows are zero

    StoreFlag(writer.PointerHeader()->changed, 0);  // as the server does
    // The position is the same as before, so the changed flag must stay cleared.
    writer.MovePointer(300, 200);
    EXPECT_EQ(h.changed.get(), 0u) << "no move, no change";
    writer.MovePointer(301, 200);
    EXPECT_EQ(h.changed.get(), 1u);
    EXPECT_EQ(h.x.get(), 301);
}

TEST(PointerFile, LargeShapesAreCroppedToFitThePointerRecord) {
    TempFolder dir("velmora-mirror-");
    ShareFileWriter writer;
    ASSERT_EQ(writer.Open(dir.Path(), 64, 64), ShareFileWriter::kOk);
    std::vector<uint32_t> argb(300 * 300, 0xFFFFFFFFu);
    writer.SetPointerShape(argb.data(), 300, 300, 250, 10, 0, 0);
    const POINTERFILE_HEADER* h = writer.PointerHeader();
    // The 300 x 300 shape is cut to 64 x 64, which keeps colour (16384 bytes) plus mask (1024
    // bytes) within kPointerBitsSize.
    EXPECT_EQ(h->shapeWidth.get(), 64u);
    EXPECT_EQ(h->shapeHeight.get(), 64u);
    EXPECT_LE(h->firstSize.get() + h->maskSize.get(), kPointerBitsSize);
    EXPECT_LE(h->firstSize.get(), 32767u);
    // The hot spot x of 250 lies outside the cropped shape, so it is clamped to the last column,
    // 63.
    EXPECT_EQ(h->xHot.get(), 63);  // kept inside the shape
}

}  // namespace
}  // namespace velmora
