// TCustomTextEdit: the game's text-entry field (player names, account
// data). An engine TTextEdit with an initial text that the first click or
// key removes ("clearinitial"), a window of the dialog shown only while the
// field holds text ("enablewindow"), and one of four typing sounds, picked
// by its own random generator, for every character it takes. When typed or
// pasted characters are left out, a text window of the dialog ("notewindow")
// says why: the string-table text of "toolongnote" (with the length limit
// as %1%), of "noglyphnote", or both on two lines. Every accepted edit (a
// character, a paste, Backspace or Delete) clears that window, whoever
// wrote there. Registered under its own name and, by the game shell, as
// "TextEdit".
#pragma once

#include "core/asset/assetmap.h"
#include "core/base/random.h"
#include "core/window/textedit.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TCustomTextEdit : public TGameWindowClass<TCustomTextEdit, TTextEdit> {
public:
    static constexpr const char* kClassName = "TCustomTextEdit";

    // Loads the four typing sounds (group 0) into the field's asset map.
    TCustomTextEdit();

    // "clearinitial", "enablewindow", "notewindow", "toolongnote" and
    // "noglyphnote", then the engine field's keys.
    void Init(TWindowStyle* style) override;
    // The first click after an initial text only clears it (handled).
    bool OnMouseUp(const TPoint* position) override;
    // Clears a pending initial text first; an accepted character plays a
    // typing sound and may show the enable window, an accepted Backspace or
    // Delete may hide it; each clears the note window.
    bool OnEditKey(int kind, codepoint code) override;
    // Writes the note for every reason into the note window (nothing
    // without one).
    void OnTextCut(int reasons) override;

    // Shows the enable window when the text length changed by delta (the
    // text still has its old length) is above 0, else hides it.
    void UpdateEnableWindow(int delta);

    TRandom& GetRandom() { return m_random; }

private:
    void SetNote(const str& text);

    TAssetMap m_sounds;
    TRandom m_random;
    bool m_cleared = true;
    str m_enableWindow;
    str m_noteWindow;
    str m_tooLongNote;
    str m_noGlyphNote;
};

}  // namespace TR50
