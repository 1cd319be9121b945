/*
 * Runs the dialog that submits a score or medals to the high-score server, and hands scripts the
 * Lua assignments that prefill its fields. While the window lives, scripts reach it through the
 * global SubmitToServer, which passes the entry to the high-score object. A request that went out
 * starts a timer, and OnTimer polls until the request succeeds or fails; one that could not be
 * sent goes straight to ShowError. Success leaves its result in the Lua global gReturnValue and
 * closes the enclosing modal window.
 */
#include "game/framework/submitwindow.h"

#include "core/base/log.h"
#include "core/base/message.h"
#include "core/base/strformat.h"
#include "core/data/prefsdb.h"
#include "core/script/script.h"
#include "core/window/button.h"
#include "core/window/markuptext.h"
#include "core/window/modalwindow.h"
#include "core/window/textwindow.h"
#include "core/window/windowmanager.h"
#include "game/framework/gamehiscores.h"
#include "game/framework/gameshell.h"
#include "game/framework/helpers.h"
#include "game/framework/luabinding.h"
#include "game/framework/profilemanager.h"

namespace TR50 {

namespace {

str TextOf(TWindow* root, const char* name)
{
    TText* text = WindowCast<TText>(root->FindChild(name, -1));
    return text ? text->GetText() : str();
}

void RunInWindowScript(const char* text)
{
    if (TScript* script = GetGameScriptHost()) script->DoLuaString(text);
}

}  // namespace

// Builds a single-quoted Lua literal that reads back as the same bytes, so a value cannot end the
// string early: it's becomes 'it\'s'. Bytes from 0x80 up pass through unchanged, which keeps UTF-8
// text whole.
str QuoteLuaString(const str& value)
{
    std::string out = "'";
    // Every byte of the value, NUL bytes included (written as \000).
    const char* bytes = value.c_str();
    const int count = value.ByteLength();
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                // Three digits, so a digit after it cannot join the escape.
                char escape[5];
                // Lua reads these escapes as decimal, hence %u: 0x7f becomes \127. The five bytes
                // hold the backslash, three digits and the terminator.
                std::snprintf(escape, sizeof escape, "\\%03u", unsigned(c));
                out += escape;
            } else {
                out += char(c);
            }
        }
    }
    out += "'";
    // Reading up to the terminator loses nothing here, because NUL bytes were already written as
    // escapes.
    return str(out.c_str());
}

// Returns Lua source, not values; the fields change only when a script runs it. The three account
// globals are assigned in both branches, so nothing from an earlier opening remains, but
// gEligibleScore is set only outside medals mode.
str GetLuaServerSubmitSetupVars(bool medalsMode)
{
    tProfileManager* profiles = tProfileManager::Get();
    TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr;
    const str anonName = prefs ? prefs->GetString(kAnonUserNameKey, str(), -2) : str();
    TGameHiscores* hiscores = GetGameHiscores();

    str text = "gNameEdit=" + QuoteLuaString(anonName) + "; ";
    str account, password;
    if (hiscores && hiscores->GetSavedAccount(&account, &password)) {
        text += "gAccountEdit=" + QuoteLuaString(account) + "; ";
        text += "gPassEdit=" + QuoteLuaString(password) + "; ";
        text += "gRemember=true; ";
    } else {
        text += "gAccountEdit=''; gPassEdit=''; gRemember=false; ";
    }
    if (medalsMode) {
        text += "gMedalsMode=true;";
    } else {
        int score = 0;
        if (!hiscores || !hiscores->GetUserScore(2, &score, nullptr, nullptr)) score = 0;
        text += StrFormat("gMedalsMode=false;gEligibleScore=%d", score);
    }
    return text;
}

TServerSubmit::TServerSubmit() : m_hiscores(GetGameHiscores())
{
    if (lua_State* L = GetGameLuaState())
        RegisterObjectGlobal(L, "SubmitToServer", m_live, this, &TServerSubmit::SubmitToServer);
}

TServerSubmit::~TServerSubmit()
{
    // Clearing the global keeps scripts from finding a function bound to a window that is gone.
    if (lua_State* L = GetGameLuaState()) SetGlobalNil(L, "SubmitToServer");
}

bool TServerSubmit::OnMessage(TMessage* message)
{
    if (!message || message->GetKind() != kTextEditChanged) return false;
    TWindow* button = FindChild("submittoserver", -1);
    // Either field is enough to offer the button; the password plays no part.
    const bool typed = TextOf(this, "nameedit").IsNotEmpty() || TextOf(this, "accountedit").IsNotEmpty();
    if (typed) {
        ShowWindowIfAny(button);
    } else {
        HideWindowIfAny(button);
        // A button hidden under the pointer keeps no hover look.
        if (TButton* b = WindowCast<TButton>(button)) b->OnMouseLeave();
    }
    if (TWindowManager* windows = GetWindowManager()) windows->Invalidate();
    return true;
}

void TServerSubmit::SubmitToServer(str name, str account, str password, bool remember, bool medalsMode)
{
    const int mode = medalsMode ? 2 : -1;
    bool sent = false;
    // The text actually sent as the sender, kept for the ASCII test that picks the failure reason
    // below.
    const str& sender = account.IsNotEmpty() ? account : name;
    if (!m_hiscores) {
        DebugOut("TServerSubmit: no high-score object, nothing is submitted");
    } else if (account.IsNotEmpty()) {
        sent = m_hiscores->SubmitScore(account, password, remember, mode);
    } else {
        tProfileManager* profiles = tProfileManager::Get();
        // The name is stored before sending, so it prefills gNameEdit next time even if this
        // submission fails. Submitting with an account leaves the stored name alone.
        if (TPrefsDB* prefs = profiles ? profiles->GetPrefs() : nullptr)
            prefs->SetString(kAnonUserNameKey, name, -2, true);
        sent = m_hiscores->SubmitScore(name, str(), false, mode);
    }
    RunInWindowScript("SwitchModes(true)");
    if (sent) {
        SetTimer(kPollPeriodMs, 1);
        return;
    }
    // Nothing went out: the dialog says why at once instead of polling a
    // request that was never made.
    str reason;
    // The first matching reason wins: a name with accented letters is reported as such even in
    // medals mode.
    if (!m_hiscores) reason = "High scores are not available.";
    else if (!sender.IsAscii()) reason = "The name may hold only plain letters, digits and signs (no accented letters).";
    else if (medalsMode) reason = "There are no medals to submit.";
    else reason = "There is no score to submit.";
    ShowError(reason);
}

void TServerSubmit::ShowError(const str& error)
{
    if (TText* text = WindowCast<TText>(FindChild("submiterror", -1))) {
        ShowWindowIfAny(text);
        // The text may come from the server: shown as it is, never as
        // markup whose links could fire the dialog's buttons.
        text->SetText(EscapeMarkup(error));
    }
    HideWindowIfAny(FindChild("submitconnect", -1));
    ShowWindowIfAny(FindChild("submiterrorok", -1));
}

bool TServerSubmit::OnTimer()
{
    str error;
    bool qualified = false;
    // Without a high-score object the state counts as failed, so polling ends instead of repeating
    // forever.
    const int state = m_hiscores ? m_hiscores->PollSubmit(&error, &qualified) : 2;
    if (state == 2) {
        ShowError(error);
        return false;
    }
    if (state == 0) {
        // The result is set before the modal window is popped, so it is already in place for
        // whatever runs once the dialog closes.
        RunInWindowScript(qualified ? "gReturnValue='qualified'" : "gReturnValue='success'");
        TWindowManager* windows = GetWindowManager();
        // Nothing of this window is used after the pop, which may end its life; keep it that way
        // when adding steps.
        if (TModalWindow* modal = GetModalParent(); modal && windows) windows->DoPopModal(modal->GetIdText());
        return false;
    }
    return true;
}

// Needs the window manager and the Lua state to exist already: the part whose host is absent is
// skipped silently and not tried again here.
void RegisterSubmitWindow()
{
    if (TWindowManager* windows = GetWindowManager())
        windows->RegisterWindowClass("SubmitWindow", TServerSubmit::GetCreator());
    if (lua_State* L = GetGameLuaState()) {
        LuaStack stack(L);
        stack.RegisterFunction(&GetLuaServerSubmitSetupVars, "GetLuaServerSubmitSetupVars");
    }
}

}  // namespace TR50
