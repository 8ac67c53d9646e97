// Key events of the window toolkit as the key forwarder takes them: the X
// keysym the X platform reports, or, for events made without it, the keysym
// of the Qt key.
#include "viewer/ui/localkeyevent.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace velmora {
namespace {

TEST(LocalKeyEvent, TakesTheNativeKeysymOrTheQtKeysKeysym) {
    struct Case {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeKeysym;  // 0: a synthesised event
        QString text;
        LocalKey expected;
    };
    const Case cases[] = {
        // As the X platform reports Shift+1 and right Control.
        {QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, '!', "!", {'!', false, false, true}},
        {QEvent::KeyRelease,
         Qt::Key_Control,
         Qt::ControlModifier,
         0xFFE4,
         "",
         {0xFFE4, true, false, false}},
        // Synthesised: letters as lower-case keysyms, function and keypad keys.
        {QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0, "a", {'a', false, false, true}},
        {QEvent::KeyPress, Qt::Key_F2, Qt::AltModifier, 0, "", {0xFFBF, false, true, false}},
        {QEvent::KeyPress, Qt::Key_7, Qt::KeypadModifier, 0, "7", {0xFFB7, false, false, true}},
        {QEvent::KeyPress, Qt::Key_Hangul, Qt::NoModifier, 0, "", {0xFF31, false, false, false}},
        {QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 0, "\r", {0xFF0D, false, false, true}},
        {QEvent::KeyPress, Qt::Key_VolumeUp, Qt::NoModifier, 0, "", {0, false, false, false}},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(c.type, c.key, c.modifiers, 0, c.nativeKeysym, 0, c.text);
        const LocalKey key = LocalKeyFromEvent(event);
        EXPECT_EQ(key.keysym, c.expected.keysym) << "key 0x" << std::hex << c.key;
        EXPECT_EQ(key.released, c.expected.released) << "key 0x" << std::hex << c.key;
        EXPECT_EQ(key.altDown, c.expected.altDown) << "key 0x" << std::hex << c.key;
        EXPECT_EQ(key.makesCharacter, c.expected.makesCharacter) << "key 0x" << std::hex << c.key;
    }
}

}  // namespace
}  // namespace velmora
