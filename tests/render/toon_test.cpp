// The renderer's toon mode: which programs, constants and stage textures it
// hands the device for a toon draw and how the next other draw leaves it
// (recording device), and what the toon programs draw on the GL device:
// the ramp's texel by the light's angle, tinted by the material.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/render/rendererimpl.h"
#include "render/render_fixture.h"

namespace TR50 {
namespace {

using TR50Test::RendererGlFixture;
using TR50Test::RendererNullFixture;
using TR50Test::TestTexture;

// The quad over the whole clip space at depth 0.5 with one normal.
void MakeToonQuad(TVertexNormalTex q[4], const TVec3& n)
{
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i)
        q[i] = TVertexNormalTex{corners[i][0], corners[i][1], 0.5f, n.x, n.y, n.z, (corners[i][0] + 1) / 2,
                                (1 - corners[i][1]) / 2};
}

// Wanted states of a toon draw: light 0 shining along +z.
void WantToon(TRendererImpl& impl, const TColor& material, const TTexturePtr& ramp, const TTexturePtr& surface)
{
    TRenderStateBlock& w = impl.GetWantedBlock();
    w.shadeMode = 3;
    w.colorWrite = w.alphaWrite = 1;
    w.blendMode = 1;
    w.alphaRef = 0;
    w.depthTest = w.depthWrite = 0;
    w.cullMode = 1;
    w.filter = 1;
    w.texture = surface;
    w.secondTexture = ramp;
    w.material = TMaterial();
    w.material.diffuse = material;
    TLight& light = impl.GetLight(0);
    light = TLight();
    light.direction = TVec3(0, 0, 1);
    light.diffuse = TColor(1, 1, 1, 1);
}

std::vector<uint64_t> ArgsOf(const TGpuDevice& device, const std::string& name, uint64_t first)
{
    for (auto it = device.Calls().rbegin(); it != device.Calls().rend(); ++it)
        if (it->name == name && !it->args.empty() && it->args[0] == first) return it->args;
    return {};
}

using ToonRecordingTest = RendererNullFixture;

TEST_F(ToonRecordingTest, ToonDrawBindsProgramsConstantsAndStagesAndTheNextDrawLeaves) {
    impl->OnDeviceEvent(1);
    impl->OnDeviceEvent(0);  // the cube map is made at a reset
    ASSERT_TRUE(impl->GetNormalCubeMap());
    auto ramp = std::make_shared<TestTexture>(*device, 4, 1, false, 0xFF808080u);
    ASSERT_TRUE(impl->BeginDraw());
    impl->Begin3d();
    TMat4 world;
    world.Set(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1);  // a translation
    impl->SetWorldMatrix(world);
    impl->SetViewMatrix(TMat4());
    impl->SetProjectionMatrix(TMat4());
    WantToon(*impl, TColor(1, 0, 0, 1), ramp, nullptr);
    impl->GetLight(0).diffuse = TColor(0.5f, 0.25f, 1, 1);
    device->ClearCalls();
    TVertexNormalTex q[4];
    MakeToonQuad(q, TVec3(0, 0, -1));
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));

    EXPECT_EQ(device->GetVertexShader(), kGpuProgramToon);
    EXPECT_EQ(device->GetPixelShader(), kGpuProgramToon);
    // c0-c3: world x view x projection transposed, so the translation is
    // the fourth column; c4-c6: the inverse world rows; c7 and c8: the
    // vector towards the light.
    EXPECT_EQ(device->GetVertexShaderConstant(0)[3], 5.0f);
    EXPECT_EQ(device->GetVertexShaderConstant(2)[3], 7.0f);
    EXPECT_EQ(device->GetVertexShaderConstant(3)[3], 1.0f);
    EXPECT_EQ(device->GetVertexShaderConstant(4)[0], 1.0f);
    for (int reg : {7, 8}) {
        const float* l = device->GetVertexShaderConstant(uint32_t(reg));
        EXPECT_EQ(l[2], -1.0f) << reg;
        EXPECT_EQ(l[3], 1.0f) << reg;
    }
    EXPECT_EQ(device->GetPixelShaderConstant(2)[0], 1.0f);   // material diffuse red
    EXPECT_EQ(device->GetPixelShaderConstant(2)[1], 0.0f);
    EXPECT_EQ(device->GetPixelShaderConstant(3)[1], 0.25f);  // light diffuse green
    // Stage 0 the cube map, 2 the ramp, 3 no texture (white on the device).
    EXPECT_EQ(ArgsOf(*device, "SetTexture", 0), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(ArgsOf(*device, "SetTexture", 2), (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(ArgsOf(*device, "SetTexture", 3), (std::vector<uint64_t>{3, 0}));

    // A smooth draw afterwards: fixed function, stages 2 and 3 emptied,
    // stage 0 back to the pass texture (none here).
    impl->GetWantedBlock().shadeMode = 2;
    device->ClearCalls();
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    EXPECT_EQ(device->GetVertexShader(), kGpuProgramNone);
    EXPECT_EQ(device->GetPixelShader(), kGpuProgramNone);
    EXPECT_EQ(ArgsOf(*device, "SetTexture", 0), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(ArgsOf(*device, "SetTexture", 2), (std::vector<uint64_t>{2, 0}));
    EXPECT_EQ(ArgsOf(*device, "SetTexture", 3), (std::vector<uint64_t>{3, 0}));
    // Only one change: a further smooth draw touches no program.
    device->ClearCalls();
    impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
    EXPECT_EQ(device->CountCalls("SetVertexShader"), 0);

    // Colour vertices in toon mode are not toon-shaded.
    impl->GetWantedBlock().shadeMode = 3;
    TVertexColorTex c[3] = {{0, 0, 0.5f, 0xFFFFFFFFu, 0, 0}, {1, 0, 0.5f, 0xFFFFFFFFu, 0, 0},
                            {0, 1, 0.5f, 0xFFFFFFFFu, 0, 0}};
    impl->DrawPrimitive(kPrimTriangleList, TVertexSet(c, 3, false));
    EXPECT_EQ(device->GetVertexShader(), kGpuProgramNone);
    impl->EndDraw();
}

class ToonGlTest : public RendererGlFixture {
protected:
    // A toon quad facing the normal into a 4x4 target over blue: the
    // colour of a pixel inside it.
    uint32_t DrawToonQuad(const TVec3& normal, const TColor& material, const TTexturePtr& ramp,
                          const TTexturePtr& surface) {
        auto target = OpenTarget(4, 4, 0xFF0000FFu);
        impl->Begin3d();
        impl->SetWorldMatrix(TMat4());
        impl->SetViewMatrix(TMat4());
        impl->SetProjectionMatrix(TMat4());
        WantToon(*impl, material, ramp, surface);
        TVertexNormalTex q[4];
        MakeToonQuad(q, normal);
        impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
        impl->EndRenderTarget();
        return ReadTexture(target)[5];
    }
};

// Red, green and blue each within 3 of the wanted colour's.
void ExpectNearRgb(uint32_t got, uint32_t want, const char* what) {
    for (int shift : {0, 8, 16}) {
        int g = int(got >> shift & 0xFF), w = int(want >> shift & 0xFF);
        EXPECT_NEAR(g, w, 3) << what << std::hex << " got 0x" << got;
    }
}

TEST_F(ToonGlTest, RampTexelFollowsTheLightAngleAndTheMaterialTints) {
    impl->OnDeviceEvent(1);
    impl->OnDeviceEvent(0);
    ASSERT_TRUE(impl->GetNormalCubeMap());
    // Four ramp texels, dark to bright; a white surface texture.
    auto ramp = std::make_shared<TestTexture>(*device, 4, 1, false);
    uint32_t* texels = nullptr;
    int pitch = 0;
    ASSERT_TRUE(ramp->Lock(texels, pitch, 0));
    const uint32_t steps[4] = {0xFF000000u, 0xFF404040u, 0xFF808080u, 0xFFFFFFFFu};
    std::memcpy(texels, steps, sizeof steps);
    ramp->Unlock();
    auto surface = std::make_shared<TestTexture>(*device, 2, 2, false, 0xFFFFFFFFu);

    struct Case {
        const char* name;
        TVec3 normal;
        TColor material;
        TTexturePtr surface;
        uint32_t want;
    } cases[] = {
        {"head-on: the brightest texel", TVec3(0, 0, -1), TColor(1, 1, 1, 1), surface, 0xFFFFFFFFu},
        {"grazing: the darkest texel", TVec3(1, 0, 0), TColor(1, 1, 1, 1), surface, 0xFF000000u},
        {"turned away: clamped to the darkest", TVec3(0, 0, 1), TColor(1, 1, 1, 1), surface, 0xFF000000u},
        {"red material tints", TVec3(0, 0, -1), TColor(1, 0, 0, 1), surface, 0xFFFF0000u},
        {"no surface texture samples white", TVec3(0, 0, -1), TColor(1, 1, 1, 1), nullptr, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        uint32_t got = DrawToonQuad(c.normal, c.material, ramp, c.surface);
        ExpectNearRgb(got, c.want, c.name);
        EXPECT_EQ(got >> 24, 0xFFu) << c.name;
    }
}

// The cube map is made at its first use after a reset: a toon draw that is
// the first to need it (nobody asked for it before) shades as one after it,
// and so does the first toon draw after a loss and the next reset.
TEST_F(ToonGlTest, TheFirstToonDrawAfterAResetMakesTheCubeMapItself) {
    auto ramp = std::make_shared<TestTexture>(*device, 4, 1, false, 0xFF00C800u);
    auto surface = std::make_shared<TestTexture>(*device, 2, 2, false, 0xFFFFFFFFu);
    const char* const rounds[] = {"after the first reset", "after a loss and the next reset"};
    for (const char* round : rounds) {
        if (round == rounds[1]) {
            impl->OnDeviceEvent(4);
            EXPECT_FALSE(impl->GetNormalCubeMap()) << round;
        }
        impl->OnDeviceEvent(1);
        impl->OnDeviceEvent(0);
        uint32_t got = DrawToonQuad(TVec3(0, 0, -1), TColor(1, 1, 1, 1), ramp, surface);
        ExpectNearRgb(got, 0xFF00C800u, round);
        EXPECT_TRUE(impl->GetNormalCubeMap()) << round;
    }
}

// Every stage gets its own texture even when the surface texture is new or
// was just rewritten (its upload happens at the draw): a green ramp texel
// times a grey surface, drawn again, and after each lock of the surface.
TEST_F(ToonGlTest, FreshAndRelockedSurfaceTexturesStayOnTheirStage) {
    impl->OnDeviceEvent(1);
    impl->OnDeviceEvent(0);
    ASSERT_TRUE(impl->GetNormalCubeMap());
    auto ramp = std::make_shared<TestTexture>(*device, 4, 1, false, 0xFF00C800u);
    std::shared_ptr<TestTexture> surface;

    struct Step {
        const char* name;
        bool create;        // a new surface texture of this fill
        uint32_t relock;    // else, when not 0, the surface rewritten to this
        uint32_t want;
    } steps[] = {
        {"white, just created", true, 0xFFFFFFFFu, 0xFF00C800u},
        {"white, drawn again", false, 0, 0xFF00C800u},
        {"grey, just created", true, 0xFF808080u, 0xFF006400u},
        {"grey, drawn again", false, 0, 0xFF006400u},
        {"after a lock: dark grey", false, 0xFF404040u, 0xFF003200u},
        {"after a second lock: white", false, 0xFFFFFFFFu, 0xFF00C800u},
        {"drawn again after the lock", false, 0, 0xFF00C800u},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.create) {
            surface = std::make_shared<TestTexture>(*device, 2, 2, false, s.relock);
        } else if (s.relock) {
            uint32_t* texels = nullptr;
            int pitch = 0;
            const bool locked = surface->Lock(texels, pitch, 0);
            EXPECT_TRUE(locked) << s.name;
            if (!locked)
                continue;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) texels[y * pitch + x] = s.relock;
            surface->Unlock();
        }
        uint32_t got = DrawToonQuad(TVec3(0, 0, -1), TColor(1, 1, 1, 1), ramp, surface);
        ExpectNearRgb(got, s.want, s.name);
    }
}

}  // namespace
}  // namespace TR50
