// Conversions between the model-file messages (vectors, matrices, colours,
// materials) and the engine's value types. Free functions without state.
//
// A sub-message that is absent reads as its default instance, whose numbers
// are all 0: an absent Mat4 row is (0, 0, 0, 0), an absent material colour
// is (0, 0, 0, 0). Nothing is normalised or clamped on the way in.
#pragma once

#include <cstdint>

#include "core/base/color.h"
#include "core/base/matrix.h"
#include "core/base/vector.h"
#include "core/proto/color.pb.h"
#include "core/proto/mat.pb.h"
#include "core/proto/material.pb.h"
#include "core/proto/vec.pb.h"
#include "core/render/rendererimpl.h"

namespace TR50 {

TVec2 Vec2FromMessage(const DoRurodEri::Vec2& message);
TVec3 Vec3FromMessage(const DoRurodEri::Vec3& message);
TVec4 Vec4FromMessage(const DoRurodEri::Vec4& message);
// Row r from field r + 1.
TMat4 Mat4FromMessage(const DoRurodEri::Mat4& message);

// Every component is written (and so present).
void Vec2ToMessage(const TVec2& v, DoRurodEri::Vec2* message);
void Vec3ToMessage(const TVec3& v, DoRurodEri::Vec3* message);
void Vec4ToMessage(const TVec4& v, DoRurodEri::Vec4* message);
// Rows 0 to 3 into fields 1 to 4.
void Mat4ToMessage(const TMat4& m, DoRurodEri::Mat4* message);

// The packed ARGB word unchanged (vertex colours).
uint32_t ColorWordFromMessage(const DoRurodEri::Color& message);
void ColorWordToMessage(uint32_t argb, DoRurodEri::Color* message);
// Through TColor32: each byte / 255 on the way in, each component x 255
// truncated on the way out.
TColor ColorFromMessage(const DoRurodEri::Color& message);
void ColorToMessage(const TColor& color, DoRurodEri::Color* message);

// Fields by meaning: 1 ambient, 2 emissive, 3 diffuse, 4 specular, 5 power.
TMaterial MaterialFromMessage(const DoRurodEri::Material& message);
void MaterialToMessage(const TMaterial& material, DoRurodEri::Material* message);

}  // namespace TR50
