// TAnimation, T2dAnimation and TKeyFramedAnimation: animations as assets.
// A key-framed animation is one named timeline of T2dKeyFrame records that
// shows frames of its animated texture, holds, pauses, jumps to other key
// frames, switches timelines and runs Lua text. Timelines are made by the
// animation-file readers and by the animated texture's default timeline;
// each belongs to one animated texture, which it knows only weakly, so a
// timeline held by a playing instance may outlive its texture.
#pragma once

#include <cstdint>
#include <memory>

#include "core/asset/asset.h"
#include "core/base/lists.h"
#include "core/base/str.h"

namespace TR50 {

class TAnimatedTexture;
using TAnimatedTexturePtr = std::shared_ptr<TAnimatedTexture>;

// Key frame times: the timeline's default frame time, and a pause.
inline constexpr int32_t kKeyFrameDefaultTime = -2;
inline constexpr int32_t kKeyFramePause = -1;

// Key frame kinds.
enum : int32_t {
    kKeyFrameShow = 0,      // show `frame`, then hold for the time
    kKeyFrameJump = 1,      // jump to a key frame of this timeline ("%d;%s" after loading)
    kKeyFrameSwitch = 2,    // switch to the timeline the argument names
    kKeyFrameLua = 3,       // run the argument as Lua text
    kKeyFrameHold = 4,      // keep the current frame for the time
    kKeyFrameComment = 5,   // comment; playback passes it without waiting
};

struct T2dKeyFrame {
    int32_t time = kKeyFrameDefaultTime;  // ms; -2 default, -1 pause
    int32_t frame = 0;                    // 0-based frame of the texture (type 0)
    int32_t type = kKeyFrameHold;
    str name;                             // target of named jumps; may be empty
    str argument;                         // jump target, timeline, Lua or comment
};

using TKeyFrameList = TCvVectorList<T2dKeyFrame>;

class TAnimation;
using TAnimationPtr = std::shared_ptr<TAnimation>;

class TAnimation : public TAsset {
public:
    explicit TAnimation(const str& name) : m_name(name) {}
    ~TAnimation() override = default;

    static void ClassId();
    const char* GetClassName() const override { return "TAnimation"; }
    // True for TAnimation and TAsset; otherwise the answer of the asset
    // GetSource stands for, if any.
    bool IsKindOf(TAssetClassId id) const override;
    // True for TAnimation and TAsset only.
    bool IsA(TAssetClassId id) const override;

    // The asset this animation stands for; class tests follow it. Empty by
    // default.
    virtual TAssetPtr GetSource() const { return nullptr; }
    // Length in seconds; an animation instance clamps its time to it.
    virtual float GetLength() const = 0;
    // Fills a model-file message; animations without one write nothing.
    virtual void ToProtoBuf(void* message) const { (void)message; }

    const str& GetName() const { return m_name; }

private:
    str m_name;
};

class T2dAnimation : public TAnimation {
public:
    using TAnimation::TAnimation;

    static void ClassId();
    const char* GetClassName() const override { return "T2dAnimation"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return T2dAnimation::IsKindOf(id); }

    virtual TKeyFrameList& GetKeyFrames() = 0;
    virtual const TKeyFrameList& GetKeyFrames() const = 0;
    // Position of the first key frame of that name (case-sensitive), or -1.
    virtual int32_t FindFrame(const str& name) const = 0;
    virtual int32_t GetDefaultFrameTime() const = 0;
    // Sets the default frame time and recomputes the length.
    virtual void SetDefaultFrameTime(int32_t ms) = 0;
    // The owning texture while it lives, else empty.
    virtual TAnimatedTexturePtr GetOwner() const = 0;
};

class TKeyFramedAnimation;
using TKeyFramedAnimationPtr = std::shared_ptr<TKeyFramedAnimation>;

class TKeyFramedAnimation : public T2dAnimation {
public:
    TKeyFramedAnimation(const str& name, int32_t defaultFrameTime)
        : T2dAnimation(name), m_defaultFrameTime(defaultFrameTime) {}
    ~TKeyFramedAnimation() override = default;

    static void ClassId();
    const char* GetClassName() const override { return "TKeyFramedAnimation"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return TKeyFramedAnimation::IsKindOf(id); }

    float GetLength() const override { return m_length; }
    TKeyFrameList& GetKeyFrames() override { return m_keyFrames; }
    const TKeyFrameList& GetKeyFrames() const override { return m_keyFrames; }
    int32_t FindFrame(const str& name) const override;
    int32_t GetDefaultFrameTime() const override { return m_defaultFrameTime; }
    void SetDefaultFrameTime(int32_t ms) override;
    TAnimatedTexturePtr GetOwner() const override { return m_owner.lock(); }

    void SetOwner(const TAnimatedTexturePtr& owner) { m_owner = owner; }

    // -1 (pause) gives 0; -2 gives the fallback, or the default frame time
    // when the fallback is -2 too; anything else is returned unchanged.
    int32_t ResolveFrameTime(int32_t time, int32_t fallback) const;
    // 0 for jumps, switches and Lua; the resolved time for the others.
    int32_t GetKeyFrameDuration(const T2dKeyFrame& keyFrame, int32_t fallback) const;
    // The length: the durations of the show and hold key frames, in
    // seconds. A duration below 0 (a time below -2 read from a file) counts
    // as 0.
    void ComputeLength();
    // Rewrites the arguments of named jumps as "<position>;<name>" (an
    // unknown name is logged and jumps to 0), then computes the length. Run
    // once after a reader has appended the key frames.
    void ResolveJumpTargets();

private:
    TKeyFrameList m_keyFrames;
    float m_length = 0.0f;
    int32_t m_defaultFrameTime;
    std::weak_ptr<TAnimatedTexture> m_owner;
};

}  // namespace TR50
