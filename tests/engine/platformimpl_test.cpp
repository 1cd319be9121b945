// The platform object on the recording display: key translation and names,
// result-code texts, URL opening with a stand-in opener, the window
// procedure's posted-only messages, mouse capture, positions and modifiers,
// the clock, the cursor, the clipboard and the viewport-scale reaction.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/platformimpl_fixture.h"
#include "core/asset/asset.h"
#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/base/timesource.h"
#include "core/render/rendererimpl.h"
#include "platform/dxerr.h"

using namespace TR50;
using TR50Test::PlatformFixture;

namespace {

// Letters, digits and space keep their ASCII value, the keypad and punctuation keys give the
// character they type, and named keys without a character get negative codes. The function keys
// count up from -100, so kVkF1 + 4 gives -96 and kVkF12, eleven further on, gives -89. kVkF13 and
// kVkF24 lie past that run and give 0, while kVkHome and kVkPause come through as their own key
// numbers.
TEST(KeyCodeFromVirtualKey, MapsNamedKeysKeypadAndPunctuation) {
    struct Case {
        uint32_t vk;
        int code;
    } cases[] = {
        {'A', 65},           {'Z', 90},          {'0', 48},         {' ', 32},
        {kVkReturn, 13},     {kVkEscape, 27},    {kVkTab, 9},       {kVkBack, 8},
        {kVkUp, -128},       {kVkDown, -127},    {kVkLeft, -126},   {kVkRight, -125},
        {kVkInsert, -124},   {kVkPrior, -123},   {kVkNext, -122},   {kVkShift, -121},
        {kVkControl, -120},  {kVkMenu, -119},    {kVkDelete, -1},   {kVkF1, -100},
        {kVkF1 + 4, -96},    {kVkF12, -89},      {kVkF13, 0},       {kVkF24, 0},
        {kVkNumpad0, '0'},   {kVkNumpad0 + 9, '9'}, {kVkMultiply, '*'}, {kVkAdd, '+'},
        {kVkSeparator, 10},  {kVkSubtract, '-'}, {kVkDecimal, '.'}, {kVkDivide, '/'},
        {kVkOemPlus, '+'},   {kVkOemComma, ','}, {kVkOemMinus, '-'}, {kVkOemPeriod, '.'},
        {kVkOemSlash, '/'},  {kVkOemSemicolon, ';'}, {kVkOemBackquote, '`'}, {kVkOemLBracket, '['},
        {kVkOemBackslash, '\\'}, {kVkOemRBracket, ']'}, {kVkOemQuote, '\''},
        {kVkHome, int(kVkHome)}, {kVkPause, int(kVkPause)},
    };
    // The key number is streamed into the message, since one loop checks the whole table and a
    // failure would otherwise not say which row broke.
    for (const Case& c : cases) EXPECT_EQ(TPlatformImpl::KeyCodeFromVirtualKey(c.vk), c.code) << c.vk;
}

// The negative codes are the ones the key table above produces, so the two tables have to change
// together; -124, the code for kVkInsert, is named "Paste". Positive codes outside the named keys
// come back as UTF-8: 0x20AC takes three bytes and 0x1F600 four. An unused negative code, 0, and
// 0x110000, which is one past the last Unicode code point, all give an empty name.
TEST(GetKeyName, NamesKeysAndCharacters) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {kKeyF1 + 4, "F5"}, {kKeyF1, "F1"},     {kKeyF12, "F12"},       {65, "A"},
        {0, ""},            {13, "Enter"},      {27, "Escape"},         {9, "Tab"},
        {8, "Backspace"},   {-128, "Up"},       {-127, "Down"},         {-126, "Left"},
        {-125, "Right"},    {-124, "Paste"},    {-123, "PageUp"},       {-122, "PageDown"},
        {-121, "ShiftKey"}, {-120, "ControlKey"}, {-119, "AltKey"},     {-1, "Delete"},
        {'*', "*"},         {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"},
        {-50, ""},          {0x110000, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(GetKeyName(c.code).c_str(), c.name) << c.code;
}

// DxErrorText joins name and description with a colon, DxErrorName gives the bare name, and
// FormatDxError wraps either a looked-up text or one handed in with the hexadecimal code, file and
// line.
TEST(DxErrorText, NamesDescribesAndFormatsResultCodes) {
    EXPECT_STREQ(DxErrorText(kD3dErrDeviceLost).c_str(),
                 "D3DERR_DEVICELOST: The device has been lost but cannot be reset at this time.");
    EXPECT_STRNE(DxErrorText(kD3dErrDeviceLost).c_str(), DxErrorText(kD3dErrDeviceNotReset).c_str());
    EXPECT_STREQ(DxErrorName(kD3dErrOutOfVideoMemory), "D3DERR_OUTOFVIDEOMEMORY");
    EXPECT_STREQ(DxErrorName(kDsErrBufferLost), "DSERR_BUFFERLOST");
    // For an unknown code the name is a null pointer and not an empty string, so a caller has to
    // test it before printing. DxErrorText still returns a usable text, which carries the code in
    // hexadecimal.
    EXPECT_EQ(DxErrorName(0x12345678u), nullptr);
    // Unknown codes still differ from each other.
    EXPECT_STRNE(DxErrorText(0x12345678u).c_str(), DxErrorText(0x12345679u).c_str());
    EXPECT_NE(std::string(DxErrorText(0x12345678u).c_str()).find("0x12345678"), std::string::npos);

    // This overload looks up the text from the code: kResultFail supplies both "E_FAIL: An
    // unspecified error occurred." and the number 0x80004005.
    EXPECT_STREQ(FormatDxError(kResultFail, "platformimpl", 42).c_str(),
                 "DX Error: E_FAIL: An unspecified error occurred. (0x80004005), File platformimpl, Line 42");
    // With a text given first, that text stands where the looked-up one would, and the code is
    // still appended in lower-case hexadecimal with its 0x prefix.
    EXPECT_STREQ(FormatDxError("X", 0x8876086Cu, "rendererimpl", 7).c_str(),
                 "DX Error: X (0x8876086c), File rendererimpl, Line 7");
}

TEST(IsOpenableUrl, AcceptsOnlyWebAndMailAddresses) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"http://example.com/", true},
        {"https://example.com/a?b=c&d=e", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:tilly@example.com", true},
        {"http://", false},
        {"mailto:", false},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"/usr/bin/xterm", false},
        {"-e http://example.com", false},
        {"example.com", false},
        {" http://example.com", false},
        {"http://example.com/\nrm -rf ~", false},
        {"http://example.com/\x7f", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOpenableUrl(c.url), c.ok) << c.url;
}

// Fixture for the tests that need a platform object. It installs the recording display but leaves
// Build to the tests, so that they can choose their own switches and window size, or work without
// an application object.
class PlatformImplTest : public PlatformFixture {
protected:
    void SetUp() override {
        // The base fixture has to be set up first; the display is then in place before a test
        // calls Build.
        PlatformFixture::SetUp();
        UseNullDisplay();
    }

    // Calls the window procedure directly, without going through the message queue. The flag
    // starts as false, so a true in `handled` was set by the procedure itself; callers that don't
    // care may leave the pointer out.
    intptr_t Send(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0, bool* handled = nullptr) {
        bool h = false;
        intptr_t result = platform->WindowProc(TWinMessage{1, message, wParam, lParam}, &h);
        if (handled) *handled = h;
        return result;
    }

    // Writes an executable stand-in opener that appends its argument count
    // and each argument (one per line) to `record`.
    std::string WriteOpener(const std::string& folder, const std::string& name, const std::string& record) {
        std::filesystem::create_directories(folder);
        std::string path = folder + "/" + name;
        std::ofstream out(path);
        // The script writes to a ".tmp" file and renames it as its last step. The record therefore
        // appears under its final name with its text complete, and WaitForFile can't pick up half
        // of it.
        out << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" << record
            << ".tmp'\nmv '" << record << ".tmp' '" << record << "'\n";
        // Closing writes out the buffered text, so the script is complete on disk before it can be
        // started.
        out.close();
        // Without the execute permission the file could not be started as a program.
        chmod(path.c_str(), 0755);
        return path;
    }

    // The record file's text once it appears (bounded wait), else "".
    static std::string WaitForFile(const std::string& path) {
        // The opener runs as a process of its own, so its record may appear after the call has
        // returned. 250 tries with 20 ms between them allow about five seconds; after that the
        // empty result fails the caller's comparison.
        for (int i = 0; i < 250; ++i) {
            std::ifstream in(path);
            if (in) {
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
};

TEST_F(PlatformImplTest, OpenUrlStartsTheOpenerWithTheUrlAsOneArgument) {
    Build();
    const char* savedPath = getenv("PATH");
    // The value is copied because the later setenv may overwrite or invalidate the string that
    // getenv points to.
    std::string oldPath = savedPath ? savedPath : "";
    std::string record = root + "/opened.txt";
    WriteOpener(root + "/bin", "xdg-open", record);
    setenv("PATH", (root + "/bin:" + oldPath).c_str(), 1);

    struct Case {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://example.com/a b?c='d'&e=$(touch x);f", true},
        {"mailto:tilly@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        // A record left by the previous row would satisfy the wait at once, or look like a start
        // that should have been refused.
        std::filesystem::remove(record);
        EXPECT_EQ(platform->OpenUrlImpl(c.url), c.opened) << c.url;
        // The leading "1" is the argument count the script saw. The first address contains a
        // space, quotes, a semicolon and a command substitution, so it arrives in one piece and
        // unchanged only if no shell has split or expanded it.
        if (c.opened) EXPECT_EQ(WaitForFile(record), std::string("1\n") + c.url + "\n") << c.url;
        else EXPECT_FALSE(std::filesystem::exists(record)) << c.url;
    }
    // A refusal is also logged, with the refused address in quotes.
    EXPECT_NE(ReadLog().find("OpenUrl refused \"file:///etc/passwd\""), std::string::npos);
    // This is the file that the $(touch x) part of the first address would leave behind if a shell
    // had run it in the program folder.
    EXPECT_FALSE(std::filesystem::exists(root + "/prog/x"));
    // The environment belongs to the whole test process, so the search path is put back for the
    // tests that follow.
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(PlatformImplTest, HostedOpenUrlUsesTheHostProgram) {
    std::string record = root + "/hosted.txt";
    std::string host = WriteOpener(root + "/host", "browser", record);
    // The -host= switch names the program by its full path, so this test leaves PATH alone.
    Build(("-wnd=1 -host=" + host).c_str(), true);
    EXPECT_TRUE(platform->OpenUrlImpl("http://example.com/"));
    EXPECT_EQ(WaitForFile(record), "1\nhttp://example.com/\n");

    // A host program that does not exist is reported, not run.
    TFramework::Get().Shutdown(0);
    app.reset();
    TFramework::Get().Reset();
    UseNullDisplay();
    Build(("-wnd=1 -host=" + root + "/missing").c_str(), true);
    // The failed start is known by the time the call returns, so the caller gets false and does
    // not have to wait for a process that isn't there.
    EXPECT_FALSE(platform->OpenUrlImpl("http://example.com/"));
    EXPECT_NE(ReadLog().find("OpenUrl could not start"), std::string::npos);
}

TEST_F(PlatformImplTest, PostedOnlyMessages) {
    Build();
    // Hit tests: growing, maximising and the sizing borders are nowhere.
    for (uint32_t code = 0; code <= 20; ++code) {
        bool handled = false;
        intptr_t result = Send(kWmHitTest, code, 0, &handled);
        bool blocked = code == kHtGrowBox || (code >= 9 && code <= 18);
        EXPECT_EQ(handled, blocked) << code;
        EXPECT_EQ(result, 0) << code;
    }
    struct Case {
        uint32_t message;
        int64_t lParam;
        bool handled;
        intptr_t result;
    } cases[] = {
        {kWmEraseBackground, 0, true, 1},
        {kWmSetCursor, MakeLParam(kHtClient, 0), true, 1},
        {kWmSetCursor, MakeLParam(kHtCaption, 0), false, 0},
        {kWmUser, 0, true, 0},
        {kWmUser + 2, 0, true, 0},
        {kWmUser + 100, 0, true, 0},
        {kWmUser + 1, 0, false, 0},
        {kWmInitMenuPopup, 0, false, 0},
    };
    for (const Case& c : cases) {
        bool handled = false;
        // kWmSetCursor is decided by the hit code in the low word of lParam: the client area is
        // handled and the caption is left to the system. Among the user messages kWmUser + 1 is
        // passed on although both its neighbours are handled, so they can't be treated as one
        // range.
        EXPECT_EQ(Send(c.message, 7, c.lParam, &handled), c.result) << c.message;
        EXPECT_EQ(handled, c.handled) << c.message;
    }
    // Whether handled or not, these messages must not reach the game's event function.
    EXPECT_TRUE(recorded.events.empty());
}

TEST_F(PlatformImplTest, NothingIsHandledBeforeTheApplicationObject) {
    // The platform object is created directly here, without Build, so no application object exists
    // around it.
    auto alone = TPlatformImpl::CreatePlatform(nullptr, nullptr, "", 1, true);
    ASSERT_NE(alone, nullptr);
    // An event function is registered on purpose: the empty event list at the end then shows that
    // the window procedure held the messages back, and not that there was nobody to call.
    alone->SetGameCallbacks(&TR50Test::RecordEvent, nullptr, nullptr, nullptr);
    for (uint32_t message : {kWmClose, kWmEraseBackground, kWmKeyDown, kWmActivate, kWmUser}) {
        bool handled = false;
        // kWmEraseBackground gives 1 and is handled once Build has run, as the test above shows;
        // here it gives 0 like the others.
        EXPECT_EQ(alone->WindowProc(TWinMessage{1, message, 'A', 0}, &handled), 0);
        EXPECT_FALSE(handled) << message;
    }
    // Nothing may be left waiting either, or it would be delivered once an application object
    // appears.
    EXPECT_EQ(alone->GetQueuedEventCount(), 0u);
    EXPECT_TRUE(alone->IsActive());
    EXPECT_TRUE(recorded.events.empty());
}

TEST_F(PlatformImplTest, DisplayChangeGoesFullScreenWhenTheWindowNoLongerFits) {
    Build("", false, 1024, 768);
    ASSERT_FALSE(platform->IsFullScreenImpl());
    Send(kWmDisplayChange);
    EXPECT_FALSE(platform->IsFullScreenImpl());  // still fits 1920 x 1080

    // The desktop is now exactly as large as the game, which leaves no room for the window frame.
    display->desktopWidth = 1024;
    display->desktopHeight = 768;
    // The setting is tried first because the switch to full screen lasts: the same message on the
    // same desktop keeps the window with "1" and gives it up with "0".
    TSettings::Set("alwaysallowwindowed", "1");
    Send(kWmDisplayChange);
    EXPECT_FALSE(platform->IsFullScreenImpl());
    TSettings::Set("alwaysallowwindowed", "0");
    Send(kWmDisplayChange);
    EXPECT_TRUE(platform->IsFullScreenImpl());
}

// A system that does not give full screen leaves the game in a window: the
// platform says so, and a switch to full screen is reported refused.
TEST_F(PlatformImplTest, AFullScreenTheSystemRefusesLeavesAWindowAndSaysSo) {
    Build("", false, 1024, 768);
    display->refuseFullScreen = true;
    EXPECT_FALSE(platform->SetFullScreenImpl(true));
    EXPECT_FALSE(platform->IsFullScreenImpl());
    // Starting at -1 shows that both values are really written. In a window the game area begins
    // at the corner, so the offset is 0, 0.
    int ox = -1, oy = -1;
    platform->GetViewportOffset(ox, oy);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
    // The same platform object accepts full screen as soon as the display allows it, so an earlier
    // refusal must not be remembered.
    display->refuseFullScreen = false;
    EXPECT_TRUE(platform->SetFullScreenImpl(true));
    EXPECT_TRUE(platform->IsFullScreenImpl());
}

TEST_F(PlatformImplTest, ButtonsCaptureTheMouseAndCarryTheirModifiers) {
    Build();
    // The modifiers come from the key bits in the low word of wParam and the position from the two
    // words of lParam.
    Send(kWmLButtonDown, MakeWParam(kMkLButton | kMkShift | kMkControl, 0), MakeLParam(12, 34));
    EXPECT_TRUE(display->captured);
    // Without a host window a click asks for no keyboard focus; the last step of this test shows
    // the other case.
    EXPECT_EQ(display->focusRequests, 0);
    // The position words are signed. The -5 travels as 0xFFFB and would arrive as 65531 if it were
    // read without its sign.
    Send(kWmLButtonUp, 0, MakeLParam(-5, 600));
    EXPECT_FALSE(display->captured);
    // A zero wheel turn counts as towards the user.
    Send(kWmMouseWheel, MakeWParam(0, 0), MakeLParam(1, 2));
    // The count has to hold before the entries are read, because the index operator of a vector
    // does no bounds check.
    ASSERT_EQ(recorded.events.size(), 3u);
    EXPECT_EQ(recorded.events[0].kind, kPlatformEventLeftDown);
    EXPECT_EQ(recorded.events[0].modifiers, kModifierShift | kModifierControl);
    EXPECT_EQ(recorded.events[0].x, 12);
    EXPECT_EQ(recorded.events[0].y, 34);
    EXPECT_EQ(recorded.events[1].kind, kPlatformEventLeftUp);
    EXPECT_EQ(recorded.events[1].x, -5);  // captured: outside the window
    EXPECT_EQ(recorded.events[1].y, 600);
    EXPECT_EQ(recorded.events[2].code, kMouseCodeWheelToward);

    // Hosted in a window, a click takes the keyboard focus first.
    platform->SetHostWindow(0x4d2);
    Send(kWmRButtonDown, 0, 0);
    EXPECT_EQ(display->focusRequests, 1);
}

TEST_F(PlatformImplTest, PositionsAndModifiersOfKeyAndCharacterEvents) {
    Build();
    // Key and character messages bring no position of their own, so the event takes it from the
    // display's mouse.
    display->mouseX = 70;
    display->mouseY = 80;
    // Shift stays down for the whole test, which lets the last character message show where its
    // modifiers come from.
    display->keysDown = {kVkShift};
    // A posted key message carries no modifier record: the keyboard is read.
    Send(kWmKeyDown, 'Q', 0);
    // A lone low surrogate gives nothing; a pair gives one character.
    Send(kWmChar, 0xDC00, 0);
    // The high half is kept until the next message. Together they give 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, and the event is sent with the second half.
    Send(kWmChar, 0xD83D, 0);
    // With kKeyStateKnown set the record in lParam counts and the keyboard is not asked: the event
    // carries Control alone, although Shift is still down on the display.
    Send(kWmChar, 0xDE00, kKeyStateKnown | kKeyStateControl);
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[0].kind, kPlatformEventKeyDown);
    EXPECT_EQ(recorded.events[0].modifiers, kModifierShift);
    EXPECT_EQ(recorded.events[0].x, 70);
    EXPECT_EQ(recorded.events[0].y, 80);
    EXPECT_EQ(recorded.events[1].kind, kPlatformEventChar);
    EXPECT_EQ(recorded.events[1].code, 0x1F600);
    EXPECT_EQ(recorded.events[1].modifiers, kModifierControl);
}

TEST_F(PlatformImplTest, MousePositionsAreRelativeToTheCentredGameArea) {
    Build();
    // Full screen with keep-aspect on a 1920 x 1080 desktop: a 1365-wide
    // back buffer with the 1024-wide game area 170 pixels in.
    platform->SetDisplayModeImpl(1024, 768, true, true, 0);
    int ox = -1, oy = -1;
    platform->GetViewportOffset(ox, oy);
    ASSERT_EQ(ox, 170);
    ASSERT_EQ(oy, 0);
    display->mouseX = 200;
    display->mouseY = 50;
    int x = 0, y = 0;
    // The offset is subtracted from the display position: 200 - 170 = 30, while y stays 50.
    GetClientMousePosition(x, y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 50);
    // A mouse message uses the position it carries, so x is 180 - 170 = 10. The key message after
    // it has none and falls back on the display's mouse, which gives 30 and 50 again.
    Send(kWmMouseMove, 0, MakeLParam(180, 9));
    Send(kWmKeyDown, 'A', 0);
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[0].x, 10);
    EXPECT_EQ(recorded.events[0].y, 9);
    EXPECT_EQ(recorded.events[1].x, 30);
    EXPECT_EQ(recorded.events[1].y, 50);
}

TEST_F(PlatformImplTest, RefusalsAndAMissingCallback) {
    Build();
    // The recording callback refuses just this kind, so the two calls below show that
    // DispatchPlatformEvent passes on the callback's answer.
    recorded.refuseKind = kPlatformEventMove;
    TPlatformEvent event;
    event.kind = kPlatformEventMove;
    EXPECT_FALSE(DispatchPlatformEvent(&TR50Test::RecordEvent, &event));
    event.kind = kPlatformEventHover;
    EXPECT_TRUE(DispatchPlatformEvent(&TR50Test::RecordEvent, &event));

    // Without an event function the mouse move can't be delivered. The window procedure call
    // itself does not report this; it shows up in the next pump as a request to quit, and in the
    // log.
    platform->SetGameCallbacks(nullptr, nullptr, nullptr, nullptr);
    Send(kWmMouseMove, 0, 0);
    EXPECT_TRUE(Pump());  // the refused immediate event asked to quit
    EXPECT_NE(ReadLog().find("No event function registered! ERROR! Abort!"), std::string::npos);
}

TEST_F(PlatformImplTest, ActivationAndDeviceLossMuteTheSound) {
    Build();
    EXPECT_FALSE(platform->IsSoundMuted());
    // Device loss and inactivity are two separate reasons for silence. They overlap here, and the
    // sound may come back only when both are gone, so restoring the device while the window is
    // inactive keeps it muted.
    platform->SetDeviceLost(true);
    EXPECT_TRUE(platform->IsSoundMuted());
    Send(kWmActivate, kWaInactive);
    platform->SetDeviceLost(false);
    EXPECT_TRUE(platform->IsSoundMuted());
    Send(kWmActivate, kWaClickActive);
    EXPECT_FALSE(platform->IsSoundMuted());
    // The activation events wait in the queue until the next pass. Two arrive, code 0 for leaving
    // and 1 for coming back; losing the device adds none.
    NextPass();
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[0].code, 0);
    EXPECT_EQ(recorded.events[1].code, 1);
}

// The paused time that PausedFor reports. The clock takes a plain function pointer, so the value
// has to live outside the test.
uint32_t g_paused = 0;
uint32_t PausedFor() { return g_paused; }

TEST_F(PlatformImplTest, ClockCountsFromConstructionLessPausedTime) {
    Build();
    uint32_t t = TPlatformImpl::GetTimeImpl();
    // The reading is in milliseconds and starts near 0 when the platform object is made, whatever
    // the system's own clock says.
    EXPECT_LT(t, 5000u);
    // The engine's time source is the platform clock now.
    EXPECT_LE(uint32_t(GetEngineTime()) - t, 1000u);
    g_paused = 3000;
    TPlatformImpl::SetPausedTimeSource(&PausedFor);
    // The paused time is subtracted in 32-bit unsigned arithmetic, so a young clock wraps: with t
    // = 100 the reading would be 100 - 3000 = 4294964396. The difference taken below wraps back in
    // the same way.
    uint32_t paused = TPlatformImpl::GetTimeImpl();
    // The source is static and would outlive this platform object, so it is taken out again.
    TPlatformImpl::SetPausedTimeSource(nullptr);
    EXPECT_LE(uint32_t(t - paused - 3000u), 1000u);  // modulo 2^32
    // It runs on the framework's clock (here the fixture's manual one).
    clock->Advance(0.02);
    // The clock moves by hand, so the step is exact: 0.02 s are 20 ms, with no tolerance needed.
    EXPECT_EQ(TPlatformImpl::GetTimeImpl() - t, 20u);

    // Without the platform object, the default source is back.
    TFramework::Get().Shutdown(0);
    app.reset();
    // Adding 5 and allowing 10 accepts a difference of -5 to 5 ms. Without the shift a small
    // negative difference would wrap to a huge unsigned value.
    EXPECT_LE(uint32_t(GetEngineTime() - MonotonicEngineTime() + 5), 10u);
}

int g_hardwareCalls = 0;
int g_hotX = 0, g_hotY = 0;
bool FakeHardwareCursor(TTexture*, int x, int y) {
    ++g_hardwareCalls;
    g_hotX = x;
    g_hotY = y;
    return true;
}

TEST_F(PlatformImplTest, CursorVisibilityImageAndReapplyAfterReset) {
    // The counters are globals and keep their values from an earlier run in the same process.
    g_hardwareCalls = g_hotX = g_hotY = 0;
    Build();
    platform->ShowCursorImpl(false);
    EXPECT_FALSE(display->cursorShown);
    EXPECT_FALSE(platform->IsCursorVisible());

    // Without a texture the system arrow, hidden as stored.
    int arrows = display->systemCursors;
    platform->SetCursorImpl(nullptr, 0, 0);
    EXPECT_EQ(display->systemCursors, arrows + 1);
    EXPECT_FALSE(display->cursorShown);

    // With one, the renderer's hardware cursor with the hot spot; applied
    // again at every device reset. (No texture class is needed to carry the
    // reference: it is only handed on.)
    TPlatformImpl::SetHardwareCursorFunc(&FakeHardwareCursor);
    auto owner = std::make_shared<int>(0);
    // The aliasing constructor of shared_ptr shares ownership of the int while pointing to it as a
    // texture. The pointer must not be dereferenced.
    std::shared_ptr<TTexture> texture(owner, reinterpret_cast<TTexture*>(owner.get()));
    platform->ShowCursorImpl(true);
    platform->SetCursorImpl(texture, 3, 4);
    EXPECT_EQ(g_hardwareCalls, 1);
    EXPECT_EQ(g_hotX, 3);
    EXPECT_EQ(g_hotY, 4);
    EXPECT_TRUE(display->cursorShown);
    // Once the hardware cursor has been accepted, the system arrow is not set as well.
    EXPECT_EQ(display->systemCursors, arrows + 1);
    // The loss takes two frames to work through: the first one finds the device lost, the second
    // restores it and resets.
    TFramework::Get().SimulateDeviceLoss(0);
    TFramework::Get().Render3DEnvironment();
    TFramework::Get().Render3DEnvironment();  // restored: reset applies it again
    EXPECT_EQ(g_hardwareCalls, 2);
    TPlatformImpl::SetHardwareCursorFunc(nullptr);
    platform->SetCursorImpl(nullptr, 0, 0);
}

TEST_F(PlatformImplTest, ClipboardAndItsFailures) {
    Build();
    // The text holds a two-byte UTF-8 character and must pass through in both directions without
    // change.
    ASSERT_TRUE(platform->SetClipboardText("Tilly \xC3\xA9"));
    EXPECT_EQ(display->clipboard, "Tilly \xC3\xA9");
    EXPECT_STREQ(platform->GetClipboardText().c_str(), "Tilly \xC3\xA9");
    display->clipboardAvailable = false;
    EXPECT_FALSE(platform->SetClipboardText("x"));
    // A clipboard that can't be opened reads as an empty text, even though one was stored before.
    EXPECT_STREQ(platform->GetClipboardText().c_str(), "");
}

TEST_F(PlatformImplTest, ViewportScaleFollowsTheSetting) {
    Build();
    EXPECT_FLOAT_EQ(platform->GetViewportScale(), 1.0f);
    // The store itself sets off the reaction; no frame has to pass before the scale changes.
    TSettings::Set("viewportscale", "1.5");
    EXPECT_FLOAT_EQ(platform->GetViewportScale(), 1.5f);
}

TEST_F(PlatformImplTest, SettingReactionsOnlyWhileTheApplicationObjectHoldsThePlatformObject) {
    // A platform object on its own hears nothing.
    {
        auto lone = TPlatformImpl::CreatePlatform(nullptr, nullptr, "", 1, true);
        ASSERT_NE(lone, nullptr);
        // Creating a platform object does not make it the reaction target, so the store below
        // leaves its scale at 1.
        EXPECT_EQ(TSettings::GetReactionTarget(), nullptr);
        TSettings::Set("viewportscale", "3");
        EXPECT_FLOAT_EQ(lone->GetViewportScale(), 1.0f);
    }
    // A value stored before the application object existed made no
    // reaction; the platform object hears stores from then on.
    Build();
    EXPECT_FLOAT_EQ(platform->GetViewportScale(), 1.0f);
    EXPECT_EQ(TSettings::GetReactionTarget(), platform);
    TSettings::Set("viewportscale", "0.5");
    EXPECT_FLOAT_EQ(platform->GetViewportScale(), 0.5f);
    TFramework::Get().Shutdown(0);
    app.reset();
    // The fixture's pointer is not an owning one and would dangle once the application object is
    // gone.
    platform = nullptr;
    // The target has to be cleared along with the object, or the store below would call into freed
    // memory.
    EXPECT_EQ(TSettings::GetReactionTarget(), nullptr);
    TSettings::Set("viewportscale", "2");  // nothing left to react
}

TEST_F(PlatformImplTest, ApplicationObjectForwardsToThePlatformObject) {
    Build();
    // One generator, one task list, one asset manager: the platform object's.
    EXPECT_EQ(&app->GetRandom(), &platform->GetRandom());
    // The twin is a copy, so it runs through the same numbers without advancing the original. Its
    // second number must match the platform's next one after the application has drawn the first;
    // two equal but separate generators would repeat the first number there.
    TRandom twin = platform->GetRandom();
    EXPECT_EQ(app->RandomNext(), twin.Next());
    EXPECT_EQ(platform->GetRandom().Next(), twin.Next());
    EXPECT_EQ(app->GetTaskList(), platform->GetTaskList());
    ASSERT_NE(platform->GetAssetManager(), nullptr);
    EXPECT_EQ(app->GetAssetManager(), platform->GetAssetManager());
    EXPECT_EQ(TAssetManager::Instance(), platform->GetAssetManager());

    app->ShowCursor(false);
    EXPECT_FALSE(platform->IsCursorVisible());
    EXPECT_FALSE(display->cursorShown);
    EXPECT_TRUE(app->StringToClipboard("Tilly"));
    EXPECT_EQ(display->clipboard, "Tilly");
    EXPECT_STREQ(app->GetClipboardText().c_str(), "Tilly");
    // The address check applies on this path too.
    EXPECT_FALSE(app->OpenUrl("file:///etc/passwd"));
    EXPECT_NE(ReadLog().find("OpenUrl refused"), std::string::npos);

    // The application object deletes the asset manager and the platform
    // object with it.
    TFramework::Get().Shutdown(0);
    app.reset();
    platform = nullptr;
    EXPECT_EQ(TAssetManager::Instance(), nullptr);
    EXPECT_EQ(TPlatformImpl::Get(), nullptr);
}

// An asset that counts how often the device work reaches it.
struct DeviceCountingAsset : TAsset {
    int released = 0, restored = 0;
    void ReleaseResources() override { ++released; }
    void RestoreResources() override { ++restored; }
};

// A reset task that notes whether the loader was paused while it ran.
struct LoaderWatchTask : TTask {
    explicit LoaderWatchTask(std::vector<bool>* seen) : seen(seen) {}
    bool Run() override {
        // A missing loader is noted as false, the same as one that is running, which is why the
        // test first makes sure that a loader exists.
        seen->push_back(GetLoader() && GetLoader()->IsPaused());
        return true;
    }
    std::vector<bool>* seen;
};

TEST_F(PlatformImplTest, DeviceLossAndResetReachAssetsAndResetTasks) {
    Build();
    auto asset = std::make_shared<DeviceCountingAsset>();
    // The device work reaches assets through the manager, so the asset has to be registered before
    // the loss.
    platform->GetAssetManager()->RegisterAsset("counted.png", asset, false);
    std::vector<bool> pausedDuringReset;
    app->AddResetTask(new LoaderWatchTask(&pausedDuringReset));
    ASSERT_NE(GetLoader(), nullptr);

    TFramework& fw = TFramework::Get();
    fw.SimulateDeviceLoss(0);
    fw.Render3DEnvironment();  // the present finds the device lost
    // Finding the loss releases nothing yet. Both the release and the restore happen in the next
    // frame, once the device can be had again.
    EXPECT_EQ(asset->released, 0);
    fw.Render3DEnvironment();  // restored: lost, then reset
    EXPECT_EQ(asset->released, 1);
    EXPECT_EQ(asset->restored, 1);
    // The reset task ran once, with the loader paused; it runs again after.
    EXPECT_EQ(pausedDuringReset, std::vector<bool>{true});
    // The pause must end with the reset, or background loading would stay stopped.
    EXPECT_FALSE(GetLoader()->IsPaused());

    // A display-mode change is a reset too.
    app->SetDisplayMode(800, 600, false, false, 0);
    // The device was not lost this time, yet the restore and the reset task run once more, with
    // the loader paused around them as before.
    EXPECT_EQ(asset->restored, 2);
    EXPECT_EQ(pausedDuringReset, (std::vector<bool>{true, true}));
    EXPECT_FALSE(GetLoader()->IsPaused());
}

TEST_F(PlatformImplTest, FitsDesktopLeavesRoomForTheFrame) {
    Build();
    struct Case {
        int w, h;
        bool fits;
    } cases[] = {{1024, 768, true}, {1907, 1043, true}, {1908, 1043, false}, {1907, 1044, false}};
    for (const Case& c : cases) EXPECT_EQ(platform->FitsDesktop(c.w, c.h), c.fits) << c.w << "x" << c.h;
}

}  // namespace
