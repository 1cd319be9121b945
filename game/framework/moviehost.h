// The story movies' player as the game sees it: one host per movie, made
// for the movie's name, started once and asked each frame whether it still
// plays; deleting it stops the movie. No movie player exists on this
// platform, so the host made by default starts nothing and never plays: a
// queued movie opens and closes the movie window within an update or two and
// the game never waits on it. A later movie host (or a test) installs its
// own maker.
#pragma once

#include <functional>
#include <memory>

#include "core/base/str.h"

namespace TR50 {

class TMovieHost {
public:
    virtual ~TMovieHost() = default;
    // Starts the movie; false when it cannot be played.
    virtual bool StartMovie(int frame, int loop, int allowInput) = 0;
    virtual bool IsPlaying() = 0;
};

using TMovieHostMaker = std::function<std::unique_ptr<TMovieHost>(const str& movie)>;
// Null puts the platform's host back.
void SetMovieHostMaker(TMovieHostMaker maker);
std::unique_ptr<TMovieHost> CreateMovieHost(const str& movie);

}  // namespace TR50
