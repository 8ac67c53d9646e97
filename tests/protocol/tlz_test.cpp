/*
 * Checks the TLZ compressor and expander, which write and read deflate streams behind a 10-byte
 * gzip header with no trailer. Most tests run once for each library through the parameterised
 * TlzLibraries suite, so each library must expand what the other wrote. BitWriter builds deflate
 * streams by hand, and CorruptStreamsFailCleanly uses them to reach the expander's error paths.
 * The hook test needs SetHooks and SetInputLength to be called before CompressThroughHooks or
 * ExpandThroughHooks. Canary bytes of 0xA5 past the output show any write beyond the stated
 * length.
 */
#include "protocol/tlz.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/screenlike_frame.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// Each byte is the low 8 bits of one mt19937 draw, so the same seed gives the same bytes and a
// failure can be reproduced.
Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes ScreenlikeBytes() {
    return testing::MakeScreenlikeFrame(320, 200).pixels;
}

// The buffer is sized by CompressBound, so a negative count means Compress failed; the result is
// then empty rather than resized from a negative int turned into a huge size_t.
Bytes CompressWith(TLZ& lz, const Bytes& input) {
    Bytes out(TLZ::CompressBound(input.size()));
    const int n = lz.Compress(input.data(), input.size(), out.data(), out.size());
    EXPECT_GT(n, 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

const char* Name(TlzLibrary library) {
    return library == TlzLibrary::Zlib ? "zlib" : "libdeflate";
}

// Deflate bits, least significant first; Huffman codes go most significant
// bit first, as RFC 1951 packs them.
class BitWriter {
  public:
    // Writes the low `count` bits starting from bit 0, the order deflate uses for header fields
    // and extra bits.
    void Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
    }
    // Writes from the top bit down, so the code 0b110 goes out as 1, 1, 0.
    void PutCode(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
    }
    // Bytes 0-1 are the gzip magic, byte 2 is the deflate method and byte 8 holds the level, which
    // the header test checks against SetLevel. The last partial byte stays padded with zero bits.
    Bytes Stream() const {  // behind a header with level 6
        const uint8_t header[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 6, 0x0B};
        Bytes s(sizeof header + bytes_.size());
        std::copy(bytes_.begin(), bytes_.end(),
                  std::copy(std::begin(header), std::end(header), s.begin()));
        return s;
    }

  private:
    // A fresh zero byte is pushed every 8 bits and each bit is ORed in at `used_ % 8`, so the
    // unused high bits of the last byte stay zero.
    void Bit(uint32_t b) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(b << (used_ % 8));
        ++used_;
    }
    Bytes bytes_;
    int used_ = 0;
};

// One final dynamic block that declares `litlen` and `dist` codes with
// complete code sets and holds only the end-of-block code. Valid exactly when
// litlen <= 286 and dist <= 30.
Bytes DynamicBlockDeclaring(int litlen, int dist) {
    std::vector<int> lengths;
    for (int s = 0; s < litlen; ++s) {
        // 286 symbols: 0-143 take 8 bits, 144-255 9, 256-279 7, 280-283 8 and
        // 284-285 7; 288 symbols: the fixed code's lengths. Both are complete.
        int len = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        if (litlen == 286 && s >= 284) len = 7;
        lengths.push_back(len);
    }
    // With 30 codes, 28 of 5 bits and 2 of 4 bits give 28/32 + 2/16 = 1. Any other count uses only
    // 5-bit codes, which fill the code exactly at 32.
    for (int s = 0; s < dist; ++s) lengths.push_back(dist == 30 && s >= 28 ? 4 : 5);
    // Code-length code: 7, 8, 9 take 2 bits (00, 01, 10), 4 and 5 take 3
    // (110, 111). Transmission order: 16 17 18 0 8 7 9 6 10 5 11 4.
    const int clOrder[] = {0, 0, 0, 0, 2, 2, 2, 0, 0, 3, 0, 3};
    BitWriter w;
    w.Put(1, 1);  // final
    w.Put(2, 2);  // dynamic
    // The 5-bit fields can hold up to 288 and 32, so the illegal counts 288 and 32 can also be
    // declared.
    w.Put(static_cast<uint32_t>(litlen - 257), 5);
    w.Put(static_cast<uint32_t>(dist - 1), 5);
    w.Put(12 - 4, 4);
    for (int len : clOrder) w.Put(static_cast<uint32_t>(len), 3);
    for (int len : lengths) {
        switch (len) {
            case 7:
                w.PutCode(0b00, 2);
                break;
            case 8:
                w.PutCode(0b01, 2);
                break;
            case 9:
                w.PutCode(0b10, 2);
                break;
            case 4:
                w.PutCode(0b110, 3);
                break;
            default:
                w.PutCode(0b111, 3);
                break;
        }
    }
    // Symbol 256 is the lowest symbol with a 7-bit length, and no code is shorter, so its
    // canonical code is all zeros. No distance code is ever used.
    w.PutCode(0, 7);  // end of block: the first 7-bit code
    return w.Stream();
}

class TlzLibraries : public ::testing::TestWithParam<TlzLibrary> {};

// The name generator makes the test names end in "zlib" or "libdeflate".
INSTANTIATE_TEST_SUITE_P(Both, TlzLibraries,
                         ::testing::Values(TlzLibrary::Zlib, TlzLibrary::Libdeflate),
                         [](const auto& param_info) {
                             return std::string(Name(param_info.param));
                         });

TEST_P(TlzLibraries, HeaderCarriesGzipMagicAndTheLevelClampedToOneToNine) {
    TLZ lz(GetParam(), GetParam());
    const Bytes input = RandomBytes(100, 1);
    // 0 and 42 lie outside 1..9 and must be stored as 1 and 9.
    for (int level : {0, 1, 3, 6, 9, 42}) {
        lz.SetLevel(level);
        const Bytes s = CompressWith(lz, input);
        const int expected = level < 1 ? 1 : level > 9 ? 9 : level;
        const Bytes header = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, static_cast<uint8_t>(expected), 0x0B};
        ASSERT_GE(s.size(), 10u);
        EXPECT_EQ(Bytes(s.begin(), s.begin() + 10), header) << "level " << level;
    }
}

TEST_P(TlzLibraries, EmptyInputGivesHeaderAndOneFinalBlock) {
    TLZ lz(GetParam(), GetParam());
    const Bytes s = CompressWith(lz, {});
    ASSERT_GT(s.size(), 10u);
    // An empty stored block is 3 header bits, padding to a byte, and then LEN and NLEN (4 bytes),
    // so it takes 5 bytes.
    EXPECT_LE(s.size(), 10u + 5u);  // no trailer: at most an empty stored block
    EXPECT_EQ(s[10] & 1, 1) << "the first block is the final one";
    uint8_t unused = 0;
    EXPECT_EQ(lz.Expand(s.data(), s.size(), &unused, 0), 0);
}

// Every level, on noise and on a desktop picture, expanded by both libraries:
// each library must read the other's streams.
TEST_P(TlzLibraries, RoundTripsAtEveryLevelThroughBothExpanders) {
    TLZ lz(GetParam(), GetParam());
    TLZ zlib(TlzLibrary::Zlib, TlzLibrary::Zlib);
    TLZ libdeflate(TlzLibrary::Libdeflate, TlzLibrary::Libdeflate);
    // Noise tests streams that barely compress. The 320 x 200 frame tests long matches.
    const Bytes inputs[] = {RandomBytes(100000, 7), ScreenlikeBytes()};
    for (const Bytes& input : inputs) {
        for (int level = 1; level <= 9; ++level) {
            lz.SetLevel(level);
            const Bytes s = CompressWith(lz, input);
            for (TLZ* expander : {&zlib, &libdeflate}) {
                Bytes out(input.size());
                ASSERT_EQ(expander->Expand(s.data(), s.size(), out.data(), out.size()),
                          static_cast<int>(input.size()))
                    << "level " << level << " expanded by " << Name(expander->Expander());
                EXPECT_EQ(out, input);
            }
        }
    }
}

TEST_P(TlzLibraries, ScreenlikeDataCompressesAndHigherLevelsAreNotLarger) {
    TLZ lz(GetParam(), GetParam());
    const Bytes input = ScreenlikeBytes();
    lz.SetLevel(1);
    const size_t fast = CompressWith(lz, input).size();
    lz.SetLevel(9);
    const size_t small = CompressWith(lz, input).size();
    // The frame must shrink to under a quarter of its size even at level 1. Level 9 may match
    // level 1 but must not be larger.
    EXPECT_LT(fast, input.size() / 4);
    EXPECT_LE(small, fast);
}

// A stream written by another encoder: gzip -n (no name, so a plain 10-byte
// header) with its CRC and length trailer, which the expander never reads.
TEST_P(TlzLibraries, ExpandsGzipOutputIgnoringItsTrailer) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr ? tmp : "/tmp";
    // The pid keeps the file names of parallel test processes apart.
    const std::string in = dir + "/tlz_gzip_in_" + std::to_string(getpid());
    const std::string out = in + ".gz";
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * i % 97) + " of text\n";
    const Bytes inputs[] = {Bytes(text.begin(), text.end()), RandomBytes(70000, 3),
                            ScreenlikeBytes()};
    TLZ lz(GetParam(), GetParam());
    for (const Bytes& input : inputs) {
        for (const char* level : {"-1", "-9"}) {
            std::ofstream(in, std::ios::binary)
                .write(reinterpret_cast<const char*>(input.data()),
                       static_cast<std::streamsize>(input.size()));
            const std::string cmd = std::string("gzip -n -c ") + level + " < " + in + " > " + out;
            ASSERT_EQ(std::system(cmd.c_str()), 0) << "gzip must be installed";
            std::ifstream f(out, std::ios::binary);
            const Bytes gz((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // The size must exceed 18 bytes, the 10-byte header plus the 8-byte trailer. A zero
            // flag byte means no optional fields, so the deflate data starts at byte 10 as the
            // expander expects.
            ASSERT_GT(gz.size(), 18u);
            ASSERT_EQ(gz[3], 0) << "gzip stored optional header fields";
            Bytes expanded(input.size());
            EXPECT_EQ(lz.Expand(gz.data(), gz.size(), expanded.data(), expanded.size()),
                      static_cast<int>(input.size()))
                << "gzip " << level;
            EXPECT_EQ(expanded, input);
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST_P(TlzLibraries, DynamicBlockWithTheLargestLegalCodeCountsExpands) {
    TLZ lz(GetParam(), GetParam());
    // 286 and 30 are the largest legal counts; the block holds only end-of-block, so it expands to
    // 0 bytes.
    const Bytes s = DynamicBlockDeclaring(286, 30);
    uint8_t unused = 0;
    EXPECT_EQ(lz.Expand(s.data(), s.size(), &unused, 0), 0);
}

// The expander as the viewer uses it (the default library).
TEST(Tlz, CorruptStreamsFailCleanly) {
    BitWriter reserved, storedLength, tooFarBack, overSubscribed, repeatPastEnd, reservedLength;
    reserved.Put(1, 1);
    // Block type 3 is reserved.
    reserved.Put(3, 2);
    for (int i = 0; i < 8; ++i) reserved.Put(0xFF, 8);
    storedLength.Put(1, 1);
    storedLength.Put(0, 2);
    // The five zero bits pad the 3 header bits out to the byte boundary where LEN (5) and NLEN
    // begin.
    storedLength.Put(0, 5);
    storedLength.Put(5, 16);
    storedLength.Put(0, 16);  // complement should be 0xFFFA
    for (int i = 0; i < 5; ++i) storedLength.Put(0x41, 8);
    tooFarBack.Put(1, 1);  // fixed code: length 3 at distance 1 with nothing written yet
    tooFarBack.Put(1, 2);
    // In the fixed code, 0000001 is length symbol 258, which means a length of 4. The 5-bit
    // distance code 0 that follows means distance 1.
    tooFarBack.PutCode(0b0000001, 7);
    tooFarBack.PutCode(0, 5);
    tooFarBack.PutCode(0, 7);
    reservedLength.Put(1, 1);  // fixed code: 'A', then the unused length symbol 286
    reservedLength.Put(1, 2);
    // Fixed literals 0-143 have the 8-bit codes 0x30 + value. Symbols 280-287 have 0xC0 + (symbol
    // - 280).
    reservedLength.PutCode(0x30 + 'A', 8);
    reservedLength.PutCode(0xC0 + 286 - 280, 8);
    reservedLength.PutCode(0, 5);
    reservedLength.PutCode(0, 7);
    overSubscribed.Put(1, 1);  // code-length code with three 1-bit codes
    overSubscribed.Put(2, 2);
    // HLIT 0, HDIST 0 and HCLEN 0 declare 257 and 1 codes and 4 code-length lengths. Those are
    // symbols 16, 17, 18 and 0, and here three of them are 1 bit long, which sums to 3/2.
    overSubscribed.Put(0, 5);
    overSubscribed.Put(0, 5);
    overSubscribed.Put(0, 4);
    for (int len : {1, 1, 1, 0}) overSubscribed.Put(static_cast<uint32_t>(len), 3);
    for (int i = 0; i < 80; ++i) overSubscribed.Put(0, 8);
    repeatPastEnd.Put(1, 1);  // code lengths: "138 zeros" twice for 258 lengths
    repeatPastEnd.Put(2, 2);
    repeatPastEnd.Put(0, 5);
    repeatPastEnd.Put(0, 5);
    // HCLEN 14 sends 18 lengths. Symbols 1 and 18 get 1 bit each, so symbol 1 is code 0 and symbol
    // 18 is code 1.
    repeatPastEnd.Put(18 - 4, 4);
    for (int i = 0; i < 18; ++i)  // order index 2 is symbol 18, index 17 symbol 1
        repeatPastEnd.Put(i == 2 || i == 17 ? 1 : 0, 3);
    for (int i = 0; i < 2; ++i) {
        repeatPastEnd.PutCode(1, 1);  // symbol 18 (symbol 1 has code 0)
        // Symbol 18 with extra bits 127 repeats zero 11 + 127 = 138 times. Twice makes 276, more
        // than the 258 lengths declared.
        repeatPastEnd.Put(127, 7);
    }
    repeatPastEnd.Put(0, 16);

    TLZ lz;
    const Bytes valid = CompressWith(lz, ScreenlikeBytes());
    const struct {
        const char* name;
        Bytes stream;
        size_t expanded;
    } cases[] = {
        {"reserved block type", reserved.Stream(), 16},
        {"stored length and complement disagree", storedLength.Stream(), 5},
        {"distance before the start of the output", tooFarBack.Stream(), 3},
        {"reserved length symbol 286", reservedLength.Stream(), 259},
        {"more than 286 literal/length codes", DynamicBlockDeclaring(288, 30), 0},
        {"more than 30 distance codes", DynamicBlockDeclaring(286, 32), 0},
        {"over-subscribed code-length code", overSubscribed.Stream(), 0},
        {"repeat past the end of the code lengths", repeatPastEnd.Stream(), 0},
        {"cut in the middle", Bytes(valid.begin(), valid.begin() + valid.size() / 2),
         ScreenlikeBytes().size()},
        {"cut before the last byte", Bytes(valid.begin(), valid.end() - 1),
         ScreenlikeBytes().size()},
        {"header only", Bytes(valid.begin(), valid.begin() + 10), 0},
        {"empty", Bytes(), 0},
    };
    for (const auto& c : cases) {
        // The spare byte keeps `out.data()` a real pointer even when the stated length is 0.
        Bytes out(c.expanded + 1);
        EXPECT_LT(lz.Expand(c.stream.data(), c.stream.size(), out.data(), c.expanded), 0) << c.name;
    }
}

TEST_P(TlzLibraries, RejectsAnyExpandedLengthButTheAnnouncedOneWithoutWritingPastIt) {
    TLZ lz(GetParam(), GetParam());
    const Bytes input = ScreenlikeBytes();
    const Bytes s = CompressWith(lz, input);
    // One byte short, one byte over, and zero must all give tlzLengthMismatch and leave the
    // canaries from the stated length onward untouched.
    for (size_t announced : {input.size() - 1, input.size() + 1, size_t{0}}) {
        Bytes out(announced + 64, 0xA5);
        EXPECT_EQ(lz.Expand(s.data(), s.size(), out.data(), announced), tlzLengthMismatch)
            << announced;
        for (size_t i = announced; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << i;
    }
}

TEST_P(TlzLibraries, CompressReportsNoSpaceWithoutWritingPastTheOutput) {
    TLZ lz(GetParam(), GetParam());
    const Bytes input = RandomBytes(4096, 9);
    // 4096 noise bytes cannot fit in 0, 11, 200 or even 4096 bytes of output, so each capacity
    // must give tlzNoSpace and leave the canaries untouched.
    for (size_t capacity : {size_t{0}, size_t{11}, size_t{200}, input.size()}) {
        Bytes out(capacity + 64, 0xA5);
        EXPECT_EQ(lz.Compress(input.data(), input.size(), out.data(), capacity), tlzNoSpace)
            << capacity;
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << i;
    }
}

struct HookEnds {
    const Bytes* input = nullptr;
    Bytes output;
    std::vector<size_t> pieces;
    bool refuse = false;

    // Copies at most the bytes left from `offset` and returns how many were copied. A count below
    // `n` is how the input ends.
    static size_t Read(void* ctx, size_t offset, uint8_t* dst, size_t n) {
        const auto* self = static_cast<HookEnds*>(ctx);
        const size_t count = std::min(n, self->input->size() - offset);
        std::copy_n(self->input->begin() + static_cast<std::ptrdiff_t>(offset), count, dst);
        return count;
    }
    // Accepts only pieces that append at the current end of `output` and records each piece's size
    // for the bound checks. With `refuse` set, every write fails.
    static bool Write(void* ctx, size_t offset, const uint8_t* src, size_t n) {
        auto* self = static_cast<HookEnds*>(ctx);
        if (self->refuse || offset != self->output.size()) return false;
        self->output.insert(self->output.end(), src, src + n);
        self->pieces.push_back(n);
        return true;
    }
};

TEST_P(TlzLibraries, HooksMoveInputAndOutputInBoundedPieces) {
    const Bytes input = RandomBytes(100000, 5);
    TLZ lz(GetParam(), GetParam());
    HookEnds compress;
    compress.input = &input;
    lz.SetHooks({&HookEnds::Read, &compress}, {&HookEnds::Write, &compress});
    lz.SetInputLength(input.size());
    const int n = lz.CompressThroughHooks();
    ASSERT_EQ(n, static_cast<int>(compress.output.size()));
    // Each compressed piece is at most kWritePiece bytes. More than one piece shows that output
    // was actually split.
    for (size_t piece : compress.pieces) EXPECT_LE(piece, TLZ::kWritePiece);
    EXPECT_GT(compress.pieces.size(), 1u);

    HookEnds expand;
    expand.input = &compress.output;
    lz.SetHooks({&HookEnds::Read, &expand}, {&HookEnds::Write, &expand});
    lz.SetInputLength(compress.output.size());
    EXPECT_EQ(lz.ExpandThroughHooks(input.size()), static_cast<int>(input.size()));
    EXPECT_EQ(expand.output, input);
    // Expanded pieces are bounded by kWindowPiece.
    for (size_t piece : expand.pieces) EXPECT_LE(piece, TLZ::kWindowPiece);

    HookEnds refusing;
    refusing.input = &compress.output;
    refusing.refuse = true;
    lz.SetHooks({&HookEnds::Read, &refusing}, {&HookEnds::Write, &refusing});
    // A write that fails must end the expansion with tlzHookFailed rather than a partial success.
    EXPECT_EQ(lz.ExpandThroughHooks(input.size()), tlzHookFailed);
    lz.SetInputLength(compress.output.size() + 1);  // the reader runs dry
    EXPECT_EQ(lz.ExpandThroughHooks(input.size()), tlzHookFailed);
}

}  // namespace
}  // namespace velmora
