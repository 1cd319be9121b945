// Effects: bundles of render states the renderer applies before it draws
// (blend, cull, depth, colour and alpha write, alpha-test reference; for
// textured effects a texture with filter and addressing). Effects chain:
// the renderer draws the same vertices once per pass. They save to and load
// from the Effect message of the effect schema, which is how models carry
// their materials. The 3-D effect classes of the model subsystem register
// their factories here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/str.h"

namespace DoRurodEri {
class Effect;
}

namespace TR50 {

class TRendererImpl;
class TTexture;
class TVertexSet;
class TEffect;
using TEffectPtr = std::shared_ptr<TEffect>;
using TEffectClassId = void (*)();

class TEffect : public std::enable_shared_from_this<TEffect> {
public:
    TEffect() = default;
    TEffect(const TEffect& other);
    TEffect& operator=(const TEffect&) = delete;
    virtual ~TEffect() = default;

    static void ClassId();
    virtual const char* GetClassName() const { return "TEffect"; }
    virtual bool IsKindOf(TEffectClassId id) const { return id == &TEffect::ClassId; }
    virtual bool IsA(TEffectClassId id) const { return IsKindOf(id); }
    // A new shared copy; the next pass is shared, not copied.
    virtual TEffectPtr Clone() const;
    // Copies the states into the renderer's wanted block; true when the
    // vertices may go to the draw cache.
    virtual bool ApplyStates(TRendererImpl& impl);
    // Draws instead of batching when ApplyStates answers false: the
    // vertices the renderer was given, with their indices (null when the
    // draw has none). The base draws nothing.
    virtual void Draw(int /*primitive*/, const TVertexSet& /*set*/, const uint16_t* /*indices*/, int /*count*/) {}
    // True once after a state changed anywhere along the chain.
    virtual bool ConsumeDirty();
    virtual void Reset();
    virtual std::shared_ptr<TTexture> GetTexture() const { return nullptr; }
    virtual void Save(DoRurodEri::Effect& message) const;
    virtual void Load(const str& modelPath, const DoRurodEri::Effect& message);

    void SetNext(const TEffectPtr& next);
    const TEffectPtr& GetNext() const { return m_next; }
    // Also sets the alpha-test reference: 0 for modes 1 and 5, else 1.
    void SetBlendMode(int mode);
    int GetBlendMode() const { return m_blendMode; }
    void SetCullMode(int mode) { Store(m_cullMode, mode); }
    int GetCullMode() const { return m_cullMode; }
    void SetColorWrite(bool on) { Store(m_colorWrite, on); }
    bool GetColorWrite() const { return m_colorWrite; }
    void SetAlphaWrite(bool on) { Store(m_alphaWrite, on); }
    bool GetAlphaWrite() const { return m_alphaWrite; }
    void SetDepthTest(bool on) { Store(m_depthTest, on); }
    bool GetDepthTest() const { return m_depthTest; }
    void SetDepthWrite(bool on) { Store(m_depthWrite, on); }
    bool GetDepthWrite() const { return m_depthWrite; }
    void SetAlphaRef(uint8_t ref) { Store(m_alphaRef, ref); }
    uint8_t GetAlphaRef() const { return m_alphaRef; }
    bool IsDirty() const { return m_dirty; }

protected:
    // Stores a value; marks the effect dirty only when it changed.
    template <class T, class U>
    void Store(T& field, U value) {
        if (field == T(value)) return;
        field = T(value);
        m_dirty = true;
    }

private:
    TEffectPtr m_next;
    int m_blendMode = 0;
    int m_cullMode = 1;
    bool m_colorWrite = true;
    bool m_alphaWrite = true;
    bool m_depthTest = false;
    bool m_depthWrite = false;
    uint8_t m_alphaRef = 1;
    bool m_dirty = false;
};

// The draw-state helpers the 2-D drawing code uses on an effect: the blend
// mode together with the alpha-write rule that goes with it (modes 1 and 5
// leave the target's alpha alone, every other mode writes it).
struct TDrawState {
    static void SetBlendMode(TEffect& effect, int mode);
    static void SetDepthTest(TEffect& effect, bool on) { effect.SetDepthTest(on); }
    static void SetDepthWrite(TEffect& effect, bool on) { effect.SetDepthWrite(on); }
};

// A textured effect; never built from a message on its own.
class TBasicEffect : public TEffect {
public:
    TBasicEffect() = default;
    TBasicEffect(const TBasicEffect& other) = default;

    static void ClassId();
    const char* GetClassName() const override { return "TBasicEffect"; }
    bool IsKindOf(TEffectClassId id) const override { return id == &TBasicEffect::ClassId || TEffect::IsKindOf(id); }
    TEffectPtr Clone() const override;
    bool ApplyStates(TRendererImpl& impl) override;
    void Reset() override;
    std::shared_ptr<TTexture> GetTexture() const override { return m_texture; }
    void Save(DoRurodEri::Effect& message) const override;
    void Load(const str& modelPath, const DoRurodEri::Effect& message) override;

    void SetTexture(const std::shared_ptr<TTexture>& texture) { m_texture = texture; }
    // 0 point, 1 linear.
    void SetFilter(int filter) { Store(m_filter, filter); }
    int GetFilter() const { return m_filter; }
    // 0 clamp, 1 wrap, 2 mirror.
    void SetAddressU(int mode) { Store(m_addressU, mode); }
    void SetAddressV(int mode) { Store(m_addressV, mode); }
    int GetAddressU() const { return m_addressU; }
    int GetAddressV() const { return m_addressV; }

private:
    std::shared_ptr<TTexture> m_texture;
    int m_filter = 1;
    int m_addressU = 0;
    int m_addressV = 0;
};

// The effect of all 2-D drawing; the renderer owns one.
class T2dEffect : public TBasicEffect {
public:
    T2dEffect() = default;
    T2dEffect(const T2dEffect& other) = default;

    static void ClassId();
    const char* GetClassName() const override { return "T2dEffect"; }
    bool IsKindOf(TEffectClassId id) const override { return id == &T2dEffect::ClassId || TBasicEffect::IsKindOf(id); }
    TEffectPtr Clone() const override;
    void Save(DoRurodEri::Effect& message) const override;
};

// The same object as a shared T when its class test accepts T, else null.
template <class T>
std::shared_ptr<T> EffectCast(const TEffectPtr& effect) {
    if (effect && effect->IsKindOf(&T::ClassId)) return std::static_pointer_cast<T>(effect);
    return nullptr;
}

// The 3-D effect kinds the model subsystem provides.
enum class TEffectKind { Effect3d, ToonShading, Inking };
void RegisterEffectFactory(TEffectKind kind, std::function<TEffectPtr()> factory);

// A new effect of the class the message asks for, loaded from it; null
// when the message names no class that can be made.
TEffectPtr CreateEffectFromMessage(const str& modelPath, const DoRurodEri::Effect& message);

// The conversions between engine values and the message's enum values.
int BlendModeToMessage(int mode);
int BlendModeFromMessage(int value);
int CullModeToMessage(int mode);
int CullModeFromMessage(int value);
int FilterToMessage(int filter);
int FilterFromMessage(int value);
int AddressToMessage(int mode);
int AddressFromMessage(int value);

}  // namespace TR50
