// Class tests, lengths and jump targets of the animation classes.
#include "core/anim/animation.h"

#include "core/base/log.h"
#include "core/base/strformat.h"

namespace TR50 {

// The address of each function serves as the class's id and the bodies do nothing. The addresses
// must stay distinct: if identical bodies were merged, the class tests below would mix up the
// classes.
TR50_CLASS_ID_FUNCTION void TAnimation::ClassId() {}
TR50_CLASS_ID_FUNCTION void T2dAnimation::ClassId() {}
TR50_CLASS_ID_FUNCTION void TKeyFramedAnimation::ClassId() {}

// The qualified call matters: the IsA overrides in derived classes call their own IsKindOf, which
// ends up here, so a virtual call would recurse without end.
bool TAnimation::IsKindOf(TAssetClassId id) const {
    if (TAnimation::IsA(id)) return true;
    if (TAssetPtr source = GetSource()) return source->IsKindOf(id);
    return false;
}

bool TAnimation::IsA(TAssetClassId id) const { return id == &TAnimation::ClassId || TAsset::IsKindOf(id); }

bool T2dAnimation::IsKindOf(TAssetClassId id) const {
    return id == &T2dAnimation::ClassId || TAnimation::IsKindOf(id);
}

bool TKeyFramedAnimation::IsKindOf(TAssetClassId id) const {
    return id == &TKeyFramedAnimation::ClassId || id == &T2dAnimation::ClassId || TAnimation::IsKindOf(id);
}

int32_t TKeyFramedAnimation::FindFrame(const str& name) const {
    const auto& frames = m_keyFrames.GetStorage();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].name == name) return int32_t(i);
    return -1;
}

void TKeyFramedAnimation::SetDefaultFrameTime(int32_t ms) {
    m_defaultFrameTime = ms;
    ComputeLength();
}

// With a default frame time of 50, time -2 gives 50 under fallback -2 but 80 under fallback 80.
int32_t TKeyFramedAnimation::ResolveFrameTime(int32_t time, int32_t fallback) const {
    if (time == kKeyFramePause) return 0;
    if (time != kKeyFrameDefaultTime) return time;
    return fallback == kKeyFrameDefaultTime ? GetDefaultFrameTime() : fallback;
}

int32_t TKeyFramedAnimation::GetKeyFrameDuration(const T2dKeyFrame& keyFrame, int32_t fallback) const {
    switch (keyFrame.type) {
    case kKeyFrameJump:
    case kKeyFrameSwitch:
    case kKeyFrameLua:
        return 0;
    default:
        return ResolveFrameTime(keyFrame.time, fallback);
    }
}

void TKeyFramedAnimation::ComputeLength() {
    // At a default of 50 ms, three default shows and a 100 ms hold give 0.25 s. A pause adds
    // nothing, and comments are skipped although GetKeyFrameDuration returns a time for them.
    double seconds = 0.0;
    for (const T2dKeyFrame& keyFrame : m_keyFrames.GetStorage()) {
        if (keyFrame.type != kKeyFrameShow && keyFrame.type != kKeyFrameHold) continue;
        int32_t ms = GetKeyFrameDuration(keyFrame, kKeyFrameDefaultTime);
        if (ms > 0) seconds += double(ms) / 1000.0;
    }
    m_length = float(seconds);
}

void TKeyFramedAnimation::ResolveJumpTargets() {
    for (T2dKeyFrame& keyFrame : m_keyFrames.GetStorage()) {
        if (keyFrame.type != kKeyFrameJump) continue;
        char first = keyFrame.argument.c_str()[0];
        // A leading digit marks an argument that already holds a position, so a rewritten
        // "3;intro" is left alone if this runs again.
        if (first >= '0' && first <= '9') continue;
        int32_t position = FindFrame(keyFrame.argument);
        if (position < 0) {
            DebugOut(StrFormat("Frame name not found: %s", keyFrame.argument));
            position = 0;
        }
        keyFrame.argument = StrFormat("%d;%s", position, keyFrame.argument);
    }
    // SetDefaultFrameTime recomputes the length too, but key frames appended through GetKeyFrames
    // do not, so the readers depend on this call.
    ComputeLength();
}

}  // namespace TR50
