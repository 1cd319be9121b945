// One tScene::Draw at 1024 x 768 on SDL's offscreen driver (Mesa llvmpipe
// when headless): a room whose 2048 x 1536 background is cut into 512 x 512
// tiles, with 30 actors showing a 64 x 128 half-transparent image, the
// camera at the room's origin. One iteration is one frame: the renderer's
// draw begun, the screen cleared, the scene drawn, the draw cache flushed,
// the draw ended and glFinish, so the GL work of the frame is done.
// Against a bare GL loop in the same process and context drawing the same
// textured, blended quads: the tiles that meet the screen (one texture
// each) and the 30 actor quads (one texture, one draw call).
// The program's ratio line gives the engine's time over the reference's
// (on a busy machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true).
#include "quadbench.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/render/renderer.h"
#include "core/render/surfacetexture.h"
#include "core/render/texturedata.h"
#include "game/framework/sceneimagering.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"

namespace {

using namespace TR50;
using TR50Bench::GlContext;
using TR50Bench::RefVertex;

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kRoomWidth = 2048, kRoomHeight = 1536;
constexpr int kTile = 512;
constexpr int kActors = 30;
constexpr int kActorWidth = 64, kActorHeight = 128;


GlContext& Shared()
{
    static GlContext context(kWidth, kHeight);
    return context;
}

// The pixels of the room at (x, y): opaque; of the actor image: half
// transparent.
uint32_t RoomPixel(int x, int y) { return 0xFF000000u | uint32_t((x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x ^ y) & 0xFF)); }
uint32_t ActorPixel(int x, int y) { return 0x80000000u | uint32_t((x * 4) << 16 | (y * 2) << 8 | 0x40); }

// Where actor i stands (its image's top left corner, in room pixels): a
// grid over the screen's part of the room.
TVec2 ActorPlace(int i) { return TVec2(float(40 + (i % 10) * 96), float(60 + (i / 10) * 220)); }

const char* const kShared = "";

std::string RoomScript()
{
    std::string text = "local list = {}\n";
    for (int i = 0; i < kActors; ++i) {
        const TVec2 p = ActorPlace(i);
        text += "list[" + std::to_string(i + 1) + "] = { name = 'actor" + std::to_string(i) +
                "', image = 'actor.png', position = { x = " + std::to_string(int(p.x)) +
                ", y = " + std::to_string(int(p.y)) + " } }\n";
    }
    text += "scene_spec = { bg_image = 'room.png', actorlist = list }\n";
    return text;
}

// The image kind of the benchmark: device textures filled with the
// patterns, by file name.
TAssetPtr MakeImage(const str& name)
{
    const std::string path = name.c_str();
    const bool room = path.size() >= 8 && path.compare(path.size() - 8, 8, "room.png") == 0;
    const int w = room ? kRoomWidth : kActorWidth, h = room ? kRoomHeight : kActorHeight;
    TTexturePtr t = TTexture::Create(w, h, true, 4);
    uint32_t* pixels = nullptr;
    int pitch = 0;
    if (t && t->Lock(pixels, pitch, kLockWriteOnly)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[y * pitch + x] = room ? RoomPixel(x, y) : ActorPixel(x, y);
        t->Unlock();
    }
    return t;
}

void BM_SceneDraw_Engine(benchmark::State& state)
{
    GlContext& c = Shared();
    if (!c.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    TRenderer* renderer = TRenderer::Instance();
    renderer->Impl().SetScreenSize(kWidth, kHeight);
    renderer->SetOption("width", "1024");
    renderer->SetOption("height", "768");
    renderer->SetOption("initcache", "");
    TTexture::SetFactory({});
    auto assets = std::make_unique<TAssetManager>();
    RegisterSurfaceTextureKinds();
    TAssetManager::RegisterKind("png", &MakeImage);
    ClearSceneImageRing();
    const std::string script = RoomScript();
    RegisterMemoryFile("quest/shared.lua", kShared, 0);
    RegisterMemoryFile("quest/benchroom.lua", script.c_str(), script.size());
    for (const char* image : {"quest/room.png", "quest/actor.png", "room.png", "actor.png"})
        RegisterMemoryFile(image, "-", 1);

    auto* scene = new tScene();
    GetMainSceneSlot() = scene;
    if (!scene->LoadSceneSpec("quest/benchroom.lua") || scene->GetActors().size() != size_t(kActors)) {
        state.SkipWithError("the room did not load");
    } else {
        // A move and back: the tiles off the screen are culled.
        scene->SetCameraPosition(TVec2(1, 1));
        scene->SetCameraPosition(TVec2(0, 0));
        auto frame = [&] {
            renderer->BeginDraw();
            renderer->Impl().ClearTarget(0xFF000000u);
            {
                T2dScope scope;
                if (scope.Began()) scene->Draw();
            }
            renderer->Cache().Flush();
            renderer->EndDraw();
            glFinish();
        };
        frame();  // the first frame uploads the textures
        for (auto _ : state) frame();
        int shown = 0;
        for (const tBackgroundLayer& layer : scene->GetBackgroundLayers())
            for (const TSpritePtr& tile : layer.tiles) shown += tile->IsVisible() ? 1 : 0;
        state.counters["tiles"] = double(shown);
        int pictured = 0;
        for (const auto& actor : scene->GetActors())
            pictured += actor && actor->GetImageSprite() && actor->GetImageSprite()->GetTexture() ? 1 : 0;
        state.counters["actors"] = double(pictured);
    }
    delete scene;
    GetMainSceneSlot() = nullptr;
    ResetSharedQuestStrings();
    ClearSceneImageRing();
    for (const char* name : {"quest/shared.lua", "quest/benchroom.lua", "quest/room.png", "quest/actor.png",
                             "room.png", "actor.png"})
        RegisterMemoryFile(name, nullptr, 0);
    for (const char* extension : {"png", "jpg", "jp2", "pvr"}) TAssetManager::RegisterKind(extension, nullptr);
    assets.reset();
    TTexture::SetFactory({});
    TRenderer::Destroy();
    SetCurrentGpuDevice(c.device.get());
}
BENCHMARK(BM_SceneDraw_Engine)->UseRealTime()->Unit(benchmark::kMillisecond);

// An RGBA texture of the current context holding w x h pixels of the
// pattern, from (x0, y0).
GLuint MakeGlTexture(int w, int h, int x0, int y0, uint32_t (*pixel)(int, int))
{
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[size_t(y) * size_t(w) + size_t(x)] = pixel(x0 + x, y0 + y);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // BGRA texels in an unsized format, as the device keeps them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return name;
}

// Appends the two triangles of a quad at (x, y) of size w x h.
void AddQuad(std::vector<RefVertex>& out, float x, float y, float w, float h)
{
    const uint32_t white = 0xFFFFFFFFu;
    const RefVertex a{x, y, white, 0, 0}, b{x + w, y, white, 1, 0}, c{x + w, y + h, white, 1, 1},
        d{x, y + h, white, 0, 1};
    for (const RefVertex& v : {a, b, c, a, c, d}) out.push_back(v);
}

void BM_SceneDraw_Reference(benchmark::State& state)
{
    GlContext& c = Shared();
    if (!c.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    // The tiles that meet the screen with the camera at the origin.
    struct Tile {
        GLuint name;
        int x, y, w, h;
    };
    std::vector<Tile> tiles;
    for (int x = 0; x < kRoomWidth; x += kTile)
        for (int y = 0; y < kRoomHeight; y += kTile) {
            if (x >= kWidth || y >= kHeight) continue;
            const int w = std::min(kTile, kRoomWidth - x), h = std::min(kTile, kRoomHeight - y);
            tiles.push_back(Tile{MakeGlTexture(w, h, x, y, &RoomPixel), x, y, w, h});
        }
    const GLuint actor = MakeGlTexture(kActorWidth, kActorHeight, 0, 0, &ActorPixel);
    GLuint program = TR50Bench::RefProgram();
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    std::vector<RefVertex> vertices;
    vertices.reserve((tiles.size() + kActors) * 6);
    for (const Tile& t : tiles) AddQuad(vertices, float(t.x), float(t.y), float(t.w), float(t.h));
    for (int i = 0; i < kActors; ++i) {
        const TVec2 p = ActorPlace(i);
        AddQuad(vertices, p.x, p.y, kActorWidth, kActorHeight);
    }
    for (auto _ : state) {
        TR50Bench::RefBeginFrame(program, kWidth, kHeight);
        TR50Bench::RefUpload(vao, vbo, vertices.data(), vertices.size());
        GLint first = 0;
        for (const Tile& t : tiles) {
            glBindTexture(GL_TEXTURE_2D, t.name);
            glDrawArrays(GL_TRIANGLES, first, 6);
            first += 6;
        }
        glBindTexture(GL_TEXTURE_2D, actor);
        glDrawArrays(GL_TRIANGLES, first, kActors * 6);
        glFinish();
    }
    state.counters["tiles"] = double(tiles.size());
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    for (const Tile& t : tiles) glDeleteTextures(1, &t.name);
    glDeleteTextures(1, &actor);
}
BENCHMARK(BM_SceneDraw_Reference)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
