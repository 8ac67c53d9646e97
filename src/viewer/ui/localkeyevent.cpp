/*
 * Turns a Qt key event into a LocalKey. The event's native virtual key is taken as the keysym when
 * it is non-zero; otherwise KeysymForQtKey derives one from the Qt key code. It tries keypad keys,
 * then letters, then the rest of printable ASCII, then function keys, then the table of other
 * keys, and gives 0 when none matches. The release flag, the Alt state and whether the event
 * carries text are copied alongside.
 */
#include "viewer/ui/localkeyevent.h"

#include <QKeyEvent>

namespace velmora {
namespace {

// One row of the fallback table: a Qt key code and the keysym it is given.
struct QtKeyRow {
    int key;
    uint32_t keysym;
};

// X keysyms (keysymdef.h) of Qt's non-character keys.
constexpr QtKeyRow kKeys[] = {
    {Qt::Key_Escape, 0xFF1B},    {Qt::Key_Tab, 0xFF09},          {Qt::Key_Backtab, 0xFE20},
    {Qt::Key_Backspace, 0xFF08}, {Qt::Key_Return, 0xFF0D},       {Qt::Key_Enter, 0xFF8D},
    {Qt::Key_Insert, 0xFF63},    {Qt::Key_Delete, 0xFFFF},       {Qt::Key_Pause, 0xFF13},
    {Qt::Key_Print, 0xFF61},     {Qt::Key_Clear, 0xFF0B},        {Qt::Key_Home, 0xFF50},
    {Qt::Key_End, 0xFF57},       {Qt::Key_Left, 0xFF51},         {Qt::Key_Up, 0xFF52},
    {Qt::Key_Right, 0xFF53},     {Qt::Key_Down, 0xFF54},         {Qt::Key_PageUp, 0xFF55},
    {Qt::Key_PageDown, 0xFF56},  {Qt::Key_Shift, 0xFFE1},        {Qt::Key_Control, 0xFFE3},
    {Qt::Key_Meta, 0xFFEB},      {Qt::Key_Alt, 0xFFE9},          {Qt::Key_CapsLock, 0xFFE5},
    {Qt::Key_NumLock, 0xFF7F},   {Qt::Key_ScrollLock, 0xFF14},   {Qt::Key_Super_L, 0xFFEB},
    {Qt::Key_Super_R, 0xFFEC},   {Qt::Key_Menu, 0xFF67},         {Qt::Key_Help, 0xFF6A},
    {Qt::Key_Hangul, 0xFF31},    {Qt::Key_Hangul_Hanja, 0xFF34},
};

// Bases of two runs of consecutive keysyms: F-keys and keypad digits are numbered from these by
// their offset from Qt::Key_F1 and Qt::Key_0.
constexpr uint32_t kF1 = 0xFFBE, kKp0 = 0xFFB0;

}  // namespace

// With keypad set, digits and the five operator keys get their keypad keysyms; any other keypad
// key, such as Enter, falls through to the ordinary mapping below.
uint32_t KeysymForQtKey(int key, bool keypad) {
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return kKp0 + static_cast<uint32_t>(key - Qt::Key_0);
        switch (key) {
            case Qt::Key_Asterisk:
                return 0xFFAA;
            case Qt::Key_Plus:
                return 0xFFAB;
            case Qt::Key_Minus:
                return 0xFFAD;
            case Qt::Key_Period:
                return 0xFFAE;
            case Qt::Key_Slash:
                return 0xFFAF;
            default:
                break;
        }
    }
    // Qt's keys of printable ASCII are the characters (letters upper case).
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint32_t>(key - Qt::Key_A + 'a');
    // Must come after the letter test: Key_A..Key_Z lie inside this range and would otherwise keep
    // their upper-case codes.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return static_cast<uint32_t>(key);
    // For example, Key_F3 is two past Key_F1, so it gives kF1 + 2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return kF1 + static_cast<uint32_t>(key - Qt::Key_F1);
    for (const QtKeyRow& row : kKeys) {
        if (row.key == key) return row.keysym;
    }
    return 0;
}

LocalKey LocalKeyFromEvent(const QKeyEvent& event) {
    LocalKey key;
    // A zero native key means the event has no native data, so the Qt key code is mapped instead.
    key.keysym = event.nativeVirtualKey();
    if (key.keysym == 0) {
        key.keysym = KeysymForQtKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
    }
    key.released = event.type() == QEvent::KeyRelease;
    key.altDown = event.modifiers().testFlag(Qt::AltModifier);
    // Any non-empty text counts as typing a character, including control characters that Qt
    // reports as text.
    key.makesCharacter = !event.text().isEmpty();
    return key;
}

}  // namespace velmora
