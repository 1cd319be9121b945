// Effects: the dirty rules, the exact bytes of their messages, chains and
// the lossy round trip, the factory and the texture lookup order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proto/effect.pb.h"
#include "core/render/effect.h"
#include "core/render/texture.h"
#include "render/render_fixture.h"
#include "support/logcapture.h"
#include "support/bytes.h"

namespace TR50 {
namespace {

// Goes through TDrawState::SetBlendMode, which sets the alpha write along with the mode. The tests
// below call the effect's own setter.
TEST(Effect, DrawStateBlendModeSwitchesAlphaWrite) {
    // Modes 1 and 5 keep the target's alpha; every other mode writes it,
    // also after coming back from one of those two.
    const struct {
        int mode;
        bool alphaWrite;
    } sequence[] = {{1, false}, {0, true}, {5, false}, {5, false}, {2, true}, {3, true}, {1, false}, {4, true}};
    // One effect runs through the whole sequence, so each step starts from the alpha write the
    // step before left. That is how a mode that fails to turn it back on would show.
    TEffect e;
    for (const auto& step : sequence) {
        TDrawState::SetBlendMode(e, step.mode);
        EXPECT_EQ(e.GetBlendMode(), step.mode);
        EXPECT_EQ(e.GetAlphaWrite(), step.alphaWrite) << "mode " << step.mode;
    }
    // Drops the flag the sequence raised. The effect now holds mode 4, the last of the sequence,
    // so setting 4 again must not raise it.
    e.ConsumeDirty();
    TDrawState::SetBlendMode(e, 4);
    EXPECT_FALSE(e.IsDirty()) << "setting the mode already held changes nothing";
}

TEST(Effect, SetBlendModeMarksDirtyOnlyForChanges) {
    TEffect e;
    // A new effect already holds mode 0, so this call stores nothing new.
    e.SetBlendMode(0);
    EXPECT_FALSE(e.IsDirty());
    e.SetBlendMode(1);
    EXPECT_EQ(e.GetBlendMode(), 1);
    // The alpha reference is expected to be 0 after mode 1, and after mode 5 below, while a newly
    // made effect has 1 (see LoadingIsLossyWhereTheMessageIs).
    EXPECT_EQ(e.GetAlphaRef(), 0);
    // ConsumeDirty answers the flag and clears it in one step, so the second call must say false.
    EXPECT_TRUE(e.ConsumeDirty());
    EXPECT_FALSE(e.ConsumeDirty());
    e.SetBlendMode(5);
    EXPECT_EQ(e.GetBlendMode(), 5);
    EXPECT_EQ(e.GetAlphaRef(), 0);
    EXPECT_TRUE(e.IsDirty());
    // Setters that store the value already held leave the flag alone.
    e.ConsumeDirty();
    // The rows are measured against the values a new TBasicEffect has: cull mode 1, filter 1,
    // colour and alpha write on, depth test off, no texture. A changed default would turn a row
    // around.
    struct Case {
        const char* name;
        std::function<void(TBasicEffect&)> set;
        bool dirty;
    } cases[] = {
        {"same cull", [](TBasicEffect& b) { b.SetCullMode(1); }, false},
        {"new cull", [](TBasicEffect& b) { b.SetCullMode(2); }, true},
        {"same colour write", [](TBasicEffect& b) { b.SetColorWrite(true); }, false},
        {"alpha write off", [](TBasicEffect& b) { b.SetAlphaWrite(false); }, true},
        {"same filter", [](TBasicEffect& b) { b.SetFilter(1); }, false},
        {"wrap", [](TBasicEffect& b) { b.SetAddressU(1); }, true},
        {"depth test", [](TBasicEffect& b) { b.SetDepthTest(true); }, true},
        {"next pass", [](TBasicEffect& b) { b.SetNext(std::make_shared<TEffect>()); }, true},
        {"texture", [](TBasicEffect& b) { b.SetTexture(nullptr); }, false},
    };
    for (const Case& c : cases) {
        // A fresh effect for each row, so that no row inherits a flag or a value from the one
        // before.
        TBasicEffect b;
        c.set(b);
        EXPECT_EQ(b.IsDirty(), c.dirty) << c.name;
    }
    // A dirty next pass makes the chain dirty.
    TEffect head;
    auto tail = std::make_shared<TEffect>();
    head.SetNext(tail);
    // SetNext marks the head dirty itself, so the flag is consumed first. What follows can then
    // only come from the tail.
    head.ConsumeDirty();
    tail->SetDepthWrite(true);
    // The head answers for the whole chain and clears the whole chain: had the tail kept its flag,
    // the second call would be true again.
    EXPECT_TRUE(head.ConsumeDirty());
    EXPECT_FALSE(head.ConsumeDirty());
}

// The files hold these bytes, so the test compares the serialised form and not just the fields.
// Values equal to zero are written too, which keeps the length of the abstract part at ten bytes.
TEST(Effect, SavedMessagesHaveTheirExactBytes) {
    DoRurodEri::Effect plain;
    TEffect().Save(plain);
    // Read as protobuf: 0A 0A is field 1 with ten bytes, then five pairs of tag and value. Tag 10
    // is the depth test, 20 the blend mode and 28 the cull mode. The last two are not stored as
    // the effect holds them: blend 0 is written as 2 and cull 1 as 2.
    EXPECT_EQ(plain.SerializeAsString(),
              Bytes({0x0A, 0x0A, 0x08, 0x00, 0x10, 0x00, 0x18, 0x01, 0x20, 0x02, 0x28, 0x02}));

    DoRurodEri::Effect twoD;
    T2dEffect().Save(twoD);
    // A T2dEffect writes the same abstract part, then field 2 with six bytes, then field 3 with
    // length 0. The empty field 3 still counts as present, and that alone makes the loader choose
    // the 2-D class.
    EXPECT_EQ(twoD.SerializeAsString(),
              Bytes({0x0A, 0x0A, 0x08, 0x00, 0x10, 0x00, 0x18, 0x01, 0x20, 0x02, 0x28, 0x02,  // abstract
                     0x12, 0x06, 0x08, 0x03, 0x10, 0x02, 0x18, 0x02,                          // basic
                     0x1A, 0x00}));                                                           // 2-D mark

    // Blend 5 has no message value; culling counter-clockwise is 4; the
    // next pass is written last.
    TEffect head;
    // Against the plain effect above, these three setters change just three values: tag 20 becomes
    // 1, tag 28 becomes 4 and tag 10 becomes 1.
    head.SetBlendMode(5);
    head.SetCullMode(3);
    head.SetDepthTest(true);
    // Adds 3A 0C at the end: field 7 with twelve bytes, which are the same twelve bytes the plain
    // effect gave above.
    head.SetNext(std::make_shared<TEffect>());
    DoRurodEri::Effect chain;
    head.Save(chain);
    EXPECT_EQ(chain.SerializeAsString(),
              Bytes({0x0A, 0x0A, 0x08, 0x00, 0x10, 0x01, 0x18, 0x01, 0x20, 0x01, 0x28, 0x04, 0x3A, 0x0C, 0x0A, 0x0A,
                     0x08, 0x00, 0x10, 0x00, 0x18, 0x01, 0x20, 0x02, 0x28, 0x02}));
}

// Each row gives what goes in and what comes back. Blend 5 and values outside the known modes
// (blend 6, cull 9) have no counterpart in the message and return as -1, while the others survive.
TEST(Effect, LoadingIsLossyWhereTheMessageIs) {
    struct Case {
        int blend;
        int cull;
        int blendBack;
        int cullBack;
    } cases[] = {{0, 1, 0, 1}, {4, 3, 4, 3}, {5, 2, -1, 2}, {6, 9, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "blend " << c.blend << ", cull " << c.cull);
        TEffect e;
        e.SetBlendMode(c.blend);
        e.SetCullMode(c.cull);
        // Both values differ from those of a new effect, so the checks below would notice if
        // either were saved after all.
        e.SetAlphaWrite(false);
        e.SetAlphaRef(77);
        DoRurodEri::Effect m;
        e.Save(m);
        TEffectPtr back = CreateEffectFromMessage("", m);
        // An expectation with a continue instead of an assertion, so that one failing row does not
        // hide the rest.
        EXPECT_TRUE(back);
        if (!back)
            continue;
        EXPECT_EQ(back->GetBlendMode(), c.blendBack) << c.blend;
        EXPECT_EQ(back->GetCullMode(), c.cullBack) << c.cull;
        EXPECT_TRUE(back->GetAlphaWrite());  // not saved: construction values
        EXPECT_EQ(back->GetAlphaRef(), 1);
    }
    // Without an abstract part the defaults of the message apply.
    DoRurodEri::Effect twoD;
    // Calling the mutable accessor is enough to make the part present, although nothing is set in
    // it.
    twoD.mutable_effect2d();
    TEffectPtr e = CreateEffectFromMessage("", twoD);
    ASSERT_TRUE(EffectCast<T2dEffect>(e));
    EXPECT_FALSE(e->GetDepthTest());
    EXPECT_FALSE(e->GetDepthWrite());
    // A new effect has colour write on, so this shows that the message's defaults overwrite the
    // construction values. In the same way the default blend value 1 loads as mode -1.
    EXPECT_FALSE(e->GetColorWrite());
    EXPECT_EQ(e->GetBlendMode(), -1);
    EXPECT_EQ(e->GetCullMode(), -1);
}

TEST(Effect, ChainsOfThreePassesRoundTripInOrder) {
    // Each pass gets its own blend mode, and the last one another class, so both a swapped order
    // and a lost type would show.
    auto a = std::make_shared<TEffect>(), b = std::make_shared<TEffect>();
    auto c = std::make_shared<T2dEffect>();
    a->SetBlendMode(2);
    b->SetBlendMode(3);
    c->SetBlendMode(4);
    a->SetNext(b);
    b->SetNext(c);
    DoRurodEri::Effect m;
    a->Save(m);
    // Checked before the round trip: the chain nests one message inside the next, and the
    // innermost has no next.
    ASSERT_TRUE(m.has_next() && m.next().has_next() && !m.next().next().has_next());
    DoRurodEri::Effect parsed;
    ASSERT_TRUE(parsed.ParseFromString(m.SerializeAsString()));
    TEffectPtr back = CreateEffectFromMessage("", parsed);
    std::vector<int> modes;
    std::vector<std::string> classes;
    // Walks the links of the loaded chain itself, so a missing or extra pass changes the length of
    // both lists.
    for (TEffectPtr p = back; p; p = p->GetNext()) {
        modes.push_back(p->GetBlendMode());
        classes.push_back(p->GetClassName());
    }
    EXPECT_EQ(modes, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(classes, (std::vector<std::string>{"TEffect", "TEffect", "T2dEffect"}));
}

TEST(Effect, ParserDropsUndefinedEnumsAndFields) {
    DoRurodEri::AbstractEffect a;
    // Tag 20 is field 4. Its value 7 names no blend mode, so parsing succeeds, the field counts as
    // unset and the getter gives the default 1.
    ASSERT_TRUE(a.ParseFromString(Bytes({0x20, 0x07})));  // blend_mode 7
    EXPECT_FALSE(a.has_blend_mode());
    EXPECT_EQ(a.blend_mode(), 1);
    DoRurodEri::Effect e;
    // Tag 1A is the 2-D mark with two bytes inside it, a field 1 that the mark does not define.
    // The unknown field must not spoil the message or the choice of class.
    ASSERT_TRUE(e.ParseFromString(Bytes({0x1A, 0x02, 0x08, 0x05})));  // effect2d with field 1
    EXPECT_TRUE(e.has_effect2d());
    EXPECT_TRUE(EffectCast<T2dEffect>(CreateEffectFromMessage("", e)));
}

TEST(Effect, FactoryPicksTheClassAndRefusesBareBasicEffects) {
    TR50Test::LogCapture log;
    DoRurodEri::Effect basic;
    // A basic part alone names no concrete class, and the abstract part beside it does not rescue
    // it: the result is null with a log line and not a plain TEffect.
    basic.mutable_basic_effect();
    basic.mutable_abstract_effect();
    EXPECT_FALSE(CreateEffectFromMessage("", basic));
    EXPECT_TRUE(log.Contains(
        "An un-subclassed TBasicEffect was found in the p3d file.  TBasicEffects cannot be instantiated."));
    DoRurodEri::Effect none;
    EXPECT_FALSE(CreateEffectFromMessage("", none));
    DoRurodEri::Effect abstract;
    abstract.mutable_abstract_effect();
    TEffectPtr plain = CreateEffectFromMessage("", abstract);
    ASSERT_TRUE(plain);
    EXPECT_STREQ(plain->GetClassName(), "TEffect");
    // A 3-D part goes to the registered 3-D class.
    DoRurodEri::Effect threeD;
    // Both a 3-D and a 2-D part are present. Without a registered 3-D class the answer is null; it
    // does not fall back to the 2-D class.
    threeD.mutable_effect3d();
    threeD.mutable_effect2d();
    EXPECT_FALSE(CreateEffectFromMessage("", threeD));  // no 3-D class registered
    DoRurodEri::Effect inking, toon;
    inking.mutable_inking_effect();
    toon.mutable_toon_shading_effect();
    EXPECT_FALSE(CreateEffectFromMessage("", inking));
    EXPECT_FALSE(CreateEffectFromMessage("", toon));
    EXPECT_TRUE(log.Contains("No effect class is available for an InkingEffect in the model file."));
    EXPECT_TRUE(log.Contains("No effect class is available for a ToonShadingEffect in the model file."));
    EXPECT_TRUE(log.Contains("No effect class is available for an Effect3d in the model file."));
    // Any effect class will do as the product. TBasicEffect is easy to tell from T2dEffect by
    // name, which proves that the 3-D part wins over the 2-D part.
    RegisterEffectFactory(TEffectKind::Effect3d, [] { return std::make_shared<TBasicEffect>(); });
    TEffectPtr made = CreateEffectFromMessage("", threeD);
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->GetClassName(), "TBasicEffect");
    // The registration is not bound to this test's scope, so it is taken back here. Otherwise
    // other tests would find a 3-D class.
    RegisterEffectFactory(TEffectKind::Effect3d, nullptr);
}

TEST(Effect, TexturesAreLookedUpBesideTheModelFirst) {
    auto device = CreateNullGpuDevice(4, 4);
    auto found = std::make_shared<TR50Test::TestTexture>(*device, 2, 2, false);
    std::vector<std::string> asked;
    TTextureFactory factory;
    // Records each name asked for and finds the texture only on the second request, which forces
    // the lookup through both places.
    factory.load = [&](const str& name, bool) -> TTexturePtr {
        asked.push_back(name.c_str());
        return asked.size() == 2 ? found : nullptr;
    };
    TTexture::SetFactory(factory);
    DoRurodEri::Effect m;
    m.mutable_effect2d();
    m.mutable_basic_effect()->set_texture("skin.png");
    auto e = EffectCast<T2dEffect>(CreateEffectFromMessage("models/box/box.p3d", m));
    ASSERT_TRUE(e);
    // First the model's folder with the texture name, then the bare name. The second answer is the
    // one the effect must hold.
    EXPECT_EQ(asked, (std::vector<std::string>{"models/box/skin.png", "skin.png"}));
    EXPECT_EQ(e->GetTexture(), found);
    asked.clear();
    // A model without a folder has an empty folder part, and the slash is still put in between, so
    // the first name asked for is "/skin.png".
    CreateEffectFromMessage("box.p3d", m);
    EXPECT_EQ(asked.front(), "/skin.png");
    // The factory is shared by all textures and its lambda refers to locals of this test, so it
    // must be replaced before they go out of scope.
    TTexture::SetFactory(TTextureFactory{});
}

}  // namespace
}  // namespace TR50
