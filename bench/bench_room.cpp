// One frame of the sample room "yard" at 1024 x 768 on SDL's offscreen
// driver (Mesa llvmpipe when headless): the whole game run in this process
// on the sample content, a new game started from the main menu, then each
// frame timed while the heroine walks along the path (to the far end of the
// screen, the camera following, and back) and the keeper talks.
// One iteration is one pass of the main loop from the end of a present to
// the end of the next: messages, update, render, the buffer swap and a
// glFinish, so the GL work of the frame is done. The game clock moves 1/60 s
// a frame by hand; the figure is wall time.
// Against a bare GL program in the same process: the room's two background
// layers (yard_back.png, yard_front.png, 1600 x 768) as two blended
// textured quads at the camera offsets the engine's frames had, with the
// same swap and glFinish.
// llvmpipe draws on every core, so on a busy machine both figures follow
// the load: compare them with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true, which alternates the two.
#include "quadbench.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/framework/sceneimagering.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "platform/framework.h"
#include "tests/support/enginefolders.h"
#include "tests/support/samplegame.h"
#include "tests/support/scripteddisplay.h"

namespace {

using namespace TR50;
using TR50Test::ScriptedDisplay;

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kFrames = 1200;
const std::string kSource = TILLORY_SOURCE_DIR;

// The heroine walks back and forth between these two points of the path.
const TVec2 kWalkEnds[2] = {TVec2(1000, 560), TVec2(700, 560)};

// The camera's left edge at each frame of the engine's run, in room pixels.
std::vector<float> g_cameraX;

tGirl* YardActor(const char* name)
{
    tScene* scene = GetMainSceneSlot();
    if (!scene || !(scene->GetSceneName() == "yard")) return nullptr;
    tGirl* actor = scene->FindActor(name);
    return actor && actor->GetExpireState() == 0 ? actor : nullptr;
}

bool Talking(tGirl* actor) { return (actor->GetFlags() & AFLAG_TALKING) != 0; }

// The scripted display that also paces the game: presents never wait for a
// vertical blank, each present ends with glFinish and moves the game clock
// one frame on, and while measuring each present is one iteration. (The
// scripted display's own clock, moved at each pump of events, is not the
// framework's here: a frame that handles several messages pumps more than
// once, and the game time must move exactly one frame per frame.)
class RoomDisplay : public ScriptedDisplay {
public:
    RoomDisplay(benchmark::State& state, std::shared_ptr<TManualClock> frameClock)
        : ScriptedDisplay(CreateSdlDisplay(), 4000 + 4 * kFrames), m_state(state), m_clock(std::move(frameClock))
    {
        stepFrames = 2000;
    }

    bool ApplyDevice(TDeviceSettings& settings) override
    {
        settings.presentationInterval = kPresentIntervalImmediate;
        return ScriptedDisplay::ApplyDevice(settings);
    }

    TPresentResult Present() override
    {
        const TPresentResult result = ScriptedDisplay::Present();
        glFinish();
        m_clock->Advance(1.0 / 60.0);
        if (measuring && !finished) {
            KeepWalkingAndTalking();
            if (!m_state.KeepRunning()) {
                finished = true;
                TFramework::Get().PostQuit(0);
            }
        }
        return result;
    }

    bool measuring = false;
    bool finished = false;
    int walksStarted = 0;
    int linesStarted = 0;

    // The heroine is sent to the other end once she arrives; the keeper
    // starts his line again once it ends (it has no end of its own).
    void KeepWalkingAndTalking()
    {
        tGirl* heroine = YardActor("heroine");
        tGirl* keeper = YardActor("keeper");
        if (!heroine || !keeper) return;
        if (heroine->AtTarget() && m_sinceClick > 2) WalkTo(kWalkEnds[walksStarted % 2]);
        ++m_sinceClick;
        if (!Talking(keeper)) Talk(*keeper);
        g_cameraX.push_back(GetMainSceneSlot()->GetCameraPosition().x);
    }

    void WalkTo(const TVec2& world)
    {
        const TVec2 camera = GetMainSceneSlot()->GetCameraPosition();
        ClickAt(int(world.x - camera.x), int(world.y - camera.y));
        ++walksStarted;
        m_sinceClick = 0;
    }

    void Talk(tGirl& keeper)
    {
        keeper.Say("yard_keeper_reply", -1);
        ++linesStarted;
    }

private:
    benchmark::State& m_state;
    std::shared_ptr<TManualClock> m_clock;
    int m_sinceClick = 0;
};

void BM_RoomFrame_Engine(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // A fresh user folder per run: a new game, no saved one to confirm over.
    char pattern[] = "/tmp/bench_room_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = made;
    TR50Test::EngineFolders folders;
    folders.Enter(root);
    ClearSceneImageRing();
    InstallGameWorld();
    tGamestate::Instance().Reset();
    tGamestate::Instance().SetScene(str(), false);
    g_cameraX.clear();

    auto frameClock = std::make_shared<TManualClock>();
    auto owned = std::make_unique<RoomDisplay>(state, frameClock);
    RoomDisplay& display = *owned;
    // A first start: the player's name first, then the menu.
    display.AnswerNamePrompt("Tilly");
    display.steps.push_back({"menu", [] { return TR50Test::FindInTop("newgame") != nullptr; },
                             [](ScriptedDisplay& d) { d.Click("newgame"); }});
    display.steps.push_back({"yard",
                             [] {
                                 tGirl* heroine = YardActor("heroine");
                                 return heroine && YardActor("keeper") && heroine->GetMode() == MODE_FOLLOWCLICKS &&
                                        heroine->AtTarget() && TR50Test::FindInTop("game");
                             },
                             [&display](ScriptedDisplay&) {
                                 display.WalkTo(kWalkEnds[0]);
                                 display.Talk(*YardActor("keeper"));
                             }});
    display.steps.push_back({"walking and talking",
                             [] {
                                 tGirl* heroine = YardActor("heroine");
                                 tGirl* keeper = YardActor("keeper");
                                 return heroine && keeper && !heroine->AtTarget() && Talking(keeper);
                             },
                             [&display](ScriptedDisplay&) { display.measuring = true; }});

    TFramework::Get().SetClock(frameClock);
    TFramework::Get().SetDisplay(std::move(owned));
    TFramework::Get().SetLostDeviceWait(0);
    TR50Test::RunSampleGame("benchroom", kSource);
    const bool finished = display.finished;
    std::string failure = "the game closed before the room was reached (no GL window?), last step: ";
    failure += display.done.empty() ? "start" : display.done.back();
    if (display.measuring) failure = "the game closed while the frames were measured";
    state.counters["walks"] = display.walksStarted;
    state.counters["lines"] = display.linesStarted;
    // How far the camera went: zero would mean the room never scrolled.
    float cameraRange = 0;
    for (float x : g_cameraX) cameraRange = std::max(cameraRange, x - g_cameraX.front());
    state.counters["camera_px"] = cameraRange;

    TR50Test::EndSampleGame();
    folders.Leave();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (!finished) state.SkipWithError(failure.c_str());
}
BENCHMARK(BM_RoomFrame_Engine)->Iterations(kFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// A PNG of the room as an RGBA texture of the current GL context; 0 when
// the file cannot be read.
GLuint LoadLayer(const std::string& path, int& width)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return 0;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // BGRA texels in an unsized format, as the device keeps them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(image.width), GLsizei(image.height), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    width = int(image.width);
    return name;
}

void BM_RoomFrame_Reference(benchmark::State& state)
{
    TR50Bench::GlContext context(kWidth, kHeight);
    if (!context.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    int backWidth = 0, frontWidth = 0;
    const GLuint layers[2] = {LoadLayer(kSource + "/assets/quest/yard_back.png", backWidth),
                              LoadLayer(kSource + "/assets/quest/yard_front.png", frontWidth)};
    if (!layers[0] || !layers[1]) {
        state.SkipWithError("the yard's layers could not be read");
        return;
    }
    const GLuint program = TR50Bench::RefProgram();
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    using Vertex = TR50Bench::RefVertex;
    // The engine run's camera offsets in turn (none if it did not run).
    if (g_cameraX.empty()) g_cameraX.push_back(0.0f);
    size_t frame = 0;
    for (auto _ : state) {
        TR50Bench::RefBeginFrame(program, kWidth, kHeight);
        const float x0 = -g_cameraX[frame++ % g_cameraX.size()], y1 = float(kHeight);
        std::vector<Vertex> vertices;
        for (int width : {backWidth, frontWidth}) {
            const float x1 = x0 + float(width);
            const Vertex a{x0, 0, 0xFFFFFFFFu, 0, 0}, b{x1, 0, 0xFFFFFFFFu, 1, 0}, c{x1, y1, 0xFFFFFFFFu, 1, 1},
                d{x0, y1, 0xFFFFFFFFu, 0, 1};
            vertices.insert(vertices.end(), {a, b, c, a, c, d});
        }
        TR50Bench::RefUpload(vao, vbo, vertices.data(), vertices.size());
        for (int layer = 0; layer < 2; ++layer) {
            glBindTexture(GL_TEXTURE_2D, layers[layer]);
            glDrawArrays(GL_TRIANGLES, layer * 6, 6);
        }
        if (context.display->Present() != TPresentResult::Ok) {
            state.SkipWithError("present failed");
            break;
        }
        glFinish();
    }
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteTextures(2, layers);
}
BENCHMARK(BM_RoomFrame_Reference)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
