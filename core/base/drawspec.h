// TDrawSpec: what a parent hands to a child when drawing. A child's spec is
// combined with its parent's: the matrices and alphas multiply, the flip
// flags combine by exclusive or, and a blend-mode override of -1 takes the
// parent's.
#pragma once

#include <cstdint>

#include "core/base/color.h"
#include "core/base/matrix.h"
#include "core/base/rect.h"
#include "core/base/vector.h"

namespace TR50 {

// Flag bits of TDrawSpec::flags. Only the flip bits pass from parent to
// child; the others are read by the texture's quad builder.
enum : int32_t {
    kDrawFlipHorizontal = 0x01,
    kDrawFlipVertical = 0x02,
    kDrawFlipMask = 0x03,
    kDrawUseSourceRect = 0x04,
    kDrawUseOffset = 0x08,
};

class TDrawSpec {
public:
    // Placement relative to the parent.
    TMat3 matrix;
    // Anchor offset, used when kDrawUseOffset is set.
    TVec2 offset;
    // Tint.
    TColor color{1.0f, 1.0f, 1.0f, 1.0f};
    // Opacity factor.
    float alpha = 1.0f;
    // Part of the texture to draw when kDrawUseSourceRect is set.
    TRect sourceRect;
    int32_t flags = 0;
    // -1 keeps the 2-D effect's blend mode; any other value replaces it for
    // one draw.
    int32_t blendMode = -1;

    // Identity placement at the origin, alpha 1, no flags.
    TDrawSpec() = default;
    // Identity matrix scaled uniformly by scale, placed at position.
    TDrawSpec(const TVec2& position, float alpha, float scale, int32_t flags);

    void CopyFrom(const TDrawSpec& other) { *this = other; }

    // The child's spec as seen from the parent's frame: matrix = child x
    // parent, alpha = child x parent, flip bits xor the parent's, blend mode
    // from the parent when the child's is -1. Colour, offset and source
    // rectangle stay the child's.
    static TDrawSpec Combine(const TDrawSpec& child, const TDrawSpec& parent);
};

}  // namespace TR50
