// T3dAnimation, the kind of every 3-D animation, and TSkeletalAnimation, its
// one implementation: per animated bone a channel of rotation, translation
// and scale keys, one of each per frame, the frames spread evenly over the
// animation's length. Sample answers a bone's pose at a time, interpolating
// between the two neighbouring frames; nothing loops.
//
// Animations come from SkeletalAnimation messages of model files
// (CreateSkeletalAnimation) and from the COLLADA reader (the constructor).
// An animation is immutable once built, so sampling needs no lock. A channel
// message with fewer translation or scale keys than rotation keys is
// dropped with a log line; keys beyond the rotation count are ignored. A
// message yields at most kMaxAnimationChannels channels (the rest are left
// out with a log line), and its keys take fewer bytes than the message (a
// 16-byte rotation key takes at least 24 message bytes, a 12-byte vector key
// at least 17).
#pragma once

#include <memory>
#include <vector>

#include "core/anim/animation.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/proto/skeletalanimation.pb.h"

namespace TR50 {

// The most channels CreateSkeletalAnimation reads from one message.
inline constexpr int kMaxAnimationChannels = 65536;

// The keys of one animated bone; key k of each array belongs to frame k.
struct TAnimationChannel {
    str name;  // the node identifier of the bone the channel drives
    std::vector<TVec4> rotations;  // quaternions x, y, z, w
    std::vector<TVec3> translations;
    std::vector<TVec3> scales;
};

class T3dAnimation : public TAnimation {
public:
    using TAnimation::TAnimation;

    static void ClassId();
    const char* GetClassName() const override { return "T3dAnimation"; }
    // T3dAnimation, then TAnimation's answer (which follows GetSource).
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return T3dAnimation::IsKindOf(id); }

    // The pose of the bone whose node identifier is name, at time seconds:
    // true with the three outputs filled when a channel drives that bone;
    // false with the outputs untouched otherwise.
    virtual bool Sample(const str& name, float seconds, TVec4& rotation, TVec3& translation,
                        TVec3& scale) const = 0;
};

using T3dAnimationPtr = std::shared_ptr<T3dAnimation>;

class TSkeletalAnimation : public T3dAnimation {
public:
    // Translation and scale arrays are made as long as the rotation array:
    // extra keys are cut, missing ones are (0, 0, 0). Loaded (state 1).
    TSkeletalAnimation(const str& name, std::vector<TAnimationChannel> channels, float length);

    static void ClassId();
    const char* GetClassName() const override { return "TSkeletalAnimation"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return TSkeletalAnimation::IsKindOf(id); }
    bool DoLoad() override { return GetLoadState() == kLoaded; }

    // Seconds; an animation instance clamps its time to it.
    float GetLength() const override { return m_length; }
    // Frames per second: the frame count over the length; 0 when the length
    // is 0, negative or not a number (every sample is then frame 0).
    float GetFrameRate() const { return m_frameRate; }
    // The rotation-key count of the first channel with at least two; 0 when
    // no channel has two.
    int GetFrameCount() const { return m_frameCount; }

    // Time clamped to [0, length]; the first channel of that exact name
    // answers. Frame f = rate x time; between frames i0 = trunc(f) and
    // i0 + 1 (both limited to the channel's last key) the rotation is
    // slerped and the translation and scale blended linearly. A channel with
    // one key answers it at every time; one without keys answers nothing.
    bool Sample(const str& name, float seconds, TVec4& rotation, TVec3& translation,
                TVec3& scale) const override;

    // Field 1 the name, 3 the length, 2 one channel per channel in order.
    void ToProtoBuf(DoRurodEri::SkeletalAnimation& message) const;
    // The same, message being a DoRurodEri::SkeletalAnimation.
    void ToProtoBuf(void* message) const override;

    const std::vector<TAnimationChannel>& GetChannels() const { return m_channels; }

private:
    std::vector<TAnimationChannel> m_channels;
    float m_length;
    int m_frameCount = 0;
    float m_frameRate = 0.0f;
};

using TSkeletalAnimationPtr = std::shared_ptr<TSkeletalAnimation>;

// The channel of an AnimationChannel message: name from field 1, one key of
// each kind per rotation (fields 2, 3, 4 at the same position). False, with
// the line "TSkeletalAnimation : Channel %s dropped: %d rotation keys, %d
// translation keys, %d scale keys", when field 3 or 4 has fewer entries
// than field 2.
bool ChannelFromMessage(const DoRurodEri::SkeletalAnimation::AnimationChannel& message, TAnimationChannel& channel);
// Field 1 the name; per rotation key one Quat, one translation, one scale.
void ChannelToMessage(const TAnimationChannel& channel, DoRurodEri::SkeletalAnimation::AnimationChannel* message);

// The animation a SkeletalAnimation message describes (its first
// kMaxAnimationChannels channels less the dropped ones), registered with the asset manager (if one exists) under
// prefix + "<" + name + ">".
TSkeletalAnimationPtr CreateSkeletalAnimation(const str& prefix, const DoRurodEri::SkeletalAnimation& message);

}  // namespace TR50
