// TFlashHost: plays one movie in a window over the game's window through a
// movie backend (moviebackend.h), hands it its file, its loop setting and
// the string table's movie variables, lets scripts read and write the
// movie's variables while it plays, and puts the cursor, the dialog-box mode
// and the window manager's mouse block back when it stops. The window script
// owns at most one host and drives it from its Lua functions.
//
// Every failure of StartMovie leaves no window behind and the cursor as it
// was. Calls on a host whose movie does not play answer false or the
// default given.
#pragma once

#include <memory>

#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/window/moviebackend.h"

namespace TR50 {

class TStringTable;

class TFlashHost {
public:
    // Lowest major version of the player for a movie without and with
    // variables; the setting "flashmajorversion" can raise both.
    static constexpr int kRequiredVersion = 4;
    static constexpr int kRequiredVersionWithVariables = 6;

    // The movie is a file name below "assets/". The backend defaults to
    // CreateMovieBackend().
    explicit TFlashHost(const str& movie, std::unique_ptr<TMovieBackend> backend = nullptr);
    // Stops the movie.
    ~TFlashHost();
    TFlashHost(const TFlashHost&) = delete;
    TFlashHost& operator=(const TFlashHost&) = delete;

    // True when the movie plays. A player that is not installed logs
    // "StartMovie: no movie player is present for <movie>" and changes
    // nothing. An interactive movie takes the mouse (the window manager's
    // mouse block); any other gets a blocker window that hands the keys and
    // the left button on to the game.
    bool StartMovie(bool loop, bool withVariables, bool interactive);
    // The player's "Playing" property; false when it cannot be read.
    bool IsPlaying();
    // The player's "SetVariable" method with the two texts.
    bool SetVariable(const str& name, const str& value);
    // The player's "GetVariable" method; fallback when the call fails,
    // answers no text or answers "undefined".
    str GetVariable(const str& name, const str& fallback);
    // The major version of the player (bits 16 to 23 of "FlashVersion");
    // 0 when the call fails.
    int FlashVersion();
    // Destroys the windows and restores the dialog-box mode, the mouse block
    // and the cursor as they were before StartMovie. Nothing when the movie
    // never started; safe to repeat.
    void StopMovie();

    const str& GetMovieName() const { return m_movie; }
    bool IsStarted() const { return m_started; }
    bool IsInteractive() const { return m_interactive; }
    const TRect& GetMovieArea() const { return m_area; }

    // The lowest player version for a movie (with or without variables),
    // raised to the setting "flashmajorversion" when that is larger.
    static int RequiredVersion(bool withVariables);
    // The variables text: for each of the table's movie labels in its order,
    // the label without its "FLASH_" prefix, "=" and the URL-encoded text,
    // joined with "&".
    static str BuildVariables(const TStringTable& table);
    // The movie's file: "assets/" + movie when the file layer finds it, else
    // the movie as a disk path from the current folder; a disk file made
    // absolute, a pack member or memory block as its engine location. False
    // (path unchanged) when neither exists, or when the name is absolute,
    // names a prefix or drive or has a ".." segment.
    static bool ResolveMoviePath(const str& movie, str* path);

private:
    // Writes "FlashVars" (with variables), "Loop" and "Movie".
    bool SetUpMovie(bool loop, bool withVariables);
    // Destroys both windows.
    void DestroyWindows();

    str m_movie;
    std::unique_ptr<TMovieBackend> m_backend;
    bool m_movieWindow = false;
    bool m_blockerWindow = false;
    bool m_savedCursorShown = true;
    bool m_interactive = false;
    bool m_started = false;
    TRect m_area;
};

}  // namespace TR50
