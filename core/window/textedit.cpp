#include "core/window/textedit.h"

#include <algorithm>

#include "core/base/clock.h"
#include "core/base/message.h"
#include "core/base/apphost.h"
#include "core/base/platformevent.h"
#include "core/window/markuptext.h"
#include "core/window/modalwindow.h"
#include "core/window/windowmanager.h"
#include "core/window/windowspiders.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

str PlatformClipboard()
{
    TPlatformHost* platform = TPlatformHost::Get();
    return platform ? platform->GetClipboardText() : str();
}

TClipboardFunc g_clipboard = &PlatformClipboard;

// The characters of the text that keep(c) keeps, in order.
template <class Keep>
str KeepIf(const str& text, Keep keep)
{
    str out;
    for (int i = 0, n = text.Length(); i < n; ++i) {
        const codepoint c = text.CharAt(i);
        if (keep(c)) out.AppendChar(c);
    }
    return out;
}

// The text without the characters of the set.
str WithoutAny(const str& text, const str& set)
{
    return KeepIf(text, [&](codepoint c) { return set.FindChar(c) < 0; });
}

// The text without control characters (below 32).
str WithoutControls(const str& text)
{
    return KeepIf(text, [](codepoint c) { return c >= 32; });
}

// The text without the characters the font has no glyph for.
str WithoutUndrawable(const str& text, const str& font)
{
    return KeepIf(text, [&](codepoint c) { return TTextGraphic::HasGlyph(font, c, true); });
}

}  // namespace

TClipboardFunc SetClipboardFunc(TClipboardFunc func)
{
    TClipboardFunc previous = g_clipboard;
    g_clipboard = func ? func : &PlatformClipboard;
    return previous;
}

// Finds the Tab list of a modal window: descends through every window that
// is not a text edit and stops at the first other edit whose list does not
// hold the joining edit yet.
class TextSpider : public TWindowSpider {
public:
    explicit TextSpider(TTextEdit* joining) : m_joining(joining) {}
    bool Visit(TWindow* window) override {
        TTextEdit* edit = WindowCast<TTextEdit>(window);
        if (!edit) {
            window->RunSpider(this, false);
            return !m_found;
        }
        if (edit == m_joining || !edit->m_tabList) return true;
        auto& list = *edit->m_tabList;
        if (std::find(list.begin(), list.end(), m_joining) != list.end()) return true;
        m_joining->m_tabList = edit->m_tabList;
        list.push_back(m_joining);
        m_found = true;
        return false;
    }
    bool Found() const { return m_found; }

private:
    TTextEdit* m_joining;
    bool m_found = false;
};

TTextEdit::TTextEdit() : m_clock(TClock::Create())
{
    SetFlagsDirect(GetFlags() | kWindowFocusable);
    m_clock->Start();
}

TTextEdit::~TTextEdit()
{
    if (m_tabList) {
        auto& list = *m_tabList;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TTextEdit::JoinTabList()
{
    if (m_tabList) return;
    TModalWindow* modal = GetModalParent();
    if (!modal) return;
    SetTimer(kBlinkTimerMs, 1);
    TextSpider spider(this);
    modal->RunSpider(&spider, false);
    if (!spider.Found()) m_tabList = std::make_shared<TTabList>(TTabList{this});
}

bool TTextEdit::OnAttach()
{
    JoinTabList();
    return TText::OnAttach();
}

void TTextEdit::Init(TWindowStyle* style)
{
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    JoinTabList();
    const bool password = style->GetBool("password", false);
    const int limit = style->GetInt("length", 10);
    const str ignore = style->GetString("ignore", str());
    m_utf8 = style->GetBool("utf8", true);

    // The initial text is the player's kind of text: never a label to look up.
    TWindowManager* manager = GetWindowManager();
    const bool translate = manager ? manager->SetTranslateLabels(false) : false;
    if (password) m_password = true;
    TText::Init(style);
    if (manager) manager->SetTranslateLabels(translate);
    m_limit = limit;
    m_ignore = ignore;
}

void TTextEdit::Draw()
{
    JoinTabList();
    TText::Draw();
}

bool TTextEdit::OnTimer()
{
    UpdateCaret();
    return true;
}

void TTextEdit::OnFocus(TWindow* previous)
{
    m_hasFocus = true;
    if (TTextEdit* edit = previous != this ? WindowCast<TTextEdit>(previous) : nullptr) edit->OnBlur();
    UpdateCaret();
}

void TTextEdit::OnBlur()
{
    m_hasFocus = false;
    UpdateCaret();
}

void TTextEdit::SetText(const str& text)
{
    // Keep only whole code points: NUL bytes and broken UTF-8 sequences are
    // dropped, so character counts, the caret and the text always agree.
    str clean;
    for (int i = 0, n = text.Length(); i < n; ++i)
        if (const codepoint c = text.CharAt(i)) clean.AppendChar(c);
    m_text = clean;
    m_caret = m_text.Length();
    UpdateCaret();
}

void TTextEdit::SetEditable(bool on)
{
    m_editable = on;
    SetFlagsDirect(on ? GetFlags() | kWindowFocusable : GetFlags() & ~kWindowFocusable);
    TWindowManager* manager = GetWindowManager();
    if (!on && manager && manager->GetFocus() == this) {
        manager->SetFocus(GetModalParent());
        OnBlur();
        return;
    }
    UpdateCaret();
}

void TTextEdit::SetPassword(bool on)
{
    m_password = on;
    UpdateCaret();
}

void TTextEdit::UpdateCaret()
{
    const str plain = m_password ? str(std::string(size_t(m_text.Length()), '*').c_str()) : m_text;
    str shown = EscapeMarkup(plain);
    TWindowManager* manager = GetWindowManager();
    if (manager && manager->GetFocus() == this) {
        const int phase = int(uint32_t(m_clock->GetTime()) % uint32_t(kBlinkPeriodMs));
        if (phase < 401) {
            if (m_caretShown) {
                m_caretShown = false;
                manager->Invalidate();
            }
        } else {
            if (!m_caretShown) {
                m_caretShown = true;
                manager->Invalidate();
            }
            const int caret = std::clamp(m_caret, 0, plain.Length());
            shown = EscapeMarkup(plain.Mid(0, caret));
            if (m_editable) shown += str("<cursor>");
            shown += EscapeMarkup(plain.Mid(caret));
        }
    }
    TText::SetText(shown);
}

bool TTextEdit::OnEditKey(int kind, codepoint code)
{
    switch (kind) {
    case kEditInsert:
        if (m_text.Length() >= m_limit) OnTextCut(kEditCutTooLong);
        else if (!TTextGraphic::HasGlyph(GetFontName(), code, true)) OnTextCut(kEditCutNoGlyph);
        else return true;
        OnEditKey(kEditRefused, code);
        return false;
    case kEditMove:
    case kEditPaste:
        return true;
    default:
        return false;
    }
}

void TTextEdit::Changed()
{
    if (TWindowManager* manager = GetWindowManager())
        manager->PostMessage(new TMessage(kTextEditChanged, GetName(), nullptr));
}

bool TTextEdit::OnChar(str character)
{
    const codepoint c = character.CharAt(0);
    if (!m_editable || c == 27) return false;
    if (c == 13) {
        if (!OnEditKey(kEditEnter, c)) return false;
    } else if (c == 9) {
        if (!OnEditKey(kEditTab, c)) {
            JoinTabList();
            if (m_tabList && !m_tabList->empty()) {
                const TTabList list = *m_tabList;
                const auto at = std::find(list.begin(), list.end(), this);
                const size_t start = at == list.end() ? list.size() - 1 : size_t(at - list.begin());
                for (size_t step = 1; step <= list.size(); ++step) {
                    TTextEdit* next = list[(start + step) % list.size()];
                    if (next->IsShown()) {
                        if (TWindowManager* manager = GetWindowManager()) manager->SetFocus(next);
                        break;
                    }
                }
            }
            return false;
        }
    } else if (c == 8) {
        if (m_caret > 0) {
            if (OnEditKey(kEditMove, c)) {
                m_text = m_text.Mid(0, m_caret - 1) + m_text.Mid(m_caret);
                --m_caret;
                UpdateCaret();
            }
        } else if (!OnEditKey(kEditRefused, c)) {
            return false;
        }
    } else if (c < 32) {
        // Other control characters are taken and dropped.
    } else if (c > 127 && !m_password && !m_utf8) {
        return false;
    } else if (m_ignore.FindChar(c) >= 0) {
        // Ignored characters are taken and dropped.
    } else {
        // A code point that has no UTF-8 form (a surrogate, a malformed
        // sequence's stand-in beyond the range) cannot be inserted.
        const str inserted(c);
        if (inserted.IsEmpty() || !OnEditKey(kEditInsert, c)) return false;
        m_text = m_text.Mid(0, m_caret) + inserted + m_text.Mid(m_caret);
        ++m_caret;
        UpdateCaret();
    }
    Changed();
    return true;
}

// The clipboard text goes in at the caret as typing would put it there:
// ignored characters, control characters and those the font cannot draw
// are left out first, then as much of the rest as the length limit leaves
// room for goes in, and the caret ends after it. Every reason a character
// was left out is told at once.
void TTextEdit::Paste(const str& pasted)
{
    const str kept = WithoutControls(WithoutAny(pasted, m_ignore));
    const str drawable = WithoutUndrawable(kept, GetFontName());
    int reasons = drawable.Length() < kept.Length() ? kEditCutNoGlyph : 0;
    // Told as one typed character when something goes in (its answer is
    // not used); the room is measured after it, on the text as it stands.
    if (drawable.IsNotEmpty() && m_text.Length() < m_limit) OnEditKey(kEditInsert, 32);
    const str inserted = drawable.Mid(0, std::max(m_limit - m_text.Length(), 0));
    if (inserted.Length() < drawable.Length()) reasons |= kEditCutTooLong;
    if (inserted.IsNotEmpty()) {
        const int at = std::clamp(m_caret, 0, m_text.Length());
        m_text = m_text.Mid(0, at) + inserted + m_text.Mid(at);
        m_caret = at + inserted.Length();
        UpdateCaret();
    }
    if (reasons) OnTextCut(reasons);
}

bool TTextEdit::OnKeyDown(int key, int modifiers)
{
    JoinTabList();
    // A field that only shows text takes no key, and Escape is never the
    // field's: both go on to the dialog (and, in a room, to the game).
    if (!m_editable || key == kKeyEscape) return false;
    if (key == kEditKeyLeft) {
        if (m_caret == 0) {
            OnEditKey(kEditRefused, key);
        } else if (OnEditKey(kEditMove, key)) {
            --m_caret;
            UpdateCaret();
        }
        return true;
    }
    if (key == kEditKeyRight) {
        if (m_caret >= m_text.Length()) {
            OnEditKey(kEditRefused, key);
        } else if (OnEditKey(kEditMove, key)) {
            ++m_caret;
            UpdateCaret();
        }
        return true;
    }
    if (key == kEditKeyDelete) {
        // Asked as Backspace is, so that a field that reacts to erasing (its
        // note, its enable window) hears of this erasing too.
        if (m_caret >= m_text.Length()) {
            OnEditKey(kEditRefused, key);
        } else if (OnEditKey(kEditMove, key) && m_caret < m_text.Length()) {
            m_text = m_text.Mid(0, m_caret) + m_text.Mid(m_caret + 1);
            UpdateCaret();
        }
        return true;
    }
    if (key > 'Z') return false;
    if ((key == 'V' && (modifiers & kModifierControl)) || key == kEditKeyPaste) {
        if (OnEditKey(kEditPaste, 0)) {
            const str pasted = g_clipboard();
            if (pasted.IsNotEmpty() && (m_utf8 || pasted.IsAscii())) Paste(pasted);
            return true;
        }
    }
    return (modifiers & (0x2 | 0x4 | 0x8)) == 0;
}

}  // namespace TR50
