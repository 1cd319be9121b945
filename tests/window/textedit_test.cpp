// Text edits driven by character and key events through the window
// manager: length limit, ignore list, Backspace at 0, Tab wrap, paste
// filtering, the password display, the caret blink and the markup escape.
#include <gtest/gtest.h>

#include "core/window/markuptext.h"
#include "core/window/textedit.h"
#include "core/window/windowstyle.h"
#include "window/widget_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Records the edit-key kinds asked and the cuts told.
class RecordingEdit : public TTextEdit {
public:
    // Only listens: the base class still decides, so the edit behaves as an ordinary one while the
    // order of the questions is kept.
    bool OnEditKey(int kind, codepoint code) override {
        kinds.push_back(kind);
        return TTextEdit::OnEditKey(kind, code);
    }
    void OnTextCut(int why) override { cuts.push_back(why); }
    std::vector<int> kinds;
    std::vector<int> cuts;
};

// The clipboard hook is a plain function without an object to reach, so the text lives in a static
// that outlasts the fixture. It keeps its value from test to test; a test that checks pasted text
// sets it first.
str& Clipboard()
{
    static str text;
    return text;
}
str ReadClipboard() { return Clipboard(); }

class TextEditTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        // The hook is global, so the former one is kept here and put back in TearDown, before the
        // base fixture is taken down.
        previous = SetClipboardFunc(&ReadClipboard);
    }
    void TearDown() override {
        SetClipboardFunc(previous);
        WidgetFixture::TearDown();
    }
    // Adds the edit to its parent before Init reads the description. The Lua table is held in a
    // local because the style works from the raw pointer until Init returns.
    RecordingEdit* Make(const std::string& description, TWindow* parent = nullptr) {
        auto* edit = new RecordingEdit();
        (parent ? parent : dlg)->AddChild(edit, true);
        auto table = lua.Table(description);
        TWindowStyle style(table.get());
        edit->Init(&style);
        return edit;
    }
    // Sends one character event per code point through the manager, not to an edit directly, so
    // the test has to set the focus first.
    void Type(const std::u32string& text) {
        for (char32_t c : text) manager->HandleEvent(Event(kPlatformEventChar, 0, 0, int(c)));
    }
    void Key(int key, int modifiers = 0) { manager->HandleEvent(Event(kPlatformEventKeyDown, 0, 0, key, modifiers)); }
    // Keeps the delivered messages that start with "7:", the ones the tests count as text changes.
    // Calling Deliver() beforehand and ignoring its result discards older messages.
    std::vector<std::string> Changes() {
        std::vector<std::string> out;
        for (const std::string& m : Deliver())
            if (m.rfind("7:", 0) == 0) out.push_back(m);
        return out;
    }
    // Moves the blink clock into its hidden or visible half.
    // since: when the edit was made (its clock starts then).
    void Blink(bool visible, int32_t since) {
        // The clock has a period of 800: first go to the start of the next period, then 500 into
        // it for visible or 100 for hidden. With since 1000 and now 1300 the phase is 300, so
        // visible adds 500 + 500 and lands on 2300, again at phase 500. The unsigned remainder
        // keeps the phase within 0 to 799, so time only moves forward.
        FakeNow() += 800 - int(uint32_t(FakeNow() - since) % 800u) + (visible ? 500 : 100);
    }

    ScopedFakeTime time;
    TClipboardFunc previous = nullptr;
};

TEST_F(TextEditTest, TypingRespectsLengthIgnoreAndControlCharacters)
{
    struct Case {
        const char* description;
        std::u32string typed;
        const char* text;
        int changes;
    };
    // The count is of messages, not of characters kept: "axb" with x ignored leaves "ab" but gives
    // 3, and so does a control character. One past the limit, or é with utf8=false, adds none. In
    // the last row two inserts and two deletions make 4, the third Backspace finding nothing. The
    // limit counts characters: é and è fill a length of 2 with four bytes. The literal is split
    // after \x01 because the hex escape would otherwise swallow the b.
    const Case cases[] = {
        {"{name='e', w=200, h=30, length=3}", U"abcd", "abc", 3},
        {"{name='e', w=200, h=30, ignore='x'}", U"axb", "ab", 3},
        {"{name='e', w=200, h=30}", U"a\x01" "b", "ab", 3},
        {"{name='e', w=200, h=30, length=2}", U"\u00e9\u00e8\u00ea", "\xc3\xa9\xc3\xa8", 2},
        {"{name='e', w=200, h=30, utf8=false}", U"a\u00e9", "a", 1},
        {"{name='e', w=200, h=30}", U"ab\b\b\b", "", 4},
    };
    for (const Case& c : cases) {
        RecordingEdit* edit = Make(c.description);
        manager->SetFocus(edit);
        // Empties the queue of messages from creation and focusing, so that Changes() counts the
        // typing alone.
        Deliver();
        Type(c.typed);
        EXPECT_STREQ(edit->GetText().c_str(), c.text) << c.description;
        EXPECT_EQ(int(Changes().size()), c.changes) << c.description;
        // Taken out of the dialog first, then handed to the manager for destruction, so the next
        // case starts without this edit.
        dlg->RemoveChild(edit);
        manager->SafeDestroyWindow(edit);
    }
}

TEST_F(TextEditTest, RefusalsAreReportedAsKindFive)
{
    RecordingEdit* edit = Make("{name='e', w=200, h=30, length=1}");
    manager->SetFocus(edit);
    Type(U"a");
    edit->kinds.clear();
    Type(U"b");
    // The insertion is asked about first and then refused for length, so both kinds appear; the
    // refusals further down come without a question before them.
    EXPECT_EQ(edit->kinds, (std::vector<int>{kEditInsert, kEditRefused}));
    edit->kinds.clear();
    Key(kEditKeyRight);
    EXPECT_EQ(edit->kinds, std::vector<int>{kEditRefused}) << "caret at the end";
    Key(kEditKeyLeft);
    EXPECT_EQ(edit->GetCaret(), 0);
    // Discards the message from typing "a"; otherwise the check that Backspace posts nothing would
    // find it.
    Deliver();
    edit->kinds.clear();
    Type(U"\b");
    EXPECT_EQ(edit->kinds, std::vector<int>{kEditRefused});
    EXPECT_TRUE(Changes().empty()) << "Backspace at 0 posts nothing";
    edit->kinds.clear();
    Key(kEditKeyDelete);
    EXPECT_STREQ(edit->GetText().c_str(), "");
    EXPECT_EQ(edit->kinds, std::vector<int>{kEditMove}) << "Delete is asked as Backspace is";
    edit->kinds.clear();
    Key(kEditKeyDelete);
    EXPECT_EQ(edit->kinds, std::vector<int>{kEditRefused}) << "nothing to delete";
}

// Characters left out, typed or pasted, are told with the reason: past the
// length limit, or without a glyph in the font (which a paste drops as
// typing does, before the limit cuts it); a paste tells every reason at
// once.
TEST_F(TextEditTest, LeftOutCharactersAreToldWithTheirReason)
{
    struct Case {
        const char* description;
        std::u32string typed;       // or empty for the paste
        const char* clipboard;
        const char* text;
        std::vector<int> cuts;
    };
    // A character without a glyph takes up no room in a paste: four characters under a limit of 4
    // become "ab" with no length reason, while under a limit of 2 the letters "ab" fill the field
    // and c is cut, giving both reasons in one entry. Typing tells each character separately,
    // hence two entries for two glyphless ones.
    const Case cases[] = {
        {"{w=200, h=30, length=3}", U"abc", nullptr, "abc", {}},
        {"{w=200, h=30, length=3}", U"abcd", nullptr, "abc", {kEditCutTooLong}},
        {"{w=200, h=30, length=3}", U"a\U0001F680b", nullptr, "ab", {kEditCutNoGlyph}},
        {"{w=200, h=30}", U"\u6F22\u5B57", nullptr, "", {kEditCutNoGlyph, kEditCutNoGlyph}},
        {"{w=200, h=30, length=3}", U"", "abcd", "abc", {kEditCutTooLong}},
        {"{w=200, h=30, length=4}", U"", "a\xf0\x9f\x9a\x80\xe6\xbc\xa2" "b", "ab", {kEditCutNoGlyph}},
        {"{w=200, h=30, length=2}", U"", "\xe6\xbc\xa2" "abc", "ab", {kEditCutTooLong | kEditCutNoGlyph}},
        {"{w=200, h=30, length=12}", U"", "\xe6\xbc\xa2" "abcdefghijkl\xf0\x9f\x9a\x80m", "abcdefghijkl",
         {kEditCutTooLong | kEditCutNoGlyph}},
        {"{w=200, h=30}", U"", "abc", "abc", {}},
    };
    for (const Case& c : cases) {
        RecordingEdit* edit = Make(c.description);
        manager->SetFocus(edit);
        if (c.clipboard) {
            Clipboard() = c.clipboard;
            Key('V', kModifierControl);
        } else {
            Type(c.typed);
        }
        EXPECT_STREQ(edit->GetText().c_str(), c.text) << c.description << " " << (c.clipboard ? c.clipboard : "");
        EXPECT_EQ(edit->cuts, c.cuts) << c.description << " " << (c.clipboard ? c.clipboard : "");
        dlg->RemoveChild(edit);
        manager->SafeDestroyWindow(edit);
    }
}

TEST_F(TextEditTest, TabWrapsToTheFirstShownEdit)
{
    RecordingEdit* first = Make("{name='first', w=100, h=30}");
    RecordingEdit* hidden = Make("{name='hidden', w=100, h=30}");
    RecordingEdit* last = Make("{name='last', w=100, h=30}");
    hidden->SetVisible(false);
    ASSERT_EQ(first->GetTabList(), last->GetTabList());
    // The tab list keeps the hidden edit as an entry, so skipping it is decided when Tab is
    // pressed, not when the list is built.
    ASSERT_EQ(first->GetTabList()->size(), 3u);
    manager->SetFocus(first);
    Type(U"\t");
    EXPECT_EQ(manager->GetFocus(), last) << "the hidden edit is passed over";
    Type(U"\t");
    EXPECT_EQ(manager->GetFocus(), first);
    EXPECT_FALSE(last->HasFocus());
    // Tab moves the focus and is not inserted as text, so no change is posted.
    EXPECT_TRUE(Changes().empty());
}

// An edit that only shows text (not editable) takes neither the focus nor
// any key: a press on it goes to the window underneath, and a focused edit
// made read-only gives the focus back to its dialog. Escape is never an
// editable edit's either.
TEST_F(TextEditTest, AReadOnlyEditTakesNoFocusNorKeysAndEscapeIsNeverTheEdits)
{
    // Added before the edit and covering the same spot, so it can receive a press that the edit
    // lets through.
    ProbeWindow* underneath = Add(dlg, "underneath", TRect(0, 0, 400, 100));
    underneath->takeMouse = true;
    RecordingEdit* edit = Make("{name='shown', x=0, y=0, w=200, h=30, label='Lantern'}");
    manager->SetFocus(dlg);
    edit->SetEditable(false);
    log.clear();
    manager->HandleEvent(Event(kPlatformEventLeftDown, 20, 10));
    EXPECT_NE(manager->GetFocus(), edit);
    EXPECT_EQ(log, EventLog{"underneath:Down(20,10)"}) << "the press goes on to the window underneath";
    manager->SetFocus(edit);
    // Calls the edit directly instead of going through the manager, so a false result is the
    // edit's own answer and does not depend on who has the focus.
    for (int key : {int(kKeyEscape), int('A'), int(kEditKeyLeft), int(kEditKeyDelete), int('V')})
        EXPECT_FALSE(edit->OnKeyDown(key, key == 'V' ? kModifierControl : 0)) << key;
    Type(U"x");
    EXPECT_EQ(edit->GetText(), str("Lantern"));

    edit->SetEditable(true);
    manager->HandleEvent(Event(kPlatformEventLeftDown, 20, 10));
    ASSERT_EQ(manager->GetFocus(), edit) << "an editable edit takes the focus";
    // Even while editable the edit reports Escape as not handled, whereas a plain letter's key
    // press is taken.
    EXPECT_FALSE(edit->OnKeyDown(kKeyEscape, 0));
    EXPECT_TRUE(edit->OnKeyDown('A', 0));
    edit->SetEditable(false);
    EXPECT_EQ(manager->GetFocus(), dlg) << "made read-only while focused, it gives the focus back";
    EXPECT_FALSE(edit->HasFocus());
}

// A paste goes in at the caret, filtered, as much of it as the length
// limit leaves room for; the caret ends after it. The field has no
// selection: nothing of its text is replaced.
TEST_F(TextEditTest, PasteGoesInAtTheCaretFilteredAndCutToTheRoomLeft)
{
    struct Case {
        const char* description;
        const char* clipboard;
        int modifiers;
        int key;
        int left;  // caret moves to the left of the end first
        const char* text;
        int caret;
    };
    // Every row starts from "old" with the caret at 3. With length 5 and one step left there is
    // room for two, so "XYZ" gives "ol" + "XY" + "d" and the caret ends at 4; with length 3 there
    // is no room, and text and caret stay. With utf8=false a clipboard holding é inserts nothing,
    // not even its plain t. V without Control does not paste. The caret counts characters, so it
    // is 5 after "oldéè" although that is seven bytes.
    const Case cases[] = {
        {"{w=200, h=30, length=6}", "ab\x01\x02" "cdefgh", kModifierControl, 'V', 0, "oldabc", 6},
        {"{w=200, h=30, ignore='b'}", "abcb", 0, kEditKeyPaste, 0, "oldac", 5},
        {"{w=200, h=30}", "XY", 0, kEditKeyPaste, 2, "oXYld", 3},
        {"{w=200, h=30}", "XY", kModifierControl, 'V', 3, "XYold", 2},
        {"{w=200, h=30, length=5}", "XYZ", 0, kEditKeyPaste, 1, "olXYd", 4},
        {"{w=200, h=30, length=3}", "XYZ", 0, kEditKeyPaste, 1, "old", 2},
        {"{w=200, h=30, utf8=false}", "\xc3\xa9t\xc3\xa9", kModifierControl, 'V', 0, "old", 3},
        {"{w=200, h=30}", "new", 0, 'V', 0, "old", 3},
        {"{w=200, h=30, length=5}", "\xc3\xa9\xc3\xa8\xc3\xaa", kModifierControl, 'V', 0, "old\xc3\xa9\xc3\xa8", 5},
    };
    for (const Case& c : cases) {
        RecordingEdit* edit = Make(c.description);
        edit->SetText("old");
        manager->SetFocus(edit);
        for (int i = 0; i < c.left; ++i) Key(kEditKeyLeft);
        Clipboard() = c.clipboard;
        Key(c.key, c.modifiers);
        EXPECT_STREQ(edit->GetText().c_str(), c.text) << c.description << " " << c.clipboard;
        EXPECT_EQ(edit->GetCaret(), c.caret) << c.description << " " << c.clipboard;
        dlg->RemoveChild(edit);
        manager->SafeDestroyWindow(edit);
    }
}

TEST_F(TextEditTest, ShownTextIsEscapedMaskedAndBlinks)
{
    // Taken just before the edit is made, because Blink() measures the phase from that moment.
    const int32_t made = FakeNow();
    RecordingEdit* edit = Make("{w=300, h=30}");
    manager->SetFocus(edit);
    Type(U"a<b>c");
    // Puts the caret before the final c, so the cursor mark has to appear inside the shown text
    // and not just at its end.
    Key(kEditKeyLeft);
    EXPECT_STREQ(edit->GetText().c_str(), "a<b>c");
    Blink(true, made);
    edit->UpdateCaret();
    EXPECT_TRUE(edit->IsCaretShown());
    // Only the graphic's copy carries the backslash and the cursor mark; GetText() above still
    // returns what was typed.
    EXPECT_STREQ(edit->GetTextGraphic()->GetText().c_str(), "a\\<b><cursor>c");
    Blink(false, made);
    edit->UpdateCaret();
    EXPECT_FALSE(edit->IsCaretShown());
    EXPECT_STREQ(edit->GetTextGraphic()->GetText().c_str(), "a\\<b>c");

    edit->SetText("<a id=\"ok\">x</a>");
    // Asks every pixel of the edit, since a tag taken as markup would make a link somewhere on the
    // shown x.
    for (int y = 0; y < edit->GetHeight(); ++y)
        for (int x = 0; x < edit->GetWidth(); ++x)
            ASSERT_TRUE(edit->GetTextGraphic()->GetLinkAt(TVec2(float(x), float(y))).IsEmpty()) << "typed tags are no link";

    // The second edit blinks on its own clock, so it needs its own starting time.
    const int32_t secretMade = FakeNow();
    RecordingEdit* secret = Make("{w=200, h=30, password=true}");
    manager->SetFocus(secret);
    Type(U"abc");
    Blink(true, secretMade);
    secret->UpdateCaret();
    EXPECT_STREQ(secret->GetTextGraphic()->GetText().c_str(), "***<cursor>");
    EXPECT_STREQ(secret->GetText().c_str(), "abc");
}

TEST_F(TextEditTest, DescriptionLabelIsTheInitialTextAndNeverLookedUp)
{
    // With translation on, a looked-up label could come out as something other than TITLE. The
    // label has 5 characters and stays whole under a limit of 3, so the limit does not cut the
    // initial text.
    link.translate = true;
    RecordingEdit* edit = Make("{w=200, h=30, label='TITLE', length=3}");
    EXPECT_STREQ(edit->GetText().c_str(), "TITLE");
    EXPECT_TRUE(link.translate) << "the flag is restored";
    EXPECT_EQ(edit->GetLengthLimit(), 3);
}

TEST_F(TextEditTest, BrokenUtf8AndNulBytesNeverReachTheText)
{
    RecordingEdit* edit = Make("{w=200, h=30}");
    // The explicit length 5 carries the NUL and the c behind it into the string. The byte \xa9 is
    // a UTF-8 continuation byte without a lead byte; both it and the NUL are dropped, leaving
    // three characters and the caret at 3.
    edit->SetText(str("a\xa9" "b\0c", 5));
    EXPECT_STREQ(edit->GetText().c_str(), "abc");
    EXPECT_EQ(edit->GetCaret(), 3);
    manager->SetFocus(edit);
    Type(U"\xd800");  // a surrogate has no UTF-8 form
    EXPECT_STREQ(edit->GetText().c_str(), "abc");
    EXPECT_EQ(edit->GetCaret(), 3);
}

}  // namespace
