// The game's text-entry field (see customtextedit.h).
#include "game/framework/customtextedit.h"

#include "core/base/apphost.h"
#include "core/base/strformat.h"
#include "core/data/stringtable.h"
#include "core/sound/sound.h"
#include "core/window/modalwindow.h"
#include "core/window/windowmanager.h"
#include "core/window/windowstyle.h"
#include "game/framework/helpers.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_customtexteditRegistrar("TCustomTextEdit", TCustomTextEdit::GetCreator());

const char* const kTypingSounds[] = {
    "audio/sfx/sfx_typing_01.ogg?group=0", "audio/sfx/sfx_typing_02.ogg?group=0",
    "audio/sfx/sfx_typing_03.ogg?group=0", "audio/sfx/sfx_typing_04.ogg?group=0", nullptr};
constexpr int kBackspace = 8;

}  // namespace

TCustomTextEdit::TCustomTextEdit() { m_sounds.AddAssets(kTypingSounds); }

void TCustomTextEdit::Init(TWindowStyle* style)
{
    m_cleared = !(style && style->GetBool("clearinitial", false));
    m_enableWindow = style ? style->GetString("enablewindow", str()) : str();
    m_noteWindow = style ? style->GetString("notewindow", str()) : str();
    m_tooLongNote = style ? style->GetString("toolongnote", str()) : str();
    m_noGlyphNote = style ? style->GetString("noglyphnote", str()) : str();
    TTextEdit::Init(style);
}

bool TCustomTextEdit::OnMouseUp(const TPoint* position)
{
    if (!m_cleared) {
        m_cleared = true;
        SetText(str());
        return true;
    }
    return TText::OnMouseUp(position);
}

bool TCustomTextEdit::OnEditKey(int kind, codepoint code)
{
    if (!m_cleared) {
        m_cleared = true;
        SetText(str());
        // A caret move or deletion has nothing left to act on; letting the
        // engine field go on would move its caret before the empty text.
        if (kind == kEditMove) return false;
    }
    if (kind == kEditInsert) {
        if (!TTextEdit::OnEditKey(kind, code)) return false;
        const str name = StrFormat("audio/sfx/sfx_typing_%02d.ogg?group=0", RandomInt(m_random, 1, 4));
        if (m_sounds.HasAsset(name))
            if (std::shared_ptr<TSound> sound = m_sounds.GetSound(name)) sound->Play(false, 0.0f);
        UpdateEnableWindow(1);
        SetNote(str());
        return true;
    }
    if (!TTextEdit::OnEditKey(kind, code)) return false;
    if (kind == kEditMove && (code == kBackspace || code == kEditKeyDelete)) {
        UpdateEnableWindow(-1);
        SetNote(str());
    }
    return true;
}

void TCustomTextEdit::OnTextCut(int reasons)
{
    TAppHost* app = TAppHost::Get();
    TStringTable* strings = app ? app->GetStringTable() : nullptr;
    // One line for each reason, in a fixed order.
    str note;
    auto add = [&](int reason, const str& label) {
        if (!(reasons & reason) || label.IsEmpty()) return;
        if (note.IsNotEmpty()) note += str("\n");
        note += strings ? strings->GetString(label, StrFormat("%d", GetLengthLimit())) : label;
    };
    add(kEditCutTooLong, m_tooLongNote);
    add(kEditCutNoGlyph, m_noGlyphNote);
    if (note.IsNotEmpty()) SetNote(note);
}

// Writes the text into the note window; an empty text clears whatever the
// window shows, whoever wrote it there (the dialog's own refusals too):
// after an edit, no line about the old text is true any more.
void TCustomTextEdit::SetNote(const str& text)
{
    TModalWindow* dialog = GetModalParent();
    TWindow* window = dialog && m_noteWindow.IsNotEmpty() ? dialog->FindChild(m_noteWindow, -1) : nullptr;
    TText* note = WindowCast<TText>(window);
    if (!note || (text.IsEmpty() && note->GetText().IsEmpty())) return;
    note->SetText(text);
    if (TWindowManager* windows = GetWindowManager()) windows->Invalidate();
}

void TCustomTextEdit::UpdateEnableWindow(int delta)
{
    if (m_enableWindow.IsEmpty()) return;
    TModalWindow* dialog = GetModalParent();
    TWindow* window = dialog ? dialog->FindChild(m_enableWindow, -1) : nullptr;
    if (window) {
        int length = GetText().Length() + delta;
        if (length < 0) length = 0;
        SetWindowShown(window, length > 0);
    }
    if (TWindowManager* windows = GetWindowManager()) windows->Invalidate();
}

}  // namespace TR50
