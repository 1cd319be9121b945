// The story movies' host over the engine's movie host: the game's movie
// window and story player reach TFlashHost (core/window/flashhost.h) through
// the game's movie-host interface, so there is one host for every movie.
#pragma once

#include <memory>

#include "core/base/str.h"
#include "game/framework/moviehost.h"

namespace TR50 {

class TFlashHost;

class TFlashMovieHost : public TMovieHost {
public:
    explicit TFlashMovieHost(const str& movie);
    // Stops the movie.
    ~TFlashMovieHost() override;

    // The game's three arguments are the engine host's loop, with-variables
    // and interactive flags, in that order (the story player passes 0, 1, 1:
    // played once, with the player's volumes, taking the input).
    bool StartMovie(int loop, int withVariables, int interactive) override;
    bool IsPlaying() override;

    TFlashHost& GetHost() { return *m_host; }

private:
    std::unique_ptr<TFlashHost> m_host;
};

// Makes TFlashMovieHost the host CreateMovieHost makes.
void InstallFlashMovieHost();

}  // namespace TR50
