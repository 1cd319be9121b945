// Input from the SDL event queue (offscreen driver) through the platform
// layer and the window procedure to the game's event callback: key codes,
// modifiers, characters, mouse buttons and wheel, hover and leave,
// activation, close and the Alt+Enter full-screen toggle.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/platformimpl_fixture.h"

using namespace TR50;
using TR50Test::PlatformFixture;

namespace {

// An expected event: kind, code and modifiers (position checked apart).
struct Want {
    int kind, code, modifiers;
    bool operator==(const Want&) const = default;
};

// Turns the events into text such as {7,65,0}{9,27,0}, so a failed comparison prints both whole
// lists. An empty list gives an empty string.
std::string Show(const std::vector<Want>& events) {
    std::string text;
    for (const Want& w : events)
        text += "{" + std::to_string(w.kind) + "," + std::to_string(w.code) + "," + std::to_string(w.modifiers) + "}";
    return text;
}

class WindowProcTest : public PlatformFixture {
protected:
    void SetUp() override {
        PlatformFixture::SetUp();
        // The last argument 0 keeps a driver already set in the environment. The variable has to
        // be in place before SDL's video part starts, since SDL picks its driver then.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        TFramework::Get().SetDisplay(CreateSdlDisplay());
    }

    // Builds the game, then drops what showing the window produced.
    void Start(const char* commandLine = "", bool hosted = false) {
        Build(commandLine, hosted);
        // Pump delivers the immediate events and NextPass the queued ones, so both must run before
        // the record is cleared. Otherwise a leftover start-up event would turn up in a test's
        // first Take.
        Pump();
        NextPass();
        // Events pushed by hand do not change SDL's own modifier state, so it is put into a known
        // one here: Num Lock on, no Shift, Control or Alt.
        SDL_SetModState(KMOD_NUM);
        recorded.events.clear();
    }

    Uint32 WindowId() const { return Uint32(TFramework::Get().GetWindowHandle()); }

    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // number on failure. A failed ASSERT leaves only this helper, and the calling test runs on.
    void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }

    // The modifiers travel inside the event, so a test can give a release other modifiers than its
    // press had, as the Insert case does.
    void PushKey(Uint32 type, SDL_Keycode key, Uint16 mod) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = WindowId();
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        Push(e);
    }

    void PushText(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = WindowId();
        // The event was zeroed and at most size - 1 bytes are copied, so the text always ends in a
        // zero. A longer text would be cut, possibly inside a UTF-8 sequence, so keep the test
        // strings short.
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        Push(e);
    }

    void PushWindowEvent(Uint8 event) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = WindowId();
        e.window.event = event;
        Push(e);
    }

    // A clicks value of 2 marks the second press of a double-click; SDL reports it in the same
    // event type as a single press.
    void PushButton(Uint32 type, Uint8 button, int x, int y, Uint8 clicks = 1) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = WindowId();
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = clicks;
        e.button.x = x;
        e.button.y = y;
        Push(e);
    }

    void PushMotion(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = WindowId();
        e.motion.x = x;
        e.motion.y = y;
        Push(e);
    }

    void PushWheel(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = WindowId();
        e.wheel.x = x;
        e.wheel.y = y;
        // With the normal direction a positive y means the wheel was turned away from the user;
        // the flipped direction would reverse the sign.
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        Push(e);
    }

    // The events the game got since the last call.
    std::vector<Want> Take() {
        std::vector<Want> out;
        // The position is not copied, so a test that checks x and y must read recorded.events
        // before it calls Take.
        for (const TPlatformEvent& e : recorded.events) out.push_back(Want{e.kind, e.code, e.modifiers});
        recorded.events.clear();
        return out;
    }
};

// The events have to arrive from Pump alone, without a NextPass. Kind 7 is a press and kind 9 a
// character. Escape, Enter, Backspace and Control+C give both from the key press itself, while a
// plain letter gives only the press, because its character comes as a separate SDL text event.
TEST_F(WindowProcTest, KeysBecomeEngineKeyCodesAtOnce) {
    Start();
    struct Case {
        const char* what;
        SDL_Keycode key;
        Uint16 mod;
        std::vector<Want> want;
    };
    // The function keys count up from -100, so F5 is -100 + 4 = -96 and F12 is -100 + 11 = -89;
    // F13 is past the range and gives 0. Control+C gives the control character 'C' - 64 = 67 - 64
    // = 3. The arrow keys carry the extended flag, which is what tells them from the keypad keys
    // that give the same codes when Num Lock is off. An empty list means the game hears nothing of
    // that key.
    const Case cases[] = {
        {"A", SDLK_a, KMOD_NUM, {{7, 65, 0}}},
        {"Shift+A", SDLK_a, KMOD_NUM | KMOD_LSHIFT, {{7, 65, kModifierShift}}},
        {"digit 5", SDLK_5, KMOD_NUM, {{7, '5', 0}}},
        {"space", SDLK_SPACE, KMOD_NUM, {{7, ' ', 0}}},
        {"F1", SDLK_F1, KMOD_NUM, {{7, -100, 0}}},
        {"F5", SDLK_F5, KMOD_NUM, {{7, -96, 0}}},
        {"F12", SDLK_F12, KMOD_NUM, {{7, -89, 0}}},
        {"F13", SDLK_F13, KMOD_NUM, {{7, 0, 0}}},
        {"Up", SDLK_UP, KMOD_NUM, {{7, kKeyUp, kModifierExtended}}},
        {"Down", SDLK_DOWN, KMOD_NUM, {{7, kKeyDown, kModifierExtended}}},
        {"Left", SDLK_LEFT, KMOD_NUM, {{7, kKeyLeft, kModifierExtended}}},
        {"Right", SDLK_RIGHT, KMOD_NUM, {{7, kKeyRight, kModifierExtended}}},
        {"PageUp", SDLK_PAGEUP, KMOD_NUM, {{7, kKeyPageUp, kModifierExtended}}},
        {"Delete", SDLK_DELETE, KMOD_NUM, {{7, kKeyDelete, kModifierExtended}}},
        {"Escape", SDLK_ESCAPE, KMOD_NUM, {{7, 27, 0}, {9, 27, 0}}},
        {"Enter", SDLK_RETURN, KMOD_NUM, {{7, 13, 0}, {9, 13, 0}}},
        {"Backspace", SDLK_BACKSPACE, KMOD_NUM, {{7, 8, 0}, {9, 8, 0}}},
        {"keypad 7", SDLK_KP_7, KMOD_NUM, {{7, '7', 0}}},
        {"keypad 0", SDLK_KP_0, KMOD_NUM, {{7, '0', 0}}},
        {"keypad multiply", SDLK_KP_MULTIPLY, KMOD_NUM, {{7, '*', 0}}},
        {"keypad plus", SDLK_KP_PLUS, KMOD_NUM, {{7, '+', 0}}},
        {"keypad minus", SDLK_KP_MINUS, KMOD_NUM, {{7, '-', 0}}},
        {"keypad period", SDLK_KP_PERIOD, KMOD_NUM, {{7, '.', 0}}},
        {"keypad divide", SDLK_KP_DIVIDE, KMOD_NUM, {{7, '/', kModifierExtended}}},
        {"keypad Enter", SDLK_KP_ENTER, KMOD_NUM, {{7, 13, kModifierExtended}, {9, 13, kModifierExtended}}},
        {"keypad 8 without Num Lock", SDLK_KP_8, 0, {{7, kKeyUp, 0}}},
        {"keypad period without Num Lock", SDLK_KP_PERIOD, 0, {{7, kKeyDelete, 0}}},
        {"main minus", SDLK_MINUS, KMOD_NUM, {{7, '-', 0}}},
        {"main equals (the plus key)", SDLK_EQUALS, KMOD_NUM, {{7, '+', 0}}},
        {"semicolon", SDLK_SEMICOLON, KMOD_NUM, {{7, ';', 0}}},
        {"right Control", SDLK_RCTRL, KMOD_NUM | KMOD_RCTRL, {{7, kKeyControl, kModifierControl | kModifierExtended}}},
        {"Shift+Insert is Paste", SDLK_INSERT, KMOD_NUM | KMOD_LSHIFT,
         {{7, kKeyPaste, kModifierShift | kModifierExtended}}},
        {"Insert alone", SDLK_INSERT, KMOD_NUM, {}},
        {"Control+Shift+Insert", SDLK_INSERT, KMOD_NUM | KMOD_LSHIFT | KMOD_LCTRL, {}},
        {"Control+C types 3", SDLK_c, KMOD_NUM | KMOD_LCTRL, {{7, 'C', kModifierControl}, {9, 3, kModifierControl}}},
        {"Alt+X", SDLK_x, KMOD_NUM | KMOD_LALT, {{7, 'X', kModifierAlt}}},
        {"Alt+F1 (the debug overlay)", SDLK_F1, KMOD_NUM | KMOD_LALT, {}},
        {"F10 (a system key without Alt)", SDLK_F10, KMOD_NUM, {{7, -91, 0}}},
    };
    // The rows share one window and send no releases, so a Paste press from the table is still
    // open when the Insert checks further down begin.
    for (const Case& c : cases) {
        PushKey(SDL_KEYDOWN, c.key, c.mod);
        Pump();
        EXPECT_EQ(Show(Take()), Show(c.want)) << c.what;
    }

    // Releases: kind 8 with the same code; Alt+Enter and Alt+F1 releases are ignored.
    PushKey(SDL_KEYUP, SDLK_a, KMOD_NUM);
    PushKey(SDL_KEYUP, SDLK_UP, KMOD_NUM);
    PushKey(SDL_KEYUP, SDLK_x, KMOD_NUM | KMOD_LALT);
    PushKey(SDL_KEYUP, SDLK_RETURN, KMOD_NUM | KMOD_LALT);
    PushKey(SDL_KEYUP, SDLK_F1, KMOD_NUM | KMOD_LALT);
    Pump();
    // Five releases are pumped together and three come out, in the order they were pushed. No
    // release gives a character event.
    EXPECT_EQ(Show(Take()), Show({{8, 65, 0}, {8, kKeyUp, kModifierExtended}, {8, 'X', kModifierAlt}}));
    // Nothing of this was queued.
    EXPECT_EQ(platform->GetQueuedEventCount(), 0u);

    // Insert's release goes out only after a press that went out as Paste.
    PushKey(SDL_KEYDOWN, SDLK_INSERT, KMOD_NUM);
    // The table left a Paste press without its release, yet this release stays silent: the latest
    // Insert press decides, and that one was not a Paste.
    PushKey(SDL_KEYUP, SDLK_INSERT, KMOD_NUM);
    Pump();
    EXPECT_EQ(Show(Take()), Show({}));
    PushKey(SDL_KEYDOWN, SDLK_INSERT, KMOD_NUM | KMOD_LSHIFT);
    PushKey(SDL_KEYUP, SDLK_INSERT, KMOD_NUM);  // Shift let go first
    Pump();
    // The release keeps the Paste code although Shift is already up, so the game sees a matching
    // pair. Its modifiers are those at the time of the release, hence no Shift flag.
    EXPECT_EQ(Show(Take()), Show({{7, kKeyPaste, kModifierShift | kModifierExtended}, {8, kKeyPaste, kModifierExtended}}));
}

// SDL hands over UTF-8 and the game gets whole code points as kind 9. For the bytes E2 82 AC the
// payload bits are 2, 2 and 2C, which join to 0x2000 + 0x80 + 0x2C = 0x20AC. A code point above
// U+FFFF must not be split into two surrogates.
TEST_F(WindowProcTest, TextArrivesAsOneCharacterEventPerCodePoint) {
    Start();
    struct Case {
        const char* text;
        std::vector<Want> want;
    } cases[] = {
        {"a", {{9, 'a', 0}}},
        {"ab", {{9, 'a', 0}, {9, 'b', 0}}},
        {"\xC3\xA9", {{9, 0xE9, 0}}},                          // é
        {"\xE2\x82\xAC", {{9, 0x20AC, 0}}},                    // €
        {"\xF0\x9F\x98\x80", {{9, 0x1F600, 0}}},               // above U+FFFF: one event
        {"x\xF0\x90\x8D\x88y", {{9, 'x', 0}, {9, 0x10348, 0}, {9, 'y', 0}}},
    };
    for (const auto& c : cases) {
        PushText(c.text);
        // One SDL text event may hold several characters; a single Pump has to deliver them all,
        // in order.
        Pump();
        EXPECT_EQ(Show(Take()), Show(c.want)) << c.text;
    }
}

// The left button has kinds of its own, 1 for down and 3 for up. The other buttons and the wheel
// share kind 2 and differ by code. A left or right double-click looks to the game like another
// single press.
TEST_F(WindowProcTest, MouseButtonsWheelAndMoves) {
    Start();
    struct Case {
        const char* what;
        Uint32 type;
        Uint8 button;
        Uint8 clicks;
        Want want;
    } cases[] = {
        {"left down", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, {1, 0, 0}},
        {"left up", SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 1, {3, 0, 0}},
        {"left double-click", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 2, {1, 0, 0}},
        {"right down", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, {2, kMouseCodeRightDown, 0}},
        {"right double-click", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 2, {2, kMouseCodeRightDown, 0}},
        {"right up", SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 1, {2, kMouseCodeRightUp, 0}},
        {"middle down", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, {2, kMouseCodeMiddleDown, 0}},
        {"middle up", SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 1, {2, kMouseCodeMiddleUp, 0}},
        {"first extra down", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 1, {2, kMouseCodeExtra1Down, 0}},
        {"second extra down", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X2, 1, {2, kMouseCodeExtra2Down, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PushButton(c.type, c.button, 30, 40, c.clicks);
        Pump();
        EXPECT_EQ(recorded.events.size(), 1u) << c.what;
        // The size check above does not end the test, so the index is guarded here.
        if (recorded.events.size() == 1u) {
            EXPECT_EQ(recorded.events[0].x, 30) << c.what;
            EXPECT_EQ(recorded.events[0].y, 40) << c.what;
        }
        // Taken either way, so the next row starts with no events.
        EXPECT_EQ(Show(Take()), Show({c.want})) << c.what;
    }
    // A middle double-click and extra-button releases are not passed on.
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, 1, 2);
    // The extra buttons report only their presses, so a game must not wait for their release.
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_X1, 1, 1);
    Pump();
    EXPECT_TRUE(Take().empty());

    // The wheel: away is 6, towards 7; a sideways turn is no vertical one.
    PushWheel(0, 1);
    // Two notches in one SDL event still give one game event: the sign of y picks the code and the
    // distance is dropped.
    PushWheel(0, -2);
    PushWheel(1, 0);
    PushWheel(-1, 0);
    Pump();
    // Four wheel events went in, and the two with y = 0 leave no trace.
    EXPECT_EQ(Show(Take()), Show({{2, kMouseCodeWheelAway, 0}, {2, kMouseCodeWheelToward, 0}}));

    PushMotion(5, 6);
    Pump();
    // This has to be an ASSERT, since the lines below index the first event.
    ASSERT_EQ(recorded.events.size(), 1u);
    EXPECT_EQ(recorded.events[0].kind, kPlatformEventMove);
    EXPECT_EQ(recorded.events[0].x, 5);
    EXPECT_EQ(recorded.events[0].y, 6);
}

// A move arms two notices, one for hovering and one for leaving, and each fires once. The clock is
// moved by hand, so the test does not wait in real time.
TEST_F(WindowProcTest, HoverAfterTheDefaultHoverTimeAndLeave) {
    Start();
    // Without a move first, nothing asked for a leave notice.
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE);
    Pump();
    EXPECT_TRUE(Take().empty());

    PushMotion(10, 10);
    Pump();
    EXPECT_EQ(Show(Take()), Show({{4, 0, 0}}));
    // The hover time is 0.4 seconds: at 0.399 nothing may come yet, and the next step brings the
    // rest to 0.401, just past it.
    clock->Advance(0.399);
    Pump();
    EXPECT_TRUE(Take().empty());
    clock->Advance(0.002);
    Pump();
    EXPECT_EQ(Show(Take()), Show({{6, 0, 0}}));

    PushWindowEvent(SDL_WINDOWEVENT_LEAVE);
    Pump();
    // Take has emptied the record, so the kind is checked on the returned copy.
    std::vector<Want> got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, kPlatformEventLeave);
    // Both notices were forgotten: resting longer gives no hover, a second
    // leave nothing.
    clock->Advance(1.0);
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE);
    Pump();
    EXPECT_TRUE(Take().empty());
}

// A focus change works in two steps. The active flag and the mute change as soon as the message is
// pumped, but the game hears of it, as kind 12 with code 0 for lost or 1 for gained, only in the
// next pass.
TEST_F(WindowProcTest, FocusChangesAreQueuedForTheNextPassAndMuteTheSound) {
    Start();
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    Pump();
    EXPECT_TRUE(Take().empty());
    EXPECT_FALSE(platform->IsActive());
    EXPECT_TRUE(platform->IsSoundMuted());
    NextPass();
    EXPECT_EQ(Show(Take()), Show({{12, 0, 0}}));

    // Losing it again changes nothing.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    Pump();
    // The pass is needed for the check to mean anything, because a wrongly queued repeat would
    // show only after it.
    NextPass();
    EXPECT_TRUE(Take().empty());

    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    Pump();
    NextPass();
    EXPECT_EQ(Show(Take()), Show({{12, 1, 0}}));
    EXPECT_FALSE(platform->IsSoundMuted());
}

// The window starts windowed, so the first press must give state 1 and the second state 0. The
// switch itself happens during Pump, while the game gets kind 13 with the new state one pass
// later. The key press is swallowed and never reaches the game as kind 7.
TEST_F(WindowProcTest, AltEnterTogglesFullScreenAndQueuesTheNewState) {
    Start();
    for (int expected : {1, 0}) {
        PushKey(SDL_KEYDOWN, SDLK_RETURN, KMOD_NUM | KMOD_LALT);
        Pump();
        EXPECT_TRUE(Take().empty());
        EXPECT_EQ(platform->IsFullScreenImpl(), expected == 1);
        // In full screen the pointer is kept inside the screen.
        EXPECT_EQ((SDL_GetWindowFlags(SDL_GetWindowFromID(WindowId())) & SDL_WINDOW_MOUSE_GRABBED) != 0, expected == 1);
        NextPass();
        EXPECT_EQ(Show(Take()), Show({{13, expected, 0}}));
    }
}

// In hosted mode Alt+Enter does nothing unless the command line also has "-kx=1". The key press is
// swallowed in both cases, so the row without it expects an empty list.
TEST_F(WindowProcTest, AltEnterInHostedMode) {
    struct Case {
        const char* line;
        bool toggles;
    } cases[] = {{"-wnd=1", false}, {"-wnd=1 -kx=1", true}};
    for (const Case& c : cases) {
        Start(c.line, true);
        PushKey(SDL_KEYDOWN, SDLK_RETURN, KMOD_NUM | KMOD_LALT);
        Pump();
        NextPass();
        // With "-kx=" the platform reports windowed whatever the device is.
        std::vector<Want> got = Take();
        EXPECT_EQ(Show(got), Show(c.toggles ? std::vector<Want>{{13, 1, 0}} : std::vector<Want>{})) << c.line;
        // The framework and the platform disagree on purpose in the "-kx=1" row: the device has
        // left windowed mode, while IsFullScreenImpl on the next line still answers false.
        EXPECT_EQ(TFramework::Get().IsWindowed(), !c.toggles) << c.line;
        EXPECT_FALSE(platform->IsFullScreenImpl()) << c.line;
        // A second press brings the window back (with "-kx=" too).
        PushKey(SDL_KEYDOWN, SDLK_RETURN, KMOD_NUM | KMOD_LALT);
        Pump();
        NextPass();
        got = Take();
        EXPECT_EQ(Show(got), Show(c.toggles ? std::vector<Want>{{13, 0, 0}} : std::vector<Want>{})) << c.line;
        EXPECT_TRUE(TFramework::Get().IsWindowed()) << c.line;
        // The next row builds a second game within the same test, so this one is taken down by
        // hand: first the framework is shut down, then the application object goes, and last the
        // framework's state is reset.
        TFramework::Get().Shutdown(0);
        app.reset();
        TFramework::Get().Reset();
    }
}

// Closing the window is only a request. It reaches the game as kind 0 in the next pass, and until
// the game acts on it the window stays open.
TEST_F(WindowProcTest, CloseRequestIsQueuedAndLeavesTheWindow) {
    Start();
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    EXPECT_FALSE(Pump());  // no quit: the game decides
    EXPECT_TRUE(Take().empty());
    NextPass();
    EXPECT_EQ(Show(Take()), Show({{0, 0, 0}}));
    EXPECT_TRUE(TFramework::Get().HasWindow());
}

// Pump returns true once a quit has been posted. Refusing a key press, which is delivered inside
// Pump, posts one; refusing an activation, which is delivered by NextPass, must not.
TEST_F(WindowProcTest, RefusedImmediateEventPostsQuitRefusedQueuedOneDoesNot) {
    Start();
    recorded.refuseKind = kPlatformEventKeyDown;
    PushKey(SDL_KEYDOWN, SDLK_a, KMOD_NUM);
    EXPECT_TRUE(Pump());

    recorded.refuseKind = kPlatformEventActivate;
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    // The result is false again, so the quit from the key press was used up by the earlier Pump
    // and does not blur the second half of the test.
    EXPECT_FALSE(Pump());
    NextPass();
    // The refusal happened in the NextPass above, so one more Pump is needed to see that no quit
    // was left waiting.
    EXPECT_FALSE(Pump());
}

// The platform remembers whether the pointer should show and applies that again when the pointer
// enters the window. SDL_QUERY reads SDL's current state without changing it.
TEST_F(WindowProcTest, PointerEnteringTheWindowGetsTheStoredVisibility) {
    Start();
    platform->ShowCursorImpl(false);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    SDL_ShowCursor(SDL_ENABLE);  // someone else showed it
    PushWindowEvent(SDL_WINDOWEVENT_ENTER);
    Pump();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    platform->ShowCursorImpl(true);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// The text mixes one-byte, three-byte and four-byte sequences, so a conversion that loses
// characters above U+FFFF would show. The game is started first because SDL's clipboard needs its
// video part running.
TEST_F(WindowProcTest, ClipboardRoundTripsUtf8) {
    Start();
    const char* text = "Tilly \xE2\x82\xAC \xF0\x9F\x98\x80";
    ASSERT_TRUE(platform->SetClipboardText(text));
    EXPECT_STREQ(platform->GetClipboardText().c_str(), text);
}

}  // namespace
