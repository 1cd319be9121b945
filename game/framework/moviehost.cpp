// The movie host maker and the platform's host, which reports that no movie
// player is present (see moviehost.h).
#include "game/framework/moviehost.h"

#include "core/base/log.h"
#include "core/base/strformat.h"

namespace TR50 {

namespace {

class TNoMovieHost : public TMovieHost {
public:
    explicit TNoMovieHost(const str& movie) : m_movie(movie) {}
    bool StartMovie(int, int, int) override
    {
        DebugOut(StrFormat("No movie player is present: the movie %s is not played", m_movie));
        return false;
    }
    bool IsPlaying() override { return false; }

private:
    str m_movie;
};

TMovieHostMaker& Maker()
{
    static TMovieHostMaker maker;
    return maker;
}

}  // namespace

void SetMovieHostMaker(TMovieHostMaker maker) { Maker() = std::move(maker); }

std::unique_ptr<TMovieHost> CreateMovieHost(const str& movie)
{
    if (Maker()) return Maker()(movie);
    return std::make_unique<TNoMovieHost>(movie);
}

}  // namespace TR50
