/*
 * Adapts the game's movie interface to the engine's TFlashHost, one owned by each TFlashMovieHost,
 * and registers a maker for such hosts.
 */
#include "game/framework/flashmoviehost.h"

#include "core/window/flashhost.h"

namespace TR50 {

TFlashMovieHost::TFlashMovieHost(const str& movie) : m_host(std::make_unique<TFlashHost>(movie)) {}

// Defined here because unique_ptr needs the complete TFlashHost to delete it.
TFlashMovieHost::~TFlashMovieHost() = default;

bool TFlashMovieHost::StartMovie(int loop, int withVariables, int interactive)
{
    return m_host->StartMovie(loop != 0, withVariables != 0, interactive != 0);
}

bool TFlashMovieHost::IsPlaying() { return m_host->IsPlaying(); }

void InstallFlashMovieHost()
{
    SetMovieHostMaker([](const str& movie) { return std::make_unique<TFlashMovieHost>(movie); });
}

}  // namespace TR50
