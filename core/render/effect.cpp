// Effects: states, the dirty rule, pass chains and the message round trip.
#include "core/render/effect.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "core/base/log.h"
#include "core/proto/effect.pb.h"
#include "core/render/rendererimpl.h"
#include "core/render/texture.h"

namespace TR50 {

namespace {

// A function-local static is built on first use, so factories can be registered during static
// initialisation, whatever the order of the source files.
std::map<TEffectKind, std::function<TEffectPtr()>>& Factories() {
    static std::map<TEffectKind, std::function<TEffectPtr()>> factories;
    return factories;
}

// A chain read from a message is bounded, so a hostile file cannot nest
// passes without end (the parser itself stops at 100 levels).
constexpr int kMaxPasses = 64;
// Counts the CreateEffectFromMessage loads now nested on this thread; loads on other threads do
// not add to it.
thread_local int g_loadDepth = 0;

}  // namespace

// The bodies are empty because just the addresses matter: IsKindOf compares them as class
// identities, so each class needs its own function with a distinct address.
void TEffect::ClassId() {}
void TBasicEffect::ClassId() {}
void T2dEffect::ClassId() {}

// Modes 0..4 travel as 2..6 and come back unchanged. Any other mode, 5 included, is written as 1,
// which reads back as -1.
int BlendModeToMessage(int mode) { return mode >= 0 && mode <= 4 ? mode + 2 : 1; }
int BlendModeFromMessage(int value) { return value >= 2 && value <= 6 ? value - 2 : -1; }
// Cull modes start at 1, so the shift here is one, not two: 3 is written as 4.
int CullModeToMessage(int mode) { return mode >= 1 && mode <= 3 ? mode + 1 : 1; }
int CullModeFromMessage(int value) { return value >= 2 && value <= 4 ? value - 1 : -1; }
int FilterToMessage(int filter) { return filter == 0 || filter == 1 ? filter + 2 : 1; }
int FilterFromMessage(int value) { return value == 2 || value == 3 ? value - 2 : -1; }
int AddressToMessage(int mode) { return mode >= 0 && mode <= 2 ? mode + 2 : 1; }
int AddressFromMessage(int value) { return value >= 2 && value <= 4 ? value - 2 : -1; }

// --- TEffect ---

TEffect::TEffect(const TEffect& other)
    : std::enable_shared_from_this<TEffect>(),
      m_next(other.m_next),
      m_blendMode(other.m_blendMode),
      m_cullMode(other.m_cullMode),
      m_colorWrite(other.m_colorWrite),
      m_alphaWrite(other.m_alphaWrite),
      m_depthTest(other.m_depthTest),
      m_depthWrite(other.m_depthWrite),
      m_alphaRef(other.m_alphaRef),
      m_dirty(other.m_dirty) {}

// Copies as a plain TEffect. A subclass needs its own override, or its clone is an object of the
// base class whose Clone it inherits.
TEffectPtr TEffect::Clone() const { return std::make_shared<TEffect>(*this); }

void TEffect::SetNext(const TEffectPtr& next) {
    if (next == m_next) return;
    m_next = next;
    m_dirty = true;
}

void TEffect::SetBlendMode(int mode) {
    Store(m_blendMode, mode);
    // Replaces any reference set earlier, so a caller wanting another value calls SetAlphaRef
    // after this.
    Store(m_alphaRef, uint8_t(mode == 1 || mode == 5 ? 0 : 1));
}

void TDrawState::SetBlendMode(TEffect& effect, int mode) {
    effect.SetBlendMode(mode);
    effect.SetAlphaWrite(mode != 1 && mode != 5);
}

bool TEffect::ApplyStates(TRendererImpl& impl) {
    impl.SetBlendMode(m_blendMode);
    impl.SetColorWrite(m_colorWrite ? 1 : 0);
    impl.SetAlphaWrite(m_alphaWrite ? 1 : 0);
    impl.SetAlphaRef(m_alphaRef);
    impl.SetCullMode(m_cullMode);
    impl.SetDepthTest(m_depthTest ? 1 : 0);
    impl.SetDepthWrite(m_depthWrite ? 1 : 0);
    return true;
}

// Stops at the first dirty pass and clears that one alone. With two dirty passes the first call
// clears the first, the second call clears the second, and the third answers false. The chain must
// not loop back on itself, or a clean one would recurse without end.
bool TEffect::ConsumeDirty() {
    if (m_dirty) {
        m_dirty = false;
        return true;
    }
    return m_next ? m_next->ConsumeDirty() : false;
}

// Touches cull and depth only; blend, write masks, alpha reference and next pass keep their
// values. The result differs from a new effect, which starts with cull mode 1 and depth test and
// write off.
void TEffect::Reset() {
    Store(m_cullMode, 3);
    Store(m_depthTest, true);
    Store(m_depthWrite, true);
}

// Each pass nests its successor in the message's next field, so the chain must end in null. Alpha
// write and alpha reference are not stored.
void TEffect::Save(DoRurodEri::Effect& message) const {
    DoRurodEri::AbstractEffect* part = message.mutable_abstract_effect();
    part->set_depth_write(m_depthWrite);
    part->set_depth_test(m_depthTest);
    part->set_color_write(m_colorWrite);
    part->set_blend_mode(DoRurodEri::AbstractEffect::BlendMode(BlendModeToMessage(m_blendMode)));
    part->set_cull_mode(DoRurodEri::AbstractEffect::CullMode(CullModeToMessage(m_cullMode)));
    if (m_next) m_next->Save(*message.mutable_next());
}

void TEffect::Load(const str& modelPath, const DoRurodEri::Effect& message) {
    const DoRurodEri::AbstractEffect& part = message.abstract_effect();  // the default instance when absent
    m_depthWrite = part.depth_write();
    m_depthTest = part.depth_test();
    m_colorWrite = part.color_write();
    // Assigned directly instead of through SetBlendMode, so the alpha reference keeps its value
    // and the effect is not marked dirty.
    m_blendMode = BlendModeFromMessage(part.blend_mode());
    m_cullMode = CullModeFromMessage(part.cull_mode());
    // Recurses through CreateEffectFromMessage and its depth limit. A null answer ends the chain
    // at this pass.
    if (message.has_next()) SetNext(CreateEffectFromMessage(modelPath, message.next()));
}

// --- TBasicEffect ---

TEffectPtr TBasicEffect::Clone() const { return std::make_shared<TBasicEffect>(*this); }

bool TBasicEffect::ApplyStates(TRendererImpl& impl) {
    impl.SetFilter(m_filter);
    impl.SetAddressing(0, m_addressU, m_addressV);
    return TEffect::ApplyStates(impl);
}

// Switches both directions to wrap, although a new effect starts at clamp. Filter and texture are
// left alone.
void TBasicEffect::Reset() {
    Store(m_addressU, 1);
    Store(m_addressV, 1);
    TEffect::Reset();
}

void TBasicEffect::Save(DoRurodEri::Effect& message) const {
    DoRurodEri::BasicEffect* part = message.mutable_basic_effect();
    part->set_texture_filter(DoRurodEri::BasicEffect::TextureFilter(FilterToMessage(m_filter)));
    part->set_address_u(DoRurodEri::BasicEffect::TextureAddress(AddressToMessage(m_addressU)));
    part->set_address_v(DoRurodEri::BasicEffect::TextureAddress(AddressToMessage(m_addressV)));
    // Only the name is stored; Load looks the texture up again by it.
    if (m_texture) part->set_texture(m_texture->GetName().c_str());
    TEffect::Save(message);
}

void TBasicEffect::Load(const str& modelPath, const DoRurodEri::Effect& message) {
    const DoRurodEri::BasicEffect& part = message.basic_effect();
    m_filter = FilterFromMessage(part.texture_filter());
    m_addressU = AddressFromMessage(part.address_u());
    m_addressV = AddressFromMessage(part.address_v());
    if (part.has_texture() && !part.texture().empty()) {
        // First beside the model file, then by the bare name.
        std::string path = modelPath.c_str();
        size_t slash = path.rfind('/');
        // For "models/tree/oak.p3d" and texture "bark.png" the first lookup is
        // "models/tree/bark.png", the second "bark.png". A message without a texture name leaves
        // m_texture as it was.
        std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        std::shared_ptr<TTexture> texture = TTexture::Get(str((folder + "/" + part.texture()).c_str()));
        if (!texture) texture = TTexture::Get(str(part.texture().c_str()));
        m_texture = texture;
    }
    TEffect::Load(modelPath, message);
}

// --- T2dEffect ---

TEffectPtr T2dEffect::Clone() const { return std::make_shared<T2dEffect>(*this); }

void T2dEffect::Save(DoRurodEri::Effect& message) const {
    // Makes the empty part present in the message. Without this marker CreateEffectFromMessage
    // would see just the basic part written next and refuse to build the effect.
    message.mutable_effect2d();
    TBasicEffect::Save(message);
}

// --- Factory ---

void RegisterEffectFactory(TEffectKind kind, std::function<TEffectPtr()> factory) {
    // Registering a kind again replaces its factory; an empty function removes it.
    if (factory) Factories()[kind] = std::move(factory);
    else Factories().erase(kind);
}

static TEffectPtr Make(TEffectKind kind, const char* what) {
    auto found = Factories().find(kind);
    if (found == Factories().end() || !found->second) {
        // "an" before a vowel: "an InkingEffect", "a ToonEffect".
        const char first = what && *what ? char(std::tolower(static_cast<unsigned char>(*what))) : 'x';
        // strchr also matches the terminating zero, which is why an empty name was given 'x' above
        // and not a zero character.
        const char* article = std::strchr("aeiou", first) ? "an " : "a ";
        DebugOut(str("No effect class is available for ") + article + what + " in the model file.");
        return nullptr;
    }
    return found->second();
}

TEffectPtr CreateEffectFromMessage(const str& modelPath, const DoRurodEri::Effect& message) {
    // The outermost pass is made at depth 0, so 64 passes load and the 65th is answered with null,
    // which cuts the chain there.
    if (g_loadDepth >= kMaxPasses) {
        DebugOut("Effect chain in the model file is too deep; the remaining passes are dropped.");
        return nullptr;
    }
    TEffectPtr effect;
    // The most derived parts are tested first because Save writes the base parts too: a saved
    // T2dEffect carries the 2-D, basic and abstract parts, and testing the abstract one earlier
    // would build a plain TEffect.
    if (message.has_inking_effect()) effect = Make(TEffectKind::Inking, "InkingEffect");
    else if (message.has_toon_shading_effect()) effect = Make(TEffectKind::ToonShading, "ToonShadingEffect");
    else if (message.has_effect3d()) effect = Make(TEffectKind::Effect3d, "Effect3d");
    else if (message.has_effect2d()) effect = std::make_shared<T2dEffect>();
    else if (message.has_basic_effect()) {
        DebugOut("An un-subclassed TBasicEffect was found in the p3d file.  TBasicEffects cannot be instantiated.");
        return nullptr;
    } else if (message.has_abstract_effect()) effect = std::make_shared<TEffect>();
    if (!effect) return nullptr;
    // Raised only around Load, which calls back into this function for the next pass; the
    // decrement after it has to stay paired.
    ++g_loadDepth;
    effect->Load(modelPath, message);
    --g_loadDepth;
    return effect;
}

}  // namespace TR50
