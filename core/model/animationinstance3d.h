// T3dAnimationInstance: an animation instance that carries a blend weight,
// the entry of the list of playing animations that a skeleton blends into
// its pose (TSkeleton::ApplyAnimations). The time bookkeeping is
// TAnimationInstance's: the time runs from 0 to the animation's length and
// then stays there.
#pragma once

#include <memory>
#include <vector>

#include "core/anim/animationinstance.h"

namespace TR50 {

class T3dAnimationInstance : public TAnimationInstance {
public:
    // Without a clock a new one is made and started (TAnimationInstance).
    T3dAnimationInstance(const TAnimationPtr& animation, const std::shared_ptr<TClock>& clock, float weight = 1.0f)
        : TAnimationInstance(animation, clock), m_weight(weight) {}

    // The entry's share of the blend; 0 leaves the entry out entirely.
    float GetWeight() const { return m_weight; }
    void SetWeight(float weight) { m_weight = weight; }

private:
    float m_weight;
};

using T3dAnimationInstancePtr = std::shared_ptr<T3dAnimationInstance>;
// The animations playing on one model, in blend order.
using T3dAnimationList = std::vector<T3dAnimationInstancePtr>;

}  // namespace TR50
