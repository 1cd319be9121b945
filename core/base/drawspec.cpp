// Construction and parent-by-child combination of draw specs.
#include "core/base/drawspec.h"

namespace TR50 {

TDrawSpec::TDrawSpec(const TVec2& position, float alpha_, float scale, int32_t flags_)
    : alpha(alpha_), flags(flags_) {
    if (scale != 1.0f) matrix.Scale(scale);
    // Assigned after the scaling, so the position lands in the third row unscaled.
    matrix.m[2][0] = position.x;
    matrix.m[2][1] = position.y;
    matrix.m[2][2] = 1.0f;
}

TDrawSpec TDrawSpec::Combine(const TDrawSpec& child, const TDrawSpec& parent) {
    TDrawSpec out = child;
    out.matrix = TMat3::Multiply(child.matrix, parent.matrix);
    out.alpha = child.alpha * parent.alpha;
    // Exclusive or makes double flips cancel: child 0x01 under parent 0x03 gives 0x02. The mask
    // keeps the parent's other bits out.
    out.flags ^= parent.flags & kDrawFlipMask;
    if (child.blendMode == -1) out.blendMode = parent.blendMode;
    return out;
}

}  // namespace TR50
