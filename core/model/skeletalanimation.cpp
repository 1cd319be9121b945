// Skeletal animations: class tests, sampling and the SkeletalAnimation
// message in both directions.
#include "core/model/skeletalanimation.h"

#include <algorithm>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/model/modelconvert.h"
#include "core/model/modelproblems.h"
#include "core/model/quaternion.h"

namespace TR50 {

// Holds keyframed bone animations, samples them by time and converts them to and from protobuf
// messages. CreateSkeletalAnimation reads the channels, passes them to the constructor, which
// evens out the key arrays and derives the frame rate, and registers the result; Sample then
// relies on those equal lengths without checking them. The empty ClassId functions serve through
// their addresses, which the IsKindOf chain compares, so the two addresses must differ.
TR50_CLASS_ID_FUNCTION void T3dAnimation::ClassId() {}
TR50_CLASS_ID_FUNCTION void TSkeletalAnimation::ClassId() {}

bool T3dAnimation::IsKindOf(TAssetClassId id) const
{
    return id == &T3dAnimation::ClassId || TAnimation::IsKindOf(id);
}

bool TSkeletalAnimation::IsKindOf(TAssetClassId id) const
{
    return id == &TSkeletalAnimation::ClassId || T3dAnimation::IsKindOf(id);
}

TSkeletalAnimation::TSkeletalAnimation(const str& name, std::vector<TAnimationChannel> channels, float length)
    : T3dAnimation(name), m_channels(std::move(channels)), m_length(length)
{
    for (TAnimationChannel& channel : m_channels) {
        // Sample reads key i of every array for each rotation key i.
        channel.translations.resize(channel.rotations.size());
        channel.scales.resize(channel.rotations.size());
        // The first channel with two or more keys sets the rate for the whole animation. Five keys
        // over 2 seconds give 2.5 frames per second, so key 4 is reached at 1.6 seconds and held
        // to the end; a channel of three keys holds its last one from 0.8 seconds.
        if (m_frameCount == 0 && channel.rotations.size() >= 2) m_frameCount = int(channel.rotations.size());
    }
    // A length of 0, below 0 or not a number has no frame rate: every
    // sample is then frame 0.
    if (m_length > 0) m_frameRate = float(m_frameCount) / m_length;
    SetLoadState(kLoaded);
}

bool TSkeletalAnimation::Sample(const str& name, float seconds, TVec4& rotation, TVec3& translation,
                                TVec3& scale) const
{
    float t = seconds;
    // Written as negated comparisons so that a time that is not a number is caught too: it becomes
    // the length. The lower limit comes second, so a negative or not-a-number length still ends at
    // 0.
    if (!(t < m_length)) t = m_length;
    if (!(t > 0)) t = 0;

    const TAnimationChannel* channel = nullptr;
    for (const TAnimationChannel& c : m_channels) {
        if (c.name == name) {
            channel = &c;
            break;
        }
    }
    // Leaves before any output is written, so the caller's values stay as they were.
    if (!channel || channel->rotations.empty()) return false;

    const int g = int(channel->rotations.size());
    int i0 = 0;
    float f = m_frameRate * t;
    // An infinite rate times 0 is not a number; either way the frame is 0.
    if (!(f > 0)) f = 0;
    // The limit is tested on the float, before the conversion: a very short length can make f
    // infinite or larger than an int holds, and converting such a value is undefined.
    if (f >= float(g - 1)) i0 = g - 1;
    else i0 = int(f);
    // At the last key i1 equals i0 and a may be any size, which is why the test below looks at the
    // indices as well as at a.
    const int i1 = i0 + 1 < g ? i0 + 1 : g - 1;
    const float a = f - float(i0);
    // On a frame (a = 0, always so without a frame rate) the keys are
    // answered as stored.
    if (g < 2 || i0 == i1 || a == 0) {
        rotation = channel->rotations[size_t(i0)];
        translation = channel->translations[size_t(i0)];
        scale = channel->scales[size_t(i0)];
        return true;
    }
    // At 0.5 seconds and 2.5 frames per second f is 1.25, so i0 = 1, i1 = 2 and a = 0.25: a
    // quarter of key 2 and three quarters of key 1.
    rotation = QuatSlerp(channel->rotations[size_t(i0)], channel->rotations[size_t(i1)], a);
    translation = channel->translations[size_t(i1)] * a + channel->translations[size_t(i0)] * (1 - a);
    scale = channel->scales[size_t(i1)] * a + channel->scales[size_t(i0)] * (1 - a);
    return true;
}

void TSkeletalAnimation::ToProtoBuf(DoRurodEri::SkeletalAnimation& message) const
{
    message.set_name(GetName().c_str(), size_t(GetName().ByteLength()));
    message.set_length(GetLength());
    // Channels are appended, so a message that already holds some keeps them in front.
    for (const TAnimationChannel& channel : m_channels) ChannelToMessage(channel, message.add_channels());
}

void TSkeletalAnimation::ToProtoBuf(void* message) const
{
    // The cast is unchecked: the pointer must have been made from a DoRurodEri::SkeletalAnimation
    // pointer. Null is ignored.
    if (message) ToProtoBuf(*static_cast<DoRurodEri::SkeletalAnimation*>(message));
}

bool ChannelFromMessage(const DoRurodEri::SkeletalAnimation::AnimationChannel& message, TAnimationChannel& channel)
{
    channel.name = str(message.name().data(), int(message.name().size()));
    const int count = message.rotations_size();
    // Has to come before the loop, which reads all three lists at the same index. On failure the
    // channel already has its name, but its key arrays are unchanged.
    if (message.translations_size() < count || message.scales_size() < count) {
        ReportModelProblem(StrPrintf("TSkeletalAnimation : Channel %s dropped: %d rotation keys, %d translation keys, %d scale keys",
                           channel.name.c_str(), count, message.translations_size(), message.scales_size()));
        return false;
    }
    channel.rotations.resize(size_t(count));
    channel.translations.resize(size_t(count));
    channel.scales.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        channel.rotations[size_t(i)] = Vec4FromMessage(message.rotations(i).xyzw());
        channel.translations[size_t(i)] = Vec3FromMessage(message.translations(i));
        channel.scales[size_t(i)] = Vec3FromMessage(message.scales(i));
    }
    return true;
}

void ChannelToMessage(const TAnimationChannel& channel, DoRurodEri::SkeletalAnimation::AnimationChannel* message)
{
    message->set_name(channel.name.c_str(), size_t(channel.name.ByteLength()));
    for (size_t i = 0; i < channel.rotations.size(); ++i) {
        Vec4ToMessage(channel.rotations[i], message->add_rotations()->mutable_xyzw());
        // A missing key is written as a default vector, so the three lists come out equally long
        // and ChannelFromMessage accepts the channel again.
        Vec3ToMessage(i < channel.translations.size() ? channel.translations[i] : TVec3(),
                      message->add_translations());
        Vec3ToMessage(i < channel.scales.size() ? channel.scales[i] : TVec3(), message->add_scales());
    }
}

TSkeletalAnimationPtr CreateSkeletalAnimation(const str& prefix, const DoRurodEri::SkeletalAnimation& message)
{
    str name(message.name().data(), int(message.name().size()));
    // Limited before the reserve, so the count in the message cannot drive the allocation past the
    // maximum.
    const int count = std::min(message.channels_size(), kMaxAnimationChannels);
    if (count < message.channels_size())
        ReportModelProblem(StrPrintf("TSkeletalAnimation : Animation %s has %d channels; the first %d are read", name.c_str(),
                           message.channels_size(), count));
    std::vector<TAnimationChannel> channels;
    channels.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        TAnimationChannel channel;
        // A rejected channel is left out and the others are still read, so positions in the
        // animation can differ from those in the message.
        if (ChannelFromMessage(message.channels(i), channel)) channels.push_back(std::move(channel));
    }
    auto animation = std::make_shared<TSkeletalAnimation>(name, std::move(channels), message.length());
    // With prefix "a" and name "walk" the key is "a<walk>". Without a manager the animation is
    // still returned, owned by the caller alone.
    if (TAssetManager* manager = TAssetManager::Instance())
        manager->RegisterAsset(prefix + "<" + name + ">", animation, false);
    return animation;
}

}  // namespace TR50
