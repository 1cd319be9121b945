// The game's text entry in a dialog described in Lua, typed into through the
// window manager: the initial text cleared by the first key or click, the
// enable window following the length, a typing sound for every accepted
// character only, and the note window cleared by every edit; also the
// slide sound of the sliding dialogs.
#include <gtest/gtest.h>

#include <functional>

#include "core/base/message.h"
#include "core/window/textedit.h"
#include "core/window/textwindow.h"
#include "framework/dialog_fixture.h"
#include "game/framework/customtextedit.h"
#include "game/framework/motionwindows.h"

using namespace TR50;
using namespace TR50Test;

namespace {

class TextEntryTest : public GameDialogFixture {
protected:
    void SetUp() override
    {
        GameDialogFixture::SetUp();
        for (int i = 1; i <= 4; ++i) AddOgg("audio/sfx/sfx_typing_0" + std::to_string(i) + ".ogg", 0.05);
    }
    TCustomTextEdit* OpenEntry(bool clearInitial)
    {
        TModalWindow* dialog = Open(std::string(R"(
MakeDialog {
  TextEdit { name = "who", x = 0, y = 0, w = 200, h = 30, length = 4, label = "Name",
             enablewindow = "ok", clearinitial = )") + (clearInitial ? "true" : "false") + R"( },
  Window { name = "ok", x = 0, y = 100, w = 50, h = 20 },
}
)");
        auto* edit = Find<TCustomTextEdit>(dialog, "who");
        ok = dialog->FindChild("ok", -1);
        if (edit) manager->SetFocus(edit);
        return edit;
    }
    void Type(int code)
    {
        TPlatformEvent e;
        e.kind = kPlatformEventChar;
        e.code = code;
        manager->HandleEvent(e);
    }
    void Key(int key)
    {
        TPlatformEvent e;
        e.kind = kPlatformEventKeyDown;
        e.code = key;
        manager->HandleEvent(e);
    }
    void Click(int x, int y)
    {
        for (int kind : {kPlatformEventMove, kPlatformEventLeftDown, kPlatformEventLeftUp}) {
            TPlatformEvent e;
            e.kind = kind;
            e.x = x;
            e.y = y;
            manager->HandleEvent(e);
        }
    }
    bool OkShown() { return ok->HasFlags(kWindowActive | kWindowVisible); }
    // True when the field's generator has drawn exactly draws typing sounds.
    static bool HasDrawn(TCustomTextEdit* edit, int draws)
    {
        TRandom reference;
        for (int i = 0; i < draws; ++i) reference.Real53();
        TRandom copy = edit->GetRandom();
        return copy.Next() == reference.Next();
    }

    size_t Playing() { return sound->GetInstanceCount(); }

    TWindow* ok = nullptr;
};

TEST_F(TextEntryTest, RegisteredUnderBothNames)
{
    TModalWindow* dialog = Open("MakeDialog { TextEdit { name = 'a' }, TCustomTextEdit { name = 'b' } }");
    EXPECT_NE(Find<TCustomTextEdit>(dialog, "a"), nullptr);
    EXPECT_NE(Find<TCustomTextEdit>(dialog, "b"), nullptr);
}

TEST_F(TextEntryTest, TypingShowsTheEnableWindowAndPlaysASoundPerAcceptedCharacter)
{
    TCustomTextEdit* edit = OpenEntry(true);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(ok, nullptr);
    ok->ChangeFlags(kWindowActive | kWindowVisible, false);
    EXPECT_STREQ(edit->GetText().c_str(), "Name");

    // The first key empties the field, then counts as usual.
    Type('B');
    EXPECT_STREQ(edit->GetText().c_str(), "B");
    EXPECT_TRUE(OkShown());
    EXPECT_EQ(Playing(), 1u);
    EXPECT_TRUE(HasDrawn(edit, 1));

    struct Step {
        int key;          // a character, or Backspace (8)
        const char* text;
        bool okShown;
        size_t playing;
        int draws;
    } steps[] = {
        {8, "", false, 1, 1},        // Backspace on one character hides "ok"
        {8, "", false, 1, 1},        // Backspace on nothing keeps it hidden
        {'x', "x", true, 2, 2},  {'y', "xy", true, 3, 3}, {'z', "xyz", true, 4, 4}, {'w', "xyzw", true, 5, 5},
        {'v', "xyzw", true, 5, 5},   // the length limit refuses it: no sound
        {8, "xyz", true, 5, 5},      // Backspace on three characters keeps it shown
    };
    for (const Step& s : steps) {
        Type(s.key);
        EXPECT_STREQ(edit->GetText().c_str(), s.text) << s.key;
        EXPECT_EQ(OkShown(), s.okShown) << s.key << " -> " << s.text;
        EXPECT_EQ(Playing(), s.playing) << s.key << " -> " << s.text;
        EXPECT_TRUE(HasDrawn(edit, s.draws)) << s.key << " -> " << s.text;
    }
    // Other keys never change the enable window.
    ok->ChangeFlags(kWindowActive | kWindowVisible, false);
    Key(kEditKeyLeft);
    Key(kEditKeyRight);
    EXPECT_FALSE(OkShown());
    EXPECT_STREQ(edit->GetText().c_str(), "xyz");
}

TEST_F(TextEntryTest, TheFirstClickOnlyClearsTheInitialText)
{
    TCustomTextEdit* edit = OpenEntry(true);
    ASSERT_NE(edit, nullptr);
    const TPoint at(5, 5);
    EXPECT_TRUE(edit->OnMouseUp(&at));
    EXPECT_STREQ(edit->GetText().c_str(), "");
    Type('A');
    EXPECT_STREQ(edit->GetText().c_str(), "A") << "nothing left to clear";
    EXPECT_FALSE(edit->OnMouseUp(&at));
    manager->PopModal();
    Settle();

    TCustomTextEdit* keep = OpenEntry(false);
    ASSERT_NE(keep, nullptr);
    Click(5, 5);
    EXPECT_STREQ(keep->GetText().c_str(), "Name");
    Type('s');
    EXPECT_STREQ(keep->GetText().c_str(), "Name") << "at the length limit";
    Type(8);
    EXPECT_STREQ(keep->GetText().c_str(), "Nam");
}

TEST_F(TextEntryTest, AFirstCaretKeyClearsAndLeavesTheFieldUsable)
{
    for (int first : {8, -126 /* left */, -125 /* right */}) {
        SCOPED_TRACE(testing::Message() << "first key " << first);
        TCustomTextEdit* edit = OpenEntry(true);
        EXPECT_NE(edit, nullptr);
        if (!edit) {
            manager->PopModal();  // the row's entry goes, so the next row starts alone
            Settle();
            continue;
        }
        if (first == 8) Type(first);
        else Key(first);
        EXPECT_STREQ(edit->GetText().c_str(), "") << first;
        EXPECT_EQ(edit->GetCaret(), 0) << first;
        Type('Q');
        Type('R');
        EXPECT_STREQ(edit->GetText().c_str(), "QR") << first;
        Type(8);
        EXPECT_STREQ(edit->GetText().c_str(), "Q") << first;
        manager->PopModal();
        Settle();
    }
}

str& Clipboard()
{
    static str text;
    return text;
}
str ReadClipboard() { return Clipboard(); }

// Whatever the note window says (the dialog's own line too) goes at the
// field's next edit: a character, Backspace, Delete or a paste, and not at
// a caret move or a refused key. Delete, like Backspace, hides the enable
// window when it empties the field. A paste that leaves characters out for
// both reasons names both, on two lines.
TEST_F(TextEntryTest, EveryEditClearsTheNoteWhoeverWroteIt)
{
    const TClipboardFunc previous = SetClipboardFunc(&ReadClipboard);
    host.strings.SetString("long_note", "At most %1%.");
    host.strings.SetString("glyph_note", "Not drawable.");
    TModalWindow* dialog = Open(R"(
MakeDialog {
  TextEdit { name = "who", x = 0, y = 0, w = 200, h = 30, length = 4, label = "", enablewindow = "ok",
             notewindow = "note", toolongnote = "long_note", noglyphnote = "glyph_note" },
  Window { name = "ok", x = 0, y = 100, w = 50, h = 20 },
  Text { name = "note", x = 0, y = 40, w = 200, h = 60, label = "" },
}
)");
    auto* edit = Find<TCustomTextEdit>(dialog, "who");
    auto* note = Find<TText>(dialog, "note");
    ok = dialog->FindChild("ok", -1);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(note, nullptr);
    manager->SetFocus(edit);
    Type('a');
    Type('b');
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* text;
        const char* note;  // what the note window says afterwards
    };
    const char* const kRefusal = "Please type a name.";
    const Step steps[] = {
        {"Left", [&] { Key(kEditKeyLeft); }, "ab", kRefusal},
        {"character", [&] { Type('c'); }, "acb", ""},
        {"Backspace", [&] { Type(8); }, "ab", ""},
        {"Delete", [&] { Key(kEditKeyDelete); }, "a", ""},
        {"Delete at the end", [&] { Key(kEditKeyDelete); }, "a", kRefusal},
        {"paste", [&] { Clipboard() = "xy"; Key(kEditKeyPaste); }, "axy", ""},
        {"a fifth character", [&] { Type('z'); Type('w'); }, "axyz", "At most 4."},
    };
    for (const Step& s : steps) {
        note->SetText(kRefusal);
        s.act();
        EXPECT_STREQ(edit->GetText().c_str(), s.text) << s.what;
        EXPECT_STREQ(note->GetText().c_str(), s.note) << s.what;
    }
    // Delete on the one character left hides the enable window.
    for (int i = 0; i < 3; ++i) Type(8);
    EXPECT_TRUE(OkShown());
    Key(kEditKeyLeft);
    Key(kEditKeyDelete);
    EXPECT_STREQ(edit->GetText().c_str(), "");
    EXPECT_FALSE(OkShown()) << "Delete emptied the field";

    // Both reasons of one paste, each on its line, the field full.
    Clipboard() = "\xe6\xbc\xa2" "abcdef";
    Key(kEditKeyPaste);
    EXPECT_STREQ(edit->GetText().c_str(), "abcd");
    EXPECT_STREQ(note->GetText().c_str(), "At most 4.\nNot drawable.");
    EXPECT_TRUE(OkShown());
    // A paste into a full field leaves its text and says why.
    note->SetText("");
    Clipboard() = "e";
    Key(kEditKeyPaste);
    EXPECT_STREQ(edit->GetText().c_str(), "abcd");
    EXPECT_STREQ(note->GetText().c_str(), "At most 4.");
    SetClipboardFunc(previous);
}

TEST_F(TextEntryTest, SlidingDialogsPlayTheSlideSoundOnceAtATime)
{
    AddOgg("audio/sfx/dialog_slide.ogg", 2.0);
    TModalWindow* dialog = Open("MakeDialog { tTransitionWindow { w = 400, h = 300 } }");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Playing(), 1u) << "sliding in";
    dialog->SendMessage(new TMessage(kGeneric, "startclose"));
    EXPECT_EQ(Playing(), 1u) << "sliding out restarts the same sound";
    manager->PopModal();
    Settle();
    Open("MakeDialog { tAnimatedWindow { w = 40, h = 30, sound = 'audio/sfx/sfx_typing_01.ogg' } }");
    EXPECT_EQ(Playing(), 2u);
}

}  // namespace
