/*
 * Runs a movie player window over the game and undoes its side effects afterwards. StartMovie
 * saves and hides the cursor, creates the windows through the backend, checks the player's version
 * and writes the movie's properties; a failure in these steps unwinds at once, and m_started is
 * set after they succeed. From then on StopMovie is the way back, also used by the destructor. The
 * property and variable calls depend on m_movieWindow, so they give their fallback answers before
 * the window exists and after it is destroyed. Platform, application and window manager are looked
 * up on use and may be absent.
 */
#include "core/window/flashhost.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/base/urlencode.h"
#include "core/data/stringtable.h"
#include "core/file/path.h"
#include "core/window/screen.h"
#include "core/window/windowmanager.h"
#include "core/window/windowrenderer.h"

namespace TR50 {

namespace {

// Read afresh on each call: StartMovie asks before it creates anything and again after the movie
// is set up.
bool MovieBroken() { return TSettings::GetBool("dxbroken"); }

bool CursorShown()
{
    TPlatformHost* platform = TPlatformHost::Get();
    return platform ? platform->IsCursorShown() : true;
}

void ShowCursor(bool visible)
{
    if (TPlatformHost* platform = TPlatformHost::Get()) platform->ShowCursor(visible);
}

void SetDialogBoxMode(bool on)
{
    if (TPlatformHost* platform = TPlatformHost::Get()) platform->SetDialogBoxMode(on);
}

// The game area centred on the screen: the viewport offset and the requested
// game size.
TRect MovieArea()
{
    // The zeros stand when a host is absent; without an application the area is empty. An offset
    // of (160, 0) with a game size of 800 by 600 gives the rectangle (160, 0, 960, 600).
    int x = 0, y = 0, width = 0, height = 0;
    if (TPlatformHost* platform = TPlatformHost::Get()) platform->GetViewportOffset(x, y);
    // One negative coordinate resets both: (-8, 20) becomes (0, 0).
    if (x < 0 || y < 0) x = y = 0;
    if (TAppHost* app = TAppHost::Get()) app->GetScreenMode(&width, &height, nullptr, nullptr, nullptr);
    return TRect(x, y, x + width, y + height);
}

// The blocker window's input goes to the game as if it had come to the game
// window; other kinds of events stay unhandled.
bool ForwardToGame(const TPlatformEvent& event)
{
    switch (event.kind) {
    case kPlatformEventKeyDown:
    case kPlatformEventKeyUp:
    case kPlatformEventChar:
    case kPlatformEventMove:
    case kPlatformEventLeftDown:
    case kPlatformEventLeftUp:
    case kPlatformEventLeave:
        break;
    default:
        return false;
    }
    TWindowManager* manager = GetWindowManager();
    return manager && manager->HandleEvent(event);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A name that stays below the folder it is looked up in: relative, without
// a prefix or drive and without a ".." segment.
bool IsContainedName(const std::string& name)
{
    // Refusing every colon rules out drives such as "C:" as well as the "::" prefix that
    // ResolveMoviePath itself puts in front of a name.
    if (name.empty() || IsSeparator(name[0]) || name.find(':') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        // Whole segments are compared: "a/../b" fails at its second segment, while "..a" passes
        // because the segment is longer than two dots.
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

str AbsolutePath(const str& path)
{
    std::error_code error;
    // With the error code, a failure to find the current folder is reported here instead of
    // thrown, and the caller gets its path back unchanged.
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path.c_str()), error);
    if (error) return path;
    std::string text = full.lexically_normal().string();
    return str(text.data(), int(text.size()));
}

}  // namespace

// The cursor state read here is only a first value; StartMovie reads it again, since it may have
// changed by then.
TFlashHost::TFlashHost(const str& movie, std::unique_ptr<TMovieBackend> backend)
    : m_movie(movie), m_backend(backend ? std::move(backend) : CreateMovieBackend()),
      m_savedCursorShown(CursorShown())
{
}

// The backend is still alive here, because members are destroyed after this body has run.
TFlashHost::~TFlashHost() { StopMovie(); }

int TFlashHost::RequiredVersion(bool withVariables)
{
    int required = withVariables ? kRequiredVersionWithVariables : kRequiredVersion;
    if (TSettings::Has("flashmajorversion")) {
        // Text that is not a number gives 0 and so leaves the built-in minimum; a setting of 8
        // raises both minimums to 8, and 3 raises neither.
        int setting = std::atoi(TSettings::Get("flashmajorversion").c_str());
        if (setting > required) required = setting;
    }
    return required;
}

str TFlashHost::BuildVariables(const TStringTable& table)
{
    std::vector<str> labels;
    table.GetFlashLabels(labels);
    std::string out;
    for (const str& label : labels) {
        const char* name = label.c_str();
        // Only the name written out loses the prefix; the lookup below still needs the full label.
        // FLASH_A and FLASH_B with the texts 1 and 2 give "A=1&B=2".
        if (std::strncmp(name, "FLASH_", 6) == 0) name += 6;
        if (!out.empty()) out += '&';
        out += name;
        out += '=';
        // Encoding keeps a "&" or "=" inside a text from being taken for a separator.
        out += UrlEncode(table.GetString(label)).c_str();
    }
    return str(out.data(), int(out.size()));
}

bool TFlashHost::ResolveMoviePath(const str& movie, str* path)
{
    if (!IsContainedName(movie.c_str())) return false;
    // The asset folder (through its index, packs included), then a disk file
    // of that name from the current folder.
    str location = ResolvePath(str("assets/") + movie, true);
    if (location.IsEmpty()) location = ResolvePath(str("::") + movie, true);
    if (location.IsEmpty()) return false;
    // A pack member or memory block stays an engine location; a disk file
    // becomes an absolute path.
    const char first = location.c_str()[0];
    *path = (first == '@' || first == '&') ? location : AbsolutePath(location);
    return true;
}

bool TFlashHost::StartMovie(bool loop, bool withVariables, bool interactive)
{
    // A second start is refused and leaves the running movie alone.
    if (m_started) return false;
    if (!m_backend->IsInstalled()) {
        DebugOut(StrFormat("StartMovie: no movie player is present for %s", m_movie.c_str()));
        return false;
    }
    if (interactive) {
        if (TPlatformHost* platform = TPlatformHost::Get()) platform->ReleaseMouseCapture();
    }
    if (MovieBroken()) return false;

    // Must come before the cursor is hidden, or StopMovie would restore a hidden cursor.
    m_savedCursorShown = CursorShown();
    ShowCursor(false);

    m_area = MovieArea();
    const int required = RequiredVersion(withVariables);

    bool ok = true;
    if (!interactive) {
        m_blockerWindow = m_backend->CreateBlockerWindow(m_area, &ForwardToGame);
        ok = m_blockerWindow;
    }
    if (ok) {
        m_movieWindow = m_backend->CreateMovieWindow(m_area, interactive);
        ok = m_movieWindow;
    }
    // The version can only be asked once the movie window exists. A failed query answers 0, which
    // is below every minimum, so it ends the start too.
    if (ok && FlashVersion() < required) {
        DebugOut(StrFormat("StartMovie: the movie player is older than version %d", required));
        ok = false;
    }
    if (ok) ok = SetUpMovie(loop, withVariables);

    if (!ok) {
        // Either window may be missing at this point; the two flags tell which ones there are to
        // destroy.
        DestroyWindows();
        ShowCursor(m_savedCursorShown);
        return false;
    }

    // Set before the check below, because StopMovie does nothing while this is false.
    m_started = true;
    SetDialogBoxMode(true);
    if (interactive) {
        m_interactive = true;
        if (TWindowManager* manager = GetWindowManager()) manager->SetMouseBlocked(true);
    }
    if (MovieBroken()) {
        StopMovie();
        return false;
    }
    return true;
}

bool TFlashHost::SetUpMovie(bool loop, bool withVariables)
{
    str path;
    if (!ResolveMoviePath(m_movie, &path)) {
        DebugOut(StrFormat("StartMovie: the movie %s is not found", m_movie.c_str()));
        return false;
    }
    if (withVariables) {
        TAppHost* app = TAppHost::Get();
        TStringTable* table = app ? app->GetStringTable() : nullptr;
        // Without an application or a string table the movie still gets "FlashVars", as an empty
        // text.
        str variables = table ? BuildVariables(*table) : str();
        if (!m_backend->PutProperty("FlashVars", TMovieValue::Text(variables))) return false;
    }
    // The file goes in last, so that the variables and the loop setting are in place when the
    // player receives it; a failed write skips the ones after it.
    return m_backend->PutProperty("Loop", TMovieValue::Bool(loop)) &&
           m_backend->PutProperty("Movie", TMovieValue::Text(path));
}

bool TFlashHost::IsPlaying()
{
    if (!m_movieWindow) return false;
    TMovieValue value;
    if (!m_backend->GetProperty("Playing", &value)) return false;
    // The backend may hand the property over as a truth value or as a number; any other kind
    // counts as not playing.
    if (value.kind == TMovieValue::kBool) return value.flag;
    if (value.kind == TMovieValue::kInt) return value.number != 0;
    return false;
}

bool TFlashHost::SetVariable(const str& name, const str& value)
{
    if (!m_movieWindow) return false;
    TMovieValue result;
    // The answer tells whether the call went through; the player's own result is dropped.
    return m_backend->CallMethod("SetVariable", {name, value}, &result);
}

str TFlashHost::GetVariable(const str& name, const str& fallback)
{
    if (!m_movieWindow) return fallback;
    TMovieValue result;
    if (!m_backend->CallMethod("GetVariable", {name}, &result)) return fallback;
    if (result.kind != TMovieValue::kText || result.text == "undefined") return fallback;
    return result.text;
}

int TFlashHost::FlashVersion()
{
    if (!m_movieWindow) return 0;
    TMovieValue result;
    if (!m_backend->CallMethod("FlashVersion", {}, &result) || result.kind != TMovieValue::kInt) return 0;
    // For example 0x00090000 gives 9; the lower 16 bits are ignored.
    return int((uint32_t(result.number) >> 16) & 0xff);
}

void TFlashHost::DestroyWindows()
{
    if (m_movieWindow) m_backend->DestroyMovieWindow();
    if (m_blockerWindow) m_backend->DestroyBlockerWindow();
    // Clearing both flags makes a repeated call harmless and turns the property and variable calls
    // off.
    m_movieWindow = m_blockerWindow = false;
}

void TFlashHost::StopMovie()
{
    if (!m_started) return;
    // Cleared first, so that a further call returns at the top.
    m_started = false;
    TWindowManager* manager = GetWindowManager();
    if (TPlatformHost::Get() && manager) SetDialogBoxMode(false);
    DestroyWindows();
    if (TPlatformHost* platform = TPlatformHost::Get()) platform->FocusGameWindow();
    // One frame of the root window's background, so no picture of the movie
    // stays on the screen.
    TWindow* root = manager ? manager->GetRootWindow() : nullptr;
    TWindowRenderer* renderer = GetWindowRenderer();
    // If drawing cannot begin, only this frame is skipped; the mouse block and the cursor are
    // still restored below.
    if (root && renderer && renderer->BeginDraw()) {
        TScreen* screen = WindowCast<TScreen>(root);
        renderer->FillRect(root->GetGlobalRect(), screen ? screen->GetFillColor() : TColor());
        renderer->EndDraw();
    }
    // Only an interactive movie set the mouse block, so only then is it lifted.
    if (m_interactive) {
        m_interactive = false;
        if (manager) manager->SetMouseBlocked(false);
    }
    ShowCursor(m_savedCursorShown);
}

}  // namespace TR50
