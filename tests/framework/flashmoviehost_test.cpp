// The game's movie hosts made over the engine's movie host: the story
// player's arguments reach it as loop, with-variables and interactive, and
// deleting the game's host stops the movie.
#include <gtest/gtest.h>

#include <memory>

#include "core/file/path.h"
#include "core/window/moviebackend.h"
#include "game/framework/flashmoviehost.h"
#include "window/fake_movie_backend.h"

using namespace TR50;

namespace {

TEST(FlashMovieHostTest, StoryArgumentsReachTheEngineHost)
{
    TR50Test::FakePlayer player;
    SetMovieBackendMaker([&player] { return std::make_unique<TR50Test::FakeBackend>(&player); });
    RegisterMemoryFile("assets/story1.swf", "FWS", 3);
    InstallFlashMovieHost();

    std::unique_ptr<TMovieHost> host = CreateMovieHost("story1.swf");
    ASSERT_NE(dynamic_cast<TFlashMovieHost*>(host.get()), nullptr);
    EXPECT_TRUE(host->StartMovie(0, 1, 1));
    EXPECT_EQ(player.properties["Loop"], "false");
    EXPECT_EQ(player.properties.count("FlashVars"), 1u);
    EXPECT_TRUE(player.interactiveWindow);
    EXPECT_FALSE(player.blockerWindow);
    EXPECT_TRUE(host->IsPlaying());
    player.playing = false;
    EXPECT_FALSE(host->IsPlaying());
    host.reset();
    EXPECT_FALSE(player.movieWindow);

    // Without a player the host starts nothing and never plays.
    SetMovieBackendMaker(nullptr);
    host = CreateMovieHost("story1.swf");
    EXPECT_FALSE(host->StartMovie(0, 1, 1));
    EXPECT_FALSE(host->IsPlaying());

    SetMovieHostMaker(nullptr);
    RegisterMemoryFile("assets/story1.swf", nullptr, 0);
}

}  // namespace
