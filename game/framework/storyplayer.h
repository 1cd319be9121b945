// The story-movie player: one process-wide object that plays the game's
// story movies one after another through a movie host (moviehost.h).
// Scripts queue a movie with "GlobalFlash"; the update callback steps the
// player every frame, paused or not. Besides the movie playing, the queue
// holds two names: the next one and the one after it, which a further
// queued name replaces. A movie starts only while the left mouse button is
// up. Queued movies play back to back inside one movie window (the game
// window opens it, which pauses the game but not its sounds), which closes
// after the last. Main thread only.
#pragma once

#include <memory>

#include "core/base/str.h"
#include "game/framework/moviehost.h"

namespace TR50 {

class TStoryPlayer {
public:
    static TStoryPlayer& Get();
    // Deletes a playing movie's host (which stops the movie).
    ~TStoryPlayer();

    // The next slot takes the name when it is empty, else the after-next
    // slot does (replacing the name there).
    void Queue(const str& movie);
    // A movie's host exists.
    bool IsPlaying() const { return m_host != nullptr; }
    // A movie plays or waits in the queue.
    bool IsActive() const { return m_host || m_next.IsNotEmpty() || m_afterNext.IsNotEmpty(); }
    // Ends the playing movie (nothing without one): its host goes, the movie
    // window closes when nothing is queued, and the exit from the story
    // screen is reported.
    void Stop();
    // Ends a movie that stopped playing, then starts the next queued one
    // unless a movie plays or the left button is held.
    void Update();
    // Drops the movie and the queue without closing anything (a new run in
    // the same process).
    void Reset();

    const str& GetPlayingName() const { return m_playing; }
    const str& GetNextName() const { return m_next; }
    const str& GetAfterNextName() const { return m_afterNext; }
    bool IsWindowShown() const { return m_windowShown; }

private:
    TStoryPlayer() = default;

    std::unique_ptr<TMovieHost> m_host;
    str m_next;
    str m_playing;
    str m_afterNext;
    bool m_windowShown = false;
};

// Lua "GlobalFlash": queues the movie.
void GlobalFlash(str movie);

}  // namespace TR50
