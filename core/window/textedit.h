// TTextEdit: the one-line text field. A TText that holds the typed text and
// a caret, shows the caret as a blinking "<cursor>" tag, masks passwords,
// limits the length, filters characters, pastes from the clipboard at the
// caret and moves the focus between the edits of a dialog with Tab. The
// typed text is plain text: it is escaped before it reaches the markup.
// Every handled character posts kTextEditChanged with the edit's name. Key
// decisions go through OnEditKey, which game classes override.
#pragma once

#include <memory>
#include <vector>

#include "core/window/textwindow.h"

namespace TR50 {

class TClock;
class TTextEdit;

// Edit-key kinds asked of OnEditKey.
enum : int {
    kEditInsert = 0,
    kEditMove = 1,
    kEditEnter = 2,
    kEditTab = 3,
    kEditPaste = 4,
    kEditRefused = 5,
};

// Why typed or pasted characters were left out (OnTextCut), as bits: the
// text would have grown past the length limit, or the font has no glyph for
// them. A paste can leave characters out for both reasons at once.
enum : int { kEditCutTooLong = 1, kEditCutNoGlyph = 2 };

// Engine key codes the edit reads.
enum : int { kEditKeyLeft = -126, kEditKeyRight = -125, kEditKeyPaste = -124, kEditKeyDelete = -1 };

// Where a paste reads the clipboard; the default asks the platform object.
using TClipboardFunc = str (*)();
TClipboardFunc SetClipboardFunc(TClipboardFunc func);

// The edits of one modal window in the order they joined.
using TTabList = std::vector<TTextEdit*>;

class TTextEdit : public TText {
public:
    static constexpr int kBlinkPeriodMs = 800;
    static constexpr int kBlinkTimerMs = 200;

    TTextEdit();
    ~TTextEdit() override;

    static TWindow* Create() { return new TTextEdit(); }
    static TWindowCreator GetCreator() { return &TTextEdit::Create; }
    static const void* ClassId() { return reinterpret_cast<const void*>(&TTextEdit::Create); }
    const char* GetClassName() const override { return "TTextEdit"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TText::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }

    bool OnAttach() override;
    // Keys: "password", "length", "ignore", "utf8" and the text keys; the
    // "label" is the initial text and is never translated.
    void Init(TWindowStyle* style) override;
    void Draw() override;
    bool OnTimer() override;
    bool OnChar(str character) override;
    bool OnKeyDown(int key, int modifiers) override;
    void OnFocus(TWindow* previous) override;
    // Called by the focus change on the edit that loses the focus.
    void OnBlur();

    // The edit text, caret at its end.
    void SetText(const str& text) override;
    // The text as typed.
    str GetText() override { return m_text; }

    // Asked before each edit; true lets it happen.
    virtual bool OnEditKey(int kind, codepoint code);
    // Told once per typed character or paste that left characters out, with
    // every reason that applied (kEditCutTooLong | kEditCutNoGlyph). Nothing
    // here: a field that tells the player overrides it.
    virtual void OnTextCut(int /*reasons*/) {}

    void SetPassword(bool on);
    void SetIgnore(const str& characters) { m_ignore = characters; }
    // An edit that is not editable only shows its text: it takes neither
    // the focus (a press on it goes to the window underneath) nor any key,
    // and gives the focus back to its modal window when it has it.
    void SetEditable(bool on);
    bool IsEditable() const { return m_editable; }
    void SetLengthLimit(int limit) { m_limit = limit; }
    int GetLengthLimit() const { return m_limit; }
    int GetCaret() const { return m_caret; }
    bool IsCaretShown() const { return m_caretShown; }
    bool HasFocus() const { return m_hasFocus; }
    const std::shared_ptr<TTabList>& GetTabList() const { return m_tabList; }

    // Rebuilds the shown text: masked, escaped, with the caret tag while the
    // caret is in the visible half of its blink.
    void UpdateCaret();

private:
    friend class TextSpider;
    void JoinTabList();
    void Changed();
    void Paste(const str& pasted);

    int m_limit = 10;
    std::shared_ptr<TTabList> m_tabList;
    str m_text;
    int m_caret = 0;
    bool m_editable = true;
    bool m_utf8 = true;
    bool m_password = false;
    bool m_caretShown = false;
    str m_ignore;
    std::shared_ptr<TClock> m_clock;
    bool m_hasFocus = false;
};

}  // namespace TR50
