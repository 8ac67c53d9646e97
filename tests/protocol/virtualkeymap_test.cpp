#include "protocol/virtualkeymap.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// X's own headers are the reference for the numbers the table carries.
TEST(VirtualKeyMap, MapsRangesAndTheExtendedFlag) {
    struct Case {
        uint8_t vk;
        bool extended;
        uint32_t keysym;
    };
    const Case cases[] = {
        {'A', false, XK_a},
        {'Z', false, XK_z},
        {'0', false, XK_0},
        {'9', false, XK_9},
        {0x60, false, XK_KP_0},
        {0x69, false, XK_KP_9},
        {0x70, false, XK_F1},
        {0x87, false, XK_F24},
        {0x11, false, XK_Control_L},
        {0x11, true, XK_Control_R},
        {0x12, false, XK_Alt_L},
        {0x12, true, XK_Alt_R},
        {0x2E, true, XK_Delete},
        {0x2E, false, XK_KP_Delete},
        {0x25, true, XK_Left},
        {0x25, false, XK_KP_Left},
        {0x21, true, XK_Prior},
        {0x21, false, XK_KP_Prior},
        {0x0D, false, XK_Return},
        {0x0D, true, XK_KP_Enter},
        {0xBA, false, XK_semicolon},
        {0xDE, false, XK_apostrophe},
        {0xDB, false, XK_bracketleft},
        {0xE2, false, XK_less},
        {0x15, false, XK_Hangul},
        {0x19, false, XK_Hangul_Hanja},
        {0x1C, false, XK_Henkan},
        {0x1D, false, XK_Muhenkan},
        {0x13, false, XK_Pause},
        {0x91, false, XK_Scroll_Lock},
        {0x2C, false, XK_Print},
        {0x5C, false, XK_Super_R},
        {0x5D, false, XK_Menu},
        {0x6C, false, XK_KP_Separator},
        {0xA1, false, XK_Shift_R},
        {0xAD, false, XF86XK_AudioMute},
        {0xAF, false, XF86XK_AudioRaiseVolume},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeysymForVirtualKey(c.vk, c.extended), c.keysym)
            << "vk 0x" << std::hex << int(c.vk) << " extended " << c.extended;
    }
}

TEST(VirtualKeyMap, CodesWithoutAKeyGiveNothing) {
    for (uint8_t vk : {0x00, 0x01, 0x07, 0x3A, 0x40, 0x5E, 0x88, 0xFF}) {
        EXPECT_EQ(KeysymForVirtualKey(vk, false), 0u) << "vk 0x" << std::hex << int(vk);
    }
}

TEST(VirtualKeyMap, KeysymsGiveTheirCodeAndExtendedFlag) {
    struct Case {
        uint32_t keysym;
        uint8_t vk;
        bool extended;
    };
    const Case cases[] = {
        {XK_a, 'A', false},
        {XK_A, 'A', false},  // with Shift or Caps Lock
        {XK_z, 'Z', false},
        {XK_0, '0', false},
        {XK_KP_9, 0x69, false},
        {XK_F24, 0x87, false},
        {XK_Control_L, 0x11, false},
        {XK_Control_R, 0x11, true},
        {XK_Alt_R, 0x12, true},
        {XK_Shift_R, 0xA1, false},
        {XK_Return, 0x0D, false},
        {XK_KP_Enter, 0x0D, true},
        {XK_Delete, 0x2E, true},
        {XK_KP_Delete, 0x2E, false},
        {XK_Home, 0x24, true},
        {XK_KP_Home, 0x24, false},
        {XK_Tab, 0x09, false},
        {XK_ISO_Left_Tab, 0x09, false},  // Shift+Tab
        {XK_Hangul, 0x15, false},
        {XF86XK_AudioLowerVolume, 0xAE, false},
        {XK_space, 0x20, false},
        // Shifted symbols of the US layout: the key under them (Shift goes
        // on its own).
        {XK_exclam, '1', false},
        {XK_parenleft, '9', false},
        {XK_colon, 0xBA, false},
        {XK_quotedbl, 0xDE, false},
        {XK_bar, 0xDC, false},
        {XK_asciitilde, 0xC0, false},
        // No key: nothing, a keysym past F24, the keypad's 5 without Num
        // Lock, a Latin-1 letter no US key types, a Hangul letter.
        {0, 0, false},
        {XK_F25, 0, false},
        {XK_KP_Begin, 0, false},
        {XK_eacute, 0, false},
        {XK_Hangul_A, 0, false},
    };
    for (const Case& c : cases) {
        const VirtualKeyStroke stroke = VirtualKeyForKeysym(c.keysym);
        EXPECT_EQ(stroke.virtualKey, c.vk) << "keysym 0x" << std::hex << c.keysym;
        EXPECT_EQ(stroke.extended, c.extended) << "keysym 0x" << std::hex << c.keysym;
    }
}

// Whatever keysym a code gives, that keysym leads back to a code (maybe a
// twin, such as 0x11 for 0xA2) that gives the same keysym.
TEST(VirtualKeyMap, EveryKeysymOfTheTableRoundTrips) {
    int keysyms = 0;
    for (int vk = 0; vk < 256; ++vk) {
        for (bool extended : {false, true}) {
            const uint32_t keysym = KeysymForVirtualKey(static_cast<uint8_t>(vk), extended);
            if (keysym == 0) continue;
            ++keysyms;
            const VirtualKeyStroke stroke = VirtualKeyForKeysym(keysym);
            ASSERT_NE(stroke.virtualKey, 0) << "keysym 0x" << std::hex << keysym;
            EXPECT_EQ(KeysymForVirtualKey(stroke.virtualKey, stroke.extended), keysym)
                << "vk 0x" << std::hex << vk << " extended " << extended;
        }
    }
    EXPECT_GT(keysyms, 100);  // the loop saw the table, not an empty map
}

}  // namespace
}  // namespace velmora
