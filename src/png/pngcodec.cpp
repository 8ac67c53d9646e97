/*
 * Turns 0xAARRGGBB pixel rows into PNG bytes and back through libspng, and wraps both in reading
 * and writing files. EncodePng repacks the pixels into the byte order PNG stores and has an
 * encoder context write into its own buffer, which is then copied out. DecodePng sets strict
 * checksum and chunk limits, reads the header and the chunks before the image, refuses kinds it
 * does not read, decodes to RGBA bytes and repacks them. WritePngFile and ReadPngFile add the file
 * step around these, and every failure becomes one of the png* codes that PngErrorText turns into
 * a sentence.
 */
#include "png/pngcodec.h"

#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace velmora {
namespace {

// Chunks the decoder keeps in memory (text and the like) are bounded: a
// file cannot make it allocate more than this beyond the picture.
constexpr size_t kChunkLimit = 1u << 20;
// Second value given to spng_set_chunk_limits: the bound on all cached chunks together, 4 MiB,
// against 1 MiB for any single chunk.
constexpr size_t kChunkCacheLimit = 4u << 20;

// Lets Context free the libspng context on every return path, including the bad_alloc catch.
struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// What the library's refusal means for the caller.
int FromSpng(int error) {
    // Memory and chunk-limit refusals count as lack of memory, user width and height limits as
    // size, and every other code, checksum and stream errors included, as a bad file.
    switch (error) {
        case SPNG_EMEM:
        case SPNG_ECHUNK_LIMITS:
            return pngNoMemory;
        case SPNG_EUSER_WIDTH:
        case SPNG_EUSER_HEIGHT:
            return pngTooLarge;
        default:
            return pngBadFormat;
    }
}

}  // namespace

int EncodePng(const uint32_t* pixels, int width, int height, size_t stride, bool withAlpha,
              std::vector<uint8_t>& out) {
    // A stride below the width would make rows overlap; stride counts pixels, not bytes.
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < static_cast<size_t>(width)) {
        return pngBadArgument;
    }
    if (width > kPngMaxSide || height > kPngMaxSide) return pngTooLarge;
    const size_t bpp = withAlpha ? 4 : 3;
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    try {
        // The rows as PNG lays them out: R, G, B (and A) bytes.
        std::vector<uint8_t> image(w * h * bpp);
        uint8_t* to = image.data();
        for (size_t y = 0; y < h; ++y) {
            // Row y starts stride * y pixels in: with stride 1920, row 2 starts 3840 pixels after
            // pixels.
            const uint32_t* source = pixels + stride * y;
            for (size_t x = 0; x < w; ++x) {
                // 0x80FF4020 gives the bytes FF 40 20, then 80 when alpha is written; without
                // alpha the top byte is dropped.
                const uint32_t p = source[x];
                *to++ = static_cast<uint8_t>(p >> 16);
                *to++ = static_cast<uint8_t>(p >> 8);
                *to++ = static_cast<uint8_t>(p);
                if (withAlpha) *to++ = static_cast<uint8_t>(p >> 24);
            }
        }
        Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
        if (!ctx) return pngNoMemory;
        spng_ihdr ihdr{};
        ihdr.width = static_cast<uint32_t>(width);
        ihdr.height = static_cast<uint32_t>(height);
        ihdr.bit_depth = 8;
        ihdr.color_type = withAlpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
        // The encoder collects the PNG in memory for spng_get_png_buffer below; each later step
        // runs only while every earlier one returned 0.
        int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
        if (error == 0) error = spng_set_ihdr(ctx.get(), &ihdr);
        if (error == 0) {
            // SPNG_ENCODE_FINALIZE writes the end of the file, so the buffer holds a whole PNG.
            error = spng_encode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_PNG,
                                      SPNG_ENCODE_FINALIZE);
        }
        // The arguments were checked above: short of memory, the library
        // refuses nothing else.
        if (error != 0) return error == SPNG_EMEM ? pngNoMemory : pngBadArgument;
        size_t length = 0;
        // The returned buffer is the caller's to release, hence the free after copying.
        void* png = spng_get_png_buffer(ctx.get(), &length, &error);
        if (png == nullptr) return pngNoMemory;
        const auto* bytes = static_cast<const uint8_t*>(png);
        out.assign(bytes, bytes + length);
        std::free(png);
    } catch (const std::bad_alloc&) {
        // Allocation failures of the packed rows or of out land here.
        return pngNoMemory;
    }
    return pngOk;
}

int DecodePng(const uint8_t* data, size_t length, PngPicture* out) {
    if (data == nullptr || out == nullptr) return pngBadArgument;
    try {
        // Flags 0 make a decoding context.
        Context ctx(spng_ctx_new(0));
        if (!ctx) return pngNoMemory;
        // A damaged checksum refuses the file, in any chunk.
        int error = spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
        // Chunk storage is bounded per chunk and in total before any byte is read.
        if (error == 0) error = spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
        if (error == 0) error = spng_set_png_buffer(ctx.get(), data, length);
        spng_ihdr ihdr{};
        // The header is read first so that the kind and size checks below can look at it.
        if (error == 0) error = spng_get_ihdr(ctx.get(), &ihdr);
        // The chunks before the image data, which checks the header's own
        // checksum: a damaged header is told as such, not by what it says.
        if (error == 0) error = spng_decode_chunks(ctx.get());
        if (error != 0) return FromSpng(error);
        // Only 8-bit RGB or RGBA without interlace passes; palette, grey, 16-bit or interlaced
        // files return pngUnsupported.
        if (ihdr.bit_depth != 8 || ihdr.interlace_method != SPNG_INTERLACE_NONE ||
            (ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR &&
             ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)) {
            return pngUnsupported;
        }
        // Sides over 16384 are refused before allocating; at the limit the RGBA buffer takes 16384
        // * 16384 * 4 bytes, 1 GiB.
        if (ihdr.width > kPngMaxSide || ihdr.height > kPngMaxSide) return pngTooLarge;
        const auto w = static_cast<size_t>(ihdr.width), h = static_cast<size_t>(ihdr.height);
        std::vector<uint8_t> rgba(w * h * 4);
        // SPNG_FMT_RGBA8 gives four bytes per pixel for both colour types, so one repacking loop
        // serves both.
        error = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0);
        // The rest of the file up to its end chunk must be whole too.
        if (error == 0) error = spng_decode_chunks(ctx.get());
        if (error != 0) return FromSpng(error);
        // out is first touched here, after the whole file has decoded, so every refusal returned
        // above leaves it as the caller had it.
        out->pixels.resize(w * h);
        const uint8_t* p = rgba.data();
        for (uint32_t& pixel : out->pixels) {
            // The bytes 11 22 33 44 (R, G, B, A) become 0x44112233.
            pixel = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                    static_cast<uint32_t>(p[1]) << 8 | p[2];
            p += 4;
        }
        out->width = static_cast<int>(ihdr.width);
        out->height = static_cast<int>(ihdr.height);
    } catch (const std::bad_alloc&) {
        return pngNoMemory;
    }
    return pngOk;
}

int WritePngFile(const std::string& path, const uint32_t* pixels, int width, int height,
                 size_t stride, bool withAlpha, std::string* error) {
    std::vector<uint8_t> bytes;
    int result = EncodePng(pixels, width, height, stride, withAlpha, bytes);
    if (result != pngOk) {
        if (error != nullptr) *error = PngErrorText(result);
        return result;
    }
    const std::string temporary = path + ".part";
    // Bytes go to path.part first; the 0644 mode is further narrowed by the umask.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    // write may take fewer bytes than asked, so the loop goes on from at; EINTR retries, while a
    // return of 0 or any other error ends it as failed.
    for (size_t at = 0; written && at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) at += static_cast<size_t>(n);
    }
    // Keeps errno of a failing open before close can change it.
    const int savedErrno = errno;
    // A failing close also counts as a failed write, since the data may not have reached the file.
    if (fd >= 0 && close(fd) != 0) written = false;
    // rename replaces an existing path in one step, so a reader sees either the old file or the
    // whole new one.
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return pngOk;
    // The sentence uses open's errno when the file was never created, otherwise errno as close or
    // rename left it.
    if (error != nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(fd < 0 ? savedErrno : errno);
    }
    // The partial file is removed only when open created it.
    if (fd >= 0) unlink(temporary.c_str());
    return pngIoError;
}

int ReadPngFile(const std::string& path, PngPicture* out, std::string* error) {
    std::vector<uint8_t> bytes;
    // The 'e' in the mode opens the file close-on-exec, as O_CLOEXEC does in WritePngFile.
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        if (error != nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
        return pngIoError;
    }
    uint8_t buffer[65536];
    size_t n;
    // A file beyond what the largest picture could take is not read whole.
    constexpr size_t kLimit = size_t{kPngMaxSide} * kPngMaxSide * 5;
    // Reading stops once the collected bytes reach kLimit; a read made after that point is
    // dropped, so at most kLimit + 65535 bytes are kept and the decoder sees only that prefix.
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && bytes.size() < kLimit) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    // ferror tells a read error from end of file or the limit, each of which ends the loop.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (error != nullptr) *error = "cannot read " + path;
        return pngIoError;
    }
    const int result = DecodePng(bytes.data(), bytes.size(), out);
    if (result != pngOk && error != nullptr) *error = path + ": " + PngErrorText(result);
    return result;
}

// Any code not listed, positive or negative, gets the default sentence.
const char* PngErrorText(int code) {
    switch (code) {
        case pngOk:
            return "ok";
        case pngBadArgument:
            return "no picture to write";
        case pngIoError:
            return "the file cannot be read or written";
        case pngBadFormat:
            return "not a PNG file, or a damaged one";
        case pngUnsupported:
            return "a kind of PNG this program does not read (8-bit RGB or RGBA only)";
        case pngTooLarge:
            return "the picture is too large";
        case pngNoMemory:
            return "out of memory";
        default:
            return "unknown PNG error";
    }
}

}  // namespace velmora
