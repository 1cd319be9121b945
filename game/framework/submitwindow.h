// The score-submission dialog: a window description whose main window has
// the class name "SubmitWindow" makes a TServerSubmit. The player types a
// name (anonymous submission) or an account and password; "SubmitToServer"
// hands them to the high-score object, the window polls it every 20 ms and
// then shows the error in the dialog or closes it with "qualified" or
// "success" in gReturnValue. When nothing can be sent (no score or no
// medals for the player, a name that is not plain ASCII), the dialog says
// so at once.
//
// "GetLuaServerSubmitSetupVars" gives the Lua text the dialog runs for its
// first values. The remembered password is part of that text, so the text
// is never logged, and every value in it is a quoted Lua literal that no
// value can end.
#pragma once

#include "game/framework/livehandle.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TGameHiscores;

// The per-player name of the last anonymous submission.
inline constexpr const char* kAnonUserNameKey = "_anonusername";

class TServerSubmit : public TGameWindowClass<TServerSubmit, TWindow> {
public:
    static constexpr const char* kClassName = "TServerSubmit";
    static constexpr int kPollPeriodMs = 20;

    // Takes the high-score object and binds "SubmitToServer".
    TServerSubmit();
    // Removes "SubmitToServer".
    ~TServerSubmit() override;

    // A changed text edit shows the submit button while "nameedit" or
    // "accountedit" holds text, and hides it otherwise.
    bool OnMessage(TMessage* message) override;
    // Polls the submission: a failure shows its text, a success closes the
    // dialog; true while it runs.
    bool OnTimer() override;

    // Submits to the account when one is given, else anonymously under the
    // name (remembered for the player), tells the dialog ("SwitchModes")
    // and starts polling.
    void SubmitToServer(str name, str account, str password, bool remember, bool medalsMode);

private:
    // Shows the error text (as plain text) and the OK button, hides the
    // connecting notice.
    void ShowError(const str& error);

    TLiveHandle m_live;
    TGameHiscores* m_hiscores = nullptr;
};

// The value as a single-quoted Lua string literal: backslash, quote and
// every control byte are escaped, other bytes kept, so Lua reads back the
// same bytes.
str QuoteLuaString(const str& value);

// The Lua text that sets the dialog's first values: gNameEdit, gAccountEdit,
// gPassEdit, gRemember, gMedalsMode and, outside medals mode,
// gEligibleScore.
str GetLuaServerSubmitSetupVars(bool medalsMode);

// Registers the window class "SubmitWindow" with the window manager and the
// Lua global "GetLuaServerSubmitSetupVars" in the game's Lua state.
void RegisterSubmitWindow();

}  // namespace TR50
