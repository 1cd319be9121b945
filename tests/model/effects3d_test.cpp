// The 3-D effect passes: the message table of each class and the factory's
// choice among them, clones, which lights land in which device slot, the
// inking pass's derived states and its contour draw into the recording
// device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/model/effects3d.h"
#include "core/model/mesh.h"
#include "core/model/modelconvert.h"
#include "core/proto/effect.pb.h"
#include "core/render/renderer.h"
#include "platform/gpudevice.h"
#include "render/render_fixture.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

// Builds an enabled light whose red component doubles as its tag: green and blue stay 0, so a test
// can read back from a device slot which light landed there.
TLight MakeLight(float red)
{
    TLight light;
    light.diffuse = TColor(red, 0, 0, 1);
    light.direction = TVec3(0, 0, 1);
    light.enabled = true;
    return light;
}

// Fresh objects are checked before anything is drawn or loaded. The class table then pins the
// family tree: the inking pass counts as a T3dEffect, while the toon pass shares only TEffect with
// the other two.
TEST(Effects3d, DefaultsAndClassTests) {
    T3dEffect e3d;
    EXPECT_EQ(e3d.GetShadeMode(), 2);
    EXPECT_EQ(e3d.GetCullMode(), 3);
    EXPECT_EQ(e3d.GetAddressU(), 1);
    EXPECT_TRUE(e3d.GetDepthTest() && e3d.GetDepthWrite());
    for (const TLight& l : e3d.lights) EXPECT_FALSE(l.enabled);
    EXPECT_EQ(e3d.material, TMaterial());
    TInkingEffect ink;
    EXPECT_EQ(ink.inkColor, TColor(0, 0, 0, 1));
    EXPECT_EQ(ink.lineWidth, 3.0f);
    TToonShadingEffect toon;
    EXPECT_EQ(toon.GetCullMode(), 3);

    // One row for each class asked about, with the answer expected from the 3-D, the toon and the
    // inking object in turn. The TBasicEffect row is true, false, true, because the toon pass does
    // not descend from it.
    struct Case {
        const char* name;
        TEffectClassId id;
        bool e3d, toon, ink;
    } cases[] = {
        {"T3dEffect", &T3dEffect::ClassId, true, false, true},
        {"TToonShadingEffect", &TToonShadingEffect::ClassId, false, true, false},
        {"TInkingEffect", &TInkingEffect::ClassId, false, false, true},
        {"TBasicEffect", &TBasicEffect::ClassId, true, false, true},
        {"TEffect", &TEffect::ClassId, true, true, true},
        {"T2dEffect", &T2dEffect::ClassId, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e3d.IsKindOf(c.id), c.e3d) << c.name;
        EXPECT_EQ(toon.IsA(c.id), c.toon) << c.name;
        EXPECT_EQ(ink.IsKindOf(c.id), c.ink) << c.name;
    }
}

// Each part saves an effect into a message and lets the factory or Load rebuild it, so writer and
// reader are checked against each other as well as against the fixed field values. Registration
// comes before the first factory call.
TEST(Effects3d, SaveAndLoadTable) {
    RegisterModelEffects();
    struct Case {
        int shadeMode;
        int written;
        int readBack;
    } modes[] = {{1, 2, 1}, {2, 3, 2}, {5, 1, -1}, {-1, 1, -1}};
    // Modes 1 and 2 are written one higher and come back unchanged. Modes 5 and -1 have no value
    // of their own in the message: both are written as 1, which reads back as -1, so 5 does not
    // survive the round trip.
    for (const Case& c : modes) {
        SCOPED_TRACE(testing::Message() << "shade mode " << c.shadeMode);
        T3dEffect e;
        e.SetShadeMode(c.shadeMode);
        e.ambient = TColor(1, 0.5f, 0, 1);
        e.ownAmbient = true;
        e.material.diffuse = TColor(0, 0, 1, 1);
        e.material.power = 7;
        e.SetCullMode(1);
        DoRurodEri::Effect message;
        e.Save(message);
        // Saving fills the basic and abstract parts of the message as well as effect3d.
        EXPECT_TRUE(message.has_basic_effect() && message.has_abstract_effect());
        EXPECT_EQ(message.effect3d().mode(), c.written) << c.shadeMode;
        // The colour is packed as alpha, red, green, blue bytes. Green 0.5 becomes 127.5 and is
        // cut to 127, or 0x7F, which is why the reloaded ambient is compared with 127 / 255 and
        // not with 0.5.
        EXPECT_EQ(message.effect3d().color().argb(), 0xFFFF7F00u);
        TEffectPtr loaded = CreateEffectFromMessage("models/a.p3d", message);
        EXPECT_TRUE(loaded);
        // An ASSERT here would leave the whole test; skipping the row avoids the null pointer and
        // still runs the remaining modes.
        if (!loaded)
            continue;
        EXPECT_STREQ(loaded->GetClassName(), "T3dEffect");
        auto back = EffectCast<T3dEffect>(loaded);
        EXPECT_EQ(back->GetShadeMode(), c.readBack) << c.shadeMode;
        EXPECT_EQ(back->ambient, TColor(1, 127 / 255.0f, 0, 1));
        EXPECT_TRUE(back->ownAmbient);
        EXPECT_EQ(back->material.diffuse, TColor(0, 0, 1, 1));
        EXPECT_EQ(back->material.power, 7.0f);
        EXPECT_EQ(back->GetCullMode(), 1);
    }

    // Without field 4: zero material, no own ambient, shade mode -1.
    T3dEffect bare;
    // Set to something other than the expected result first, so a Load that merely left absent
    // fields alone would fail the checks below.
    bare.ownAmbient = true;
    bare.material.power = 3;
    DoRurodEri::Effect empty;
    // Calling the mutable accessor is enough to make the sub-message present, even though nothing
    // in it is set.
    empty.mutable_abstract_effect();
    bare.Load("models/a.p3d", empty);
    EXPECT_EQ(bare.material, TMaterial());
    EXPECT_FALSE(bare.ownAmbient);
    EXPECT_EQ(bare.GetShadeMode(), -1);

    // A toon pass without textures writes no names and reads none back.
    TToonShadingEffect toon;
    toon.ownAmbient = true;
    toon.ambient = TColor(0, 1, 0, 1);
    toon.material.emissive = TColor(1, 1, 1, 1);
    DoRurodEri::Effect toonMessage;
    toon.Save(toonMessage);
    EXPECT_FALSE(toonMessage.toon_shading_effect().has_texture1());
    EXPECT_FALSE(toonMessage.toon_shading_effect().has_texture2());
    auto toonBack = EffectCast<TToonShadingEffect>(CreateEffectFromMessage("models/a.p3d", toonMessage));
    ASSERT_TRUE(toonBack);
    EXPECT_FALSE(toonBack->texture);
    EXPECT_FALSE(toonBack->shadingTexture);
    EXPECT_TRUE(toonBack->ownAmbient);
    EXPECT_EQ(toonBack->ambient, TColor(0, 1, 0, 1));
    EXPECT_EQ(toonBack->material.emissive, TColor(1, 1, 1, 1));

    // Inking: its 3-D part goes to field 4, ink and width to field 6; a
    // message without the width reads 0.
    TInkingEffect ink;
    ink.inkColor = TColor(1, 0, 0, 1);
    ink.lineWidth = 2.5f;
    ink.SetShadeMode(1);
    DoRurodEri::Effect inkMessage;
    ink.Save(inkMessage);
    EXPECT_TRUE(inkMessage.has_effect3d());
    // The inking message has an effect3d field of its own, which must stay unset; the shade mode
    // checked below travels through the outer one.
    EXPECT_FALSE(inkMessage.inking_effect().has_effect3d());
    auto inkBack = EffectCast<TInkingEffect>(CreateEffectFromMessage("models/a.p3d", inkMessage));
    ASSERT_TRUE(inkBack);
    EXPECT_EQ(inkBack->inkColor, TColor(1, 0, 0, 1));
    EXPECT_EQ(inkBack->lineWidth, 2.5f);
    EXPECT_EQ(inkBack->GetShadeMode(), 1);
    // The width travels in the scalar field. Once it is cleared, loading gives 0 and not the 3
    // that a newly built inking pass starts with.
    inkMessage.mutable_inking_effect()->clear_scalar();
    EXPECT_EQ(EffectCast<TInkingEffect>(CreateEffectFromMessage("", inkMessage))->lineWidth, 0.0f);

    // The factory: inking over toon over 3-D; the next pass is chained.
    DoRurodEri::Effect all;
    // Presence alone steers the factory, so the parts are created empty. The next message is
    // turned into an effect by the same choice and hung on the first one.
    all.mutable_effect3d();
    all.mutable_toon_shading_effect();
    all.mutable_inking_effect();
    all.mutable_next()->mutable_toon_shading_effect();
    TEffectPtr chosen = CreateEffectFromMessage("", all);
    EXPECT_STREQ(chosen->GetClassName(), "TInkingEffect");
    ASSERT_TRUE(chosen->GetNext());
    EXPECT_STREQ(chosen->GetNext()->GetClassName(), "TToonShadingEffect");
    // Toon and 3-D parts are both still present here, so this settles the order between those two.
    all.clear_inking_effect();
    EXPECT_STREQ(CreateEffectFromMessage("", all)->GetClassName(), "TToonShadingEffect");
}

class Effects3dDrawTest : public TR50Test::NullRendererFixture {
protected:
    void SetUp() override { Start(64); }
    // Draws the mesh once under the effect in a 3-D pass; projection is
    // set first when given.
    void DrawUnder(const TEffectPtr& effect, TMesh& mesh, const TMat4* projection = nullptr) {
        // Call counts after DrawUnder therefore cover the latest draw only, even when a test draws
        // several times.
        device->ClearCalls();
        // A failed ASSERT leaves only this helper, not the calling test, whose later checks then
        // run on whatever state is there.
        ASSERT_TRUE(renderer->BeginDraw());
        ASSERT_TRUE(renderer->Begin3d());
        if (projection) renderer->SetProjectionMatrix(*projection);
        renderer->SetEffect(effect);
        mesh.Draw();
        // The cache is emptied before the matrices are read, so they show the state left once the
        // queued geometry has gone out, still inside the 3-D pass.
        renderer->Cache().Flush();
        afterWorld = renderer->GetWorldMatrix();
        afterView = renderer->GetViewMatrix();
        afterProjection = renderer->GetProjectionMatrix();
        renderer->End3d();
        renderer->EndDraw();
    }
    // Red components of the diffuse colours of the enabled applied slots.
    std::vector<float> AppliedSlots() const {
        std::vector<float> reds;
        // A disabled light is reported as -1 instead of being dropped. No expected list contains a
        // negative number, so one that reached a slot makes the comparison fail.
        for (const TLight& l : renderer->Impl().GetAppliedBlock().lights)
            reds.push_back(l.enabled ? l.diffuse.r : -1.0f);
        return reds;
    }

    // The renderer's matrices as the last DrawUnder found them after its flush; they mean nothing
    // before the first call.
    TMat4 afterWorld, afterView, afterProjection;
};

// One triangle in front of the eye at z = 0.5; normals towards the eye
// unless turned away.
std::shared_ptr<TMeshImpl> FacingTriangle(bool turnTwoAway)
{
    // The z of the normal at the second and third corners; the first always has -1, towards the
    // eye. With 1 here the sign changes along edges 0-1 and 2-0 but not along 1-2, which gives two
    // crossings.
    float back = turnTwoAway ? 1.0f : -1.0f;
    std::vector<TMeshVertex> v = {{-0.5f, -0.5f, 0.5f, 0, 0, -1, 0, 0},
                                  {0.5f, -0.5f, 0.5f, 0, 0, back, 1, 0},
                                  {0, 0.5f, 0.5f, 0, 0, back, 0, 1}};
    return std::make_shared<TMeshImpl>("tri", v, std::vector<uint16_t>{0, 1, 2}, kPrimTriangleList);
}

// Enabled own lights go first, then enabled scene lights in list order, until the slots run out:
// four for the 3-D pass, three for toon. In the third row, own 0.1 and 0.3 take two slots, scene
// 0.5 is disabled, 0.6 and 0.7 fill the rest and 0.8 is left out.
TEST_F(Effects3dDrawTest, LightSlotsTakeOwnLightsThenSceneLights) {
    struct Case {
        const char* name;
        bool toon;
        std::vector<float> own;    // red of each own light; negative: disabled
        std::vector<float> scene;  // the same for the scene lights
        std::vector<float> slots;  // what the device slots hold afterwards
    } cases[] = {
        {"no lights", false, {-0.1f, -0.2f}, {-0.3f}, {}},
        {"four own take every slot", false, {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"two own, then enabled scene lights", false, {0.1f, -0.2f, 0.3f}, {-0.5f, 0.6f, 0.7f, 0.8f},
         {0.1f, 0.3f, 0.6f, 0.7f}},
        {"scene lights only", false, {}, {0.5f}, {0.5f}},
        {"toon with three own", true, {0.1f, 0.2f, 0.3f}, {0.5f}, {0.1f, 0.2f, 0.3f}},
        {"toon stops at three", true, {0.1f}, {0.5f, 0.6f, 0.7f}, {0.1f, 0.5f, 0.6f}},
    };
    auto mesh = FacingTriangle(false);
    for (const Case& c : cases) {
        // Scene lights are appended to the renderer's list, so each row starts afresh; otherwise
        // it would inherit the lights of the rows before it.
        Stop();
        Start(64);
        for (float red : c.scene) {
            TLight l = MakeLight(std::fabs(red));
            l.enabled = red > 0;
            renderer->GetSceneLights().push_back(l);
        }
        TEffectPtr effect;
        // Points into the light array inside the effect object. The effect pointer keeps that
        // object alive after the branch's local variable is gone, so own stays valid through the
        // draw.
        TLight* own;
        if (c.toon) {
            auto toon = TToonShadingEffect::Create();
            own = toon->lights;
            effect = toon;
        } else {
            auto e3d = T3dEffect::Create();
            own = e3d->lights;
            effect = e3d;
        }
        for (size_t i = 0; i < c.own.size(); ++i) {
            // The sign in the table only says whether the light is enabled; the colour takes the
            // magnitude.
            own[i] = MakeLight(std::fabs(c.own[i]));
            own[i].enabled = c.own[i] > 0;
        }
        DrawUnder(effect, *mesh);
        EXPECT_EQ(device->CountCalls("DrawIndexedPrimitiveUP"), 1) << c.name;
        EXPECT_EQ(AppliedSlots(), c.slots) << c.name;
        EXPECT_EQ(renderer->Impl().GetAppliedBlock().shadeMode, c.toon ? 3 : 2) << c.name;
    }
}

// The first draw leaves ownAmbient off, so the effect's ambient must be ignored although it is
// set; the second draw changes nothing but that flag.
TEST_F(Effects3dDrawTest, AmbientIsOwnOrTheRenderers) {
    auto mesh = FacingTriangle(false);
    auto e3d = T3dEffect::Create();
    e3d->ambient = TColor(0.25f, 0.5f, 0.75f, 1);
    e3d->material.diffuse = TColor(1, 0, 0, 1);
    DrawUnder(e3d, *mesh);
    EXPECT_EQ(renderer->Impl().GetAppliedBlock().ambient, renderer->GetAmbientColor());
    EXPECT_EQ(renderer->Impl().GetAppliedBlock().material, e3d->material);
    e3d->ownAmbient = true;
    DrawUnder(e3d, *mesh);
    EXPECT_EQ(renderer->Impl().GetAppliedBlock().ambient, TColor(0.25f, 0.5f, 0.75f, 1));
}

// ApplyStates is called directly, with no draw, so the results are read from the wanted block and
// not from the applied one.
TEST_F(Effects3dDrawTest, InkingStatesComeFromTheInkAndDirtyOnlyOnChange) {
    auto ink = TInkingEffect::Create();
    ink->inkColor = TColor(0, 0, 1, 1);
    // Clears whatever the flag held after creation, so the true expected below can only come from
    // ApplyStates.
    ink->ConsumeDirty();
    // False is not a failure here: the material, ambient and modes checked below are set all the
    // same.
    EXPECT_FALSE(ink->ApplyStates(renderer->Impl()));
    EXPECT_TRUE(ink->ConsumeDirty());
    EXPECT_EQ(ink->material.diffuse, TColor(0, 0, 1, 1));
    EXPECT_EQ(ink->material.emissive, TColor(0, 0, 1, 1));
    EXPECT_EQ(ink->material.power, 0.0f);
    EXPECT_TRUE(ink->ownAmbient);
    EXPECT_EQ(renderer->Impl().GetWantedBlock().ambient, TColor(0, 0, 1, 1));
    EXPECT_EQ(renderer->Impl().GetWantedBlock().shadeMode, 1);
    EXPECT_EQ(renderer->Impl().GetWantedBlock().cullMode, 1);
    // Nothing changed: not dirty again.
    EXPECT_FALSE(ink->ApplyStates(renderer->Impl()));
    EXPECT_FALSE(ink->ConsumeDirty());
    // Only the field is written; the next ApplyStates finds that the derived material no longer
    // matches the ink and marks the effect dirty.
    ink->inkColor = TColor(1, 1, 1, 1);
    ink->ApplyStates(renderer->Impl());
    EXPECT_TRUE(ink->ConsumeDirty());
}

TEST_F(Effects3dDrawTest, InkingDrawsOnlyTheContourAndRestoresMatrices) {
    // The box spans -1 to 1 across the 64-pixel viewport, so the triangle's corners at x = -0.5
    // and 0.5 fall at pixels 16 and 48, well inside the limits checked below.
    TMat4 projection = TMat4::MakeOrthoOffCenter(-1, 1, -1, 1, 0, 2);
    auto ink = TInkingEffect::Create();
    ink->inkColor = TColor(1, 0, 0, 1);
    // Two corners turned away: two crossings, one band of six vertices.
    auto crossing = FacingTriangle(true);
    DrawUnder(ink, *crossing, &projection);
    EXPECT_EQ(device->CountCalls("DrawIndexedPrimitiveUP"), 0);
    ASSERT_EQ(device->CountCalls("DrawPrimitiveUP"), 1);
    // The count asserted above guarantees that the loop finds a call, so draw is not null when it
    // is read.
    const TGpuCall* draw = nullptr;
    for (const TGpuCall& call : device->Calls())
        if (call.name == "DrawPrimitiveUP") draw = &call;
    EXPECT_EQ(draw->args[0], uint64_t(kPrimTriangleList));
    EXPECT_EQ(draw->args[1], 2u);
    EXPECT_EQ(draw->args[2], 24u);
    const auto& bytes = device->LastDrawVertices();
    ASSERT_EQ(bytes.size(), 6u * sizeof(TVertexColorTex));
    for (int i = 0; i < 6; ++i) {
        TVertexColorTex v;
        // The recorder keeps raw bytes, so each vertex is copied out instead of being read through
        // a cast pointer.
        std::memcpy(&v, bytes.data() + i * sizeof v, sizeof v);
        EXPECT_EQ(v.color, 0xFFFF0000u) << i;
        // In pixels inside the 64 by 64 viewport (the band's width aside).
        EXPECT_GT(v.x, 0.0f);
        EXPECT_LT(v.x, 64.0f);
        EXPECT_GT(v.y, 0.0f);
        EXPECT_LT(v.y, 64.0f);
    }
    // Compared byte for byte, with no tolerance: matrices that were merely recomputed to nearly
    // the same values would fail.
    EXPECT_EQ(std::memcmp(&afterWorld, &kMat4Identity, sizeof(TMat4)), 0);
    EXPECT_EQ(std::memcmp(&afterView, &kMat4Identity, sizeof(TMat4)), 0);
    EXPECT_EQ(std::memcmp(&afterProjection, &projection, sizeof(TMat4)), 0);

    // Every corner facing the eye: no crossing, nothing drawn at all.
    auto facing = FacingTriangle(false);
    DrawUnder(ink, *facing, &projection);
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP") + device->CountCalls("DrawIndexedPrimitiveUP"), 0);
}

// These vertices hold a position, a colour and texture coordinates but no normal, so no contour
// can be found. The same effect draws twice, yet the log must gain a single line.
TEST_F(Effects3dDrawTest, InkingSkipsColourVerticesWithOneLine) {
    std::vector<TColorVertex> v = {{0, 0, 0.5f, 0xFFFFFFFFu, 0, 0}, {1, 0, 0.5f, 0xFFFFFFFFu, 0, 0},
                                   {0, 1, 0.5f, 0xFFFFFFFFu, 0, 0}};
    TMeshImpl mesh("c", v, {0, 1, 2}, kPrimTriangleList);
    auto ink = TInkingEffect::Create();
    TR50Test::LogCapture log;
    DrawUnder(ink, mesh);
    DrawUnder(ink, mesh);
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP") + device->CountCalls("DrawIndexedPrimitiveUP"), 0);
    EXPECT_EQ(log.LineCount(), 1) << log.Text();
    EXPECT_TRUE(log.Contains("TInkingEffect : Vertices of type 1 carry no normals; no ink is drawn"));
}

// The clone is a new object with its own copy of the lights, but it points to the same textures
// and the same next pass, so a change made to that pass shows through both.
TEST_F(Effects3dDrawTest, ClonesShareTexturesAndTheNextPass) {
    auto texture = std::make_shared<TR50Test::TestTexture>(*device, 4, 4, false);
    auto ramp = std::make_shared<TR50Test::TestTexture>(*device, 4, 1, false);
    auto toon = TToonShadingEffect::Create();
    toon->texture = texture;
    toon->shadingTexture = ramp;
    toon->lights[1] = MakeLight(0.5f);
    auto next = TInkingEffect::Create();
    toon->SetNext(next);
    auto copy = EffectCast<TToonShadingEffect>(toon->Clone());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, toon);
    EXPECT_EQ(copy->texture, texture);
    EXPECT_EQ(copy->shadingTexture, ramp);
    EXPECT_EQ(copy->GetNext(), next);
    EXPECT_EQ(copy->lights[1], toon->lights[1]);
    EXPECT_EQ(copy->GetTexture(), texture);

    // Saved with textures, the names are written.
    DoRurodEri::Effect message;
    toon->Save(message);
    EXPECT_EQ(message.toon_shading_effect().texture1(), "test");
    EXPECT_EQ(message.toon_shading_effect().texture2(), "test");
    EXPECT_TRUE(message.has_next());

    auto inkCopy = EffectCast<TInkingEffect>(next->Clone());
    ASSERT_TRUE(inkCopy);
    EXPECT_EQ(inkCopy->lineWidth, 3.0f);

    // The toon pass binds the ramp as the second texture.
    auto mesh = FacingTriangle(false);
    DrawUnder(toon, *mesh);
    EXPECT_EQ(renderer->Impl().GetAppliedBlock().shadeMode, 3);
}

}  // namespace
}  // namespace TR50

namespace TR50 {
namespace {

using Effects3dGlTest = TR50Test::RendererGlFixture;

// Renders real pixels and reads one back. The sideways direction has x = sin 60 and z = -cos 60;
// against the normal (0, 0, -1) that gives 0.5, and 0.5 * 255 is about 128. From behind the
// product is -1, which must come out as black, not as a negative or mirrored value.
TEST_F(Effects3dGlTest, LightingFollowsTheAngleToTheLight) {
    // A white quad facing -z; light 0 comes in 60 degrees off its normal,
    // so the diffuse term is cos 60 = 0.5 (no ambient light).
    struct Case {
        const char* name;
        TVec3 toLight;
        int want;
    } cases[] = {
        {"head-on", TVec3(0, 0, -1), 255},
        {"60 degrees", TVec3(0.8660254f, 0, -0.5f), 128},
        {"from behind", TVec3(0, 0, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = OpenTarget(4, 4, 0xFF000000u);
        impl->Begin3d();
        // The corners at -1 and 1 reach the edges of the target only if all three matrices leave
        // them unchanged.
        impl->SetWorldMatrix(TMat4());
        impl->SetViewMatrix(TMat4());
        impl->SetProjectionMatrix(TMat4());
        auto effect = T3dEffect::Create();
        effect->material.diffuse = TColor(1, 1, 1, 1);
        effect->lights[0].enabled = true;
        effect->lights[0].diffuse = TColor(1, 1, 1, 1);
        // The table gives the way towards the light, while the effect stores the way the light
        // travels, hence the sign.
        effect->lights[0].direction = -c.toLight;
        effect->SetCullMode(1);
        effect->SetDepthTest(false);
        effect->SetDepthWrite(false);
        effect->SetBlendMode(1);
        // Comes after the last change to the effect, since the draw below uses the states handed
        // over here. Unlike the inking pass, the 3-D pass answers true.
        EXPECT_TRUE(effect->ApplyStates(*impl));
        TVertexNormalTex q[4] = {{-1, -1, 0.5f, 0, 0, -1, 0, 0},
                                 {1, -1, 0.5f, 0, 0, -1, 1, 0},
                                 {1, 1, 0.5f, 0, 0, -1, 1, 1},
                                 {-1, 1, 0.5f, 0, 0, -1, 0, 1}};
        impl->DrawPrimitive(kPrimTriangleFan, TVertexSet(q, 4));
        // The target is closed before its texture is read back.
        impl->EndRenderTarget();
        // Pixel 5 of a 4 by 4 image is row 1, column 1, an inner pixel away from the quad's edges.
        uint32_t got = ReadTexture(target)[5];
        // The shifts pick the three colour bytes and leave out alpha; a white light on a white
        // material must give the same value in each.
        for (int shift : {0, 8, 16}) EXPECT_NEAR(int(got >> shift & 0xFF), c.want, 3) << c.name << std::hex << " 0x" << got;
    }
}

}  // namespace
}  // namespace TR50
