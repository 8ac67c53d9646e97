/*
 * Translates between virtual-key codes and X keysyms with two constant tables: kRanges maps runs
 * of consecutive codes by offset, and kKeys gives each other code a keysym for its normal and its
 * extended form. KeysymForVirtualKey reads them forwards, kRanges first. VirtualKeyForKeysym reads
 * them backwards in the same order and, for printable ASCII keysyms neither table holds, falls
 * back to UsLayoutKeyForCharacter, which knows the US layout's shifted symbols.
 */
#include "protocol/virtualkeymap.h"

namespace velmora {
namespace {

// X keysyms the table uses (the values of X's keysymdef.h and XF86keysym.h).
namespace xk {
constexpr uint32_t kBackSpace = 0xFF08, kTab = 0xFF09, kClear = 0xFF0B, kReturn = 0xFF0D;
constexpr uint32_t kPause = 0xFF13, kScrollLock = 0xFF14, kEscape = 0xFF1B;
constexpr uint32_t kMuhenkan = 0xFF22, kHenkan = 0xFF23, kHangul = 0xFF31, kHangulHanja = 0xFF34;
constexpr uint32_t kHome = 0xFF50, kLeft = 0xFF51, kUp = 0xFF52, kRight = 0xFF53, kDown = 0xFF54;
constexpr uint32_t kPrior = 0xFF55, kNext = 0xFF56, kEnd = 0xFF57;
constexpr uint32_t kPrint = 0xFF61, kInsert = 0xFF63, kMenu = 0xFF67, kHelp = 0xFF6A;
constexpr uint32_t kNumLock = 0xFF7F, kKpEnter = 0xFF8D;
constexpr uint32_t kKpHome = 0xFF95, kKpLeft = 0xFF96, kKpUp = 0xFF97, kKpRight = 0xFF98;
constexpr uint32_t kKpDown = 0xFF99, kKpPrior = 0xFF9A, kKpNext = 0xFF9B, kKpEnd = 0xFF9C;
constexpr uint32_t kKpInsert = 0xFF9E, kKpDelete = 0xFF9F;
constexpr uint32_t kKpMultiply = 0xFFAA, kKpAdd = 0xFFAB, kKpSeparator = 0xFFAC;
constexpr uint32_t kKpSubtract = 0xFFAD, kKpDecimal = 0xFFAE, kKpDivide = 0xFFAF;
constexpr uint32_t kKp0 = 0xFFB0, kF1 = 0xFFBE;
constexpr uint32_t kShiftL = 0xFFE1, kShiftR = 0xFFE2, kControlL = 0xFFE3, kControlR = 0xFFE4;
constexpr uint32_t kCapsLock = 0xFFE5, kAltL = 0xFFE9, kAltR = 0xFFEA;
constexpr uint32_t kSuperL = 0xFFEB, kSuperR = 0xFFEC, kDelete = 0xFFFF;
constexpr uint32_t kIsoLeftTab = 0xFE20;
constexpr uint32_t kAudioLowerVolume = 0x1008FF11, kAudioMute = 0x1008FF12;
constexpr uint32_t kAudioRaiseVolume = 0x1008FF13;
// Latin-1 keysyms are the characters themselves.
constexpr uint32_t kSpace = ' ', kApostrophe = '\'', kComma = ',', kMinus = '-', kPeriod = '.';
constexpr uint32_t kSlash = '/', kSemicolon = ';', kLess = '<', kEqual = '=';
constexpr uint32_t kBracketLeft = '[', kBackslash = '\\', kBracketRight = ']', kGrave = '`';
}  // namespace xk

// Runs of codes whose keysyms run alongside: digits, letters (lower-case
// keysyms), keypad digits, F1 to F24. Never extended.
struct KeyRange {
    uint8_t firstVk;
    uint8_t lastVk;
    // The keysym of firstVk; each later code in the run adds its offset from firstVk.
    uint32_t firstKeysym;
};

// The runs overlap neither each other nor any kKeys code, and the extended flag does not matter
// for them: 0x65 gives kKp0 + 5 either way.
constexpr KeyRange kRanges[] = {
    {'0', '9', '0'},
    {'A', 'Z', 'a'},
    {0x60, 0x69, xk::kKp0},
    {0x70, 0x87, xk::kF1},
};

struct KeyRow {
    uint8_t vk;
    uint32_t normal;    // keysym without the extended flag
    uint32_t extended;  // keysym with it
};

// Every other code. A keysym that appears twice is found at its first row in
// the reverse direction.
constexpr KeyRow kKeys[] = {
    {0x08, xk::kBackSpace, xk::kBackSpace},
    {0x09, xk::kTab, xk::kTab},
    {0x0C, xk::kClear, xk::kClear},
    {0x0D, xk::kReturn, xk::kKpEnter},
    {0x10, xk::kShiftL, xk::kShiftL},
    {0x11, xk::kControlL, xk::kControlR},
    {0x12, xk::kAltL, xk::kAltR},
    {0x13, xk::kPause, xk::kPause},
    {0x14, xk::kCapsLock, xk::kCapsLock},
    {0x15, xk::kHangul, xk::kHangul},
    {0x19, xk::kHangulHanja, xk::kHangulHanja},
    {0x1B, xk::kEscape, xk::kEscape},
    {0x1C, xk::kHenkan, xk::kHenkan},
    {0x1D, xk::kMuhenkan, xk::kMuhenkan},
    {0x20, xk::kSpace, xk::kSpace},
    {0x21, xk::kKpPrior, xk::kPrior},
    {0x22, xk::kKpNext, xk::kNext},
    {0x23, xk::kKpEnd, xk::kEnd},
    {0x24, xk::kKpHome, xk::kHome},
    {0x25, xk::kKpLeft, xk::kLeft},
    {0x26, xk::kKpUp, xk::kUp},
    {0x27, xk::kKpRight, xk::kRight},
    {0x28, xk::kKpDown, xk::kDown},
    {0x2C, xk::kPrint, xk::kPrint},
    {0x2D, xk::kKpInsert, xk::kInsert},
    {0x2E, xk::kKpDelete, xk::kDelete},
    {0x2F, xk::kHelp, xk::kHelp},
    {0x5B, xk::kSuperL, xk::kSuperL},
    {0x5C, xk::kSuperR, xk::kSuperR},
    {0x5D, xk::kMenu, xk::kMenu},
    {0x6A, xk::kKpMultiply, xk::kKpMultiply},
    {0x6B, xk::kKpAdd, xk::kKpAdd},
    {0x6C, xk::kKpSeparator, xk::kKpSeparator},
    {0x6D, xk::kKpSubtract, xk::kKpSubtract},
    {0x6E, xk::kKpDecimal, xk::kKpDecimal},
    {0x6F, xk::kKpDivide, xk::kKpDivide},
    {0x90, xk::kNumLock, xk::kNumLock},
    {0x91, xk::kScrollLock, xk::kScrollLock},
    {0xA0, xk::kShiftL, xk::kShiftL},
    {0xA1, xk::kShiftR, xk::kShiftR},
    {0xA2, xk::kControlL, xk::kControlL},
    {0xA3, xk::kControlR, xk::kControlR},
    {0xA4, xk::kAltL, xk::kAltL},
    {0xA5, xk::kAltR, xk::kAltR},
    {0xAD, xk::kAudioMute, xk::kAudioMute},
    {0xAE, xk::kAudioLowerVolume, xk::kAudioLowerVolume},
    {0xAF, xk::kAudioRaiseVolume, xk::kAudioRaiseVolume},
    {0xBA, xk::kSemicolon, xk::kSemicolon},
    {0xBB, xk::kEqual, xk::kEqual},
    {0xBC, xk::kComma, xk::kComma},
    {0xBD, xk::kMinus, xk::kMinus},
    {0xBE, xk::kPeriod, xk::kPeriod},
    {0xBF, xk::kSlash, xk::kSlash},
    {0xC0, xk::kGrave, xk::kGrave},
    {0xDB, xk::kBracketLeft, xk::kBracketLeft},
    {0xDC, xk::kBackslash, xk::kBackslash},
    {0xDD, xk::kBracketRight, xk::kBracketRight},
    {0xDE, xk::kApostrophe, xk::kApostrophe},
    {0xE2, xk::kLess, xk::kLess},
};

// The US layout's punctuation keys, unshifted and shifted.
struct Punctuation {
    char plain, shifted;
    uint8_t vk;
};
// Each vk here also has a kKeys row whose keysym is the plain character.
constexpr Punctuation kPunctuation[] = {
    {';', ':', 0xBA},  {'=', '+', 0xBB}, {',', '<', 0xBC},  {'-', '_', 0xBD},
    {'.', '>', 0xBE},  {'/', '?', 0xBF}, {'`', '~', 0xC0},  {'[', '{', 0xDB},
    {'\\', '|', 0xDC}, {']', '}', 0xDD}, {'\'', '"', 0xDE},
};
// What Shift makes of the digits 0 to 9.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

}  // namespace

// *shift is cleared first, so it is false after a false return; *vk is written only on success.
bool UsLayoutKeyForCharacter(char c, uint8_t* vk, bool* shift) {
    *shift = false;
    if (c >= 'a' && c <= 'z') {
        *vk = static_cast<uint8_t>(c - 'a' + 'A');
        return true;
    }
    // Codes are the upper-case ASCII values, so 'G' gives 0x47 with Shift, 'g' the same code
    // without Shift, and '7' gives 0x37.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') {
        *vk = static_cast<uint8_t>(c);
        *shift = c >= 'A' && c <= 'Z';
        return true;
    }
    // The index is the digit whose key types the symbol: '@' sits at index 2, so it gives the code
    // of '2' with Shift. The bound of 10 keeps the terminating NUL out of the scan.
    for (int digit = 0; digit < 10; ++digit) {
        if (c == kShiftedDigits[digit]) {
            *vk = static_cast<uint8_t>('0' + digit);
            *shift = true;
            return true;
        }
    }
    for (const Punctuation& p : kPunctuation) {
        if (c == p.plain || c == p.shifted) {
            *vk = p.vk;
            *shift = c == p.shifted;
            return true;
        }
    }
    return false;
}

uint32_t KeysymForVirtualKey(uint8_t vk, bool extended) {
    for (const KeyRange& range : kRanges) {
        if (vk >= range.firstVk && vk <= range.lastVk)
            return range.firstKeysym + (vk - range.firstVk);
    }
    for (const KeyRow& row : kKeys) {
        // Each code has one row, so extended only picks a column: 0x0D gives kReturn, or kKpEnter
        // when extended.
        if (row.vk == vk) return extended ? row.extended : row.normal;
    }
    return 0;
}

// The first hit wins across kRanges, kKeys and the fallback, so a shared keysym resolves to its
// earliest row.
VirtualKeyStroke VirtualKeyForKeysym(uint32_t keysym) {
    // Range keysyms are lower-case: 'Q' folds to 'q' and gives code 0x51.
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    // ISO_Left_Tab folds to Tab, since Shift is sent on its own.
    if (keysym == xk::kIsoLeftTab) keysym = xk::kTab;
    for (const KeyRange& range : kRanges) {
        // For the F-keys this is kF1 + (0x87 - 0x70) = kF1 + 23.
        const uint32_t last = range.firstKeysym + (range.lastVk - range.firstVk);
        if (keysym >= range.firstKeysym && keysym <= last) {
            return {static_cast<uint8_t>(range.firstVk + (keysym - range.firstKeysym)), false};
        }
    }
    // A row's normal column is checked before its extended one, and earlier rows come first:
    // kControlR gives {0x11, true} before row 0xA3 is reached, kShiftL gives 0x10, and kPrior
    // gives {0x21, true}.
    for (const KeyRow& row : kKeys) {
        if (row.normal == keysym) return {row.vk, false};
        if (row.extended == keysym) return {row.vk, true};
    }
    // Latin-1 keysyms below 0x7F are the characters themselves.
    uint8_t vk = 0;
    bool shift = false;
    // Only 0x21 to 0x7E get here, so the cast keeps the value. Unshifted punctuation was already
    // found in kKeys, leaving the shifted symbols: ':' gives 0xBA, with Shift dropped. kLess
    // matches row 0xE2, so '<' never reaches this fallback.
    if (keysym > 0x20 && keysym < 0x7F &&
        UsLayoutKeyForCharacter(static_cast<char>(keysym), &vk, &shift)) {
        return {vk, false};
    }
    return {};
}

}  // namespace velmora
