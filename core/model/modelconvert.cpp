// Model-message conversions: field by field, no checks (every value a
// message can carry converts).
#include "core/model/modelconvert.h"

namespace TR50 {

// Copies vectors, matrices, colours and materials between model messages and engine values, one
// pair of functions for each kind. The larger conversions are built from the smaller ones:
// matrices go row by row through the Vec4 pair, and materials colour by colour through the TColor
// pair. Nothing is kept between calls, and the writers need a non-null message to fill.
TVec2 Vec2FromMessage(const DoRurodEri::Vec2& message)
{
    return TVec2(message.x(), message.y());
}

TVec3 Vec3FromMessage(const DoRurodEri::Vec3& message)
{
    return TVec3(message.x(), message.y(), message.z());
}

TVec4 Vec4FromMessage(const DoRurodEri::Vec4& message)
{
    return TVec4(message.x(), message.y(), message.z(), message.w());
}

// A matrix message with no rows set becomes all zeros, not the identity, so a writer has to store
// an identity transform explicitly.
TMat4 Mat4FromMessage(const DoRurodEri::Mat4& message)
{
    return TMat4(Vec4FromMessage(message.row0()), Vec4FromMessage(message.row1()),
                 Vec4FromMessage(message.row2()), Vec4FromMessage(message.row3()));
}

void Vec2ToMessage(const TVec2& v, DoRurodEri::Vec2* message)
{
    message->set_x(v.x);
    message->set_y(v.y);
}

void Vec3ToMessage(const TVec3& v, DoRurodEri::Vec3* message)
{
    message->set_x(v.x);
    message->set_y(v.y);
    message->set_z(v.z);
}

void Vec4ToMessage(const TVec4& v, DoRurodEri::Vec4* message)
{
    message->set_x(v.x);
    message->set_y(v.y);
    message->set_z(v.z);
    message->set_w(v.w);
}

void Mat4ToMessage(const TMat4& m, DoRurodEri::Mat4* message)
{
    Vec4ToMessage(m.r[0], message->mutable_row0());
    Vec4ToMessage(m.r[1], message->mutable_row1());
    Vec4ToMessage(m.r[2], message->mutable_row2());
    Vec4ToMessage(m.r[3], message->mutable_row3());
}

// Unlike ColorFromMessage, this does not go through floating point, so the word survives a round
// trip bit for bit.
uint32_t ColorWordFromMessage(const DoRurodEri::Color& message)
{
    return message.argb();
}

void ColorWordToMessage(uint32_t argb, DoRurodEri::Color* message)
{
    message->set_argb(argb);
}

TColor ColorFromMessage(const DoRurodEri::Color& message)
{
    return TColor::FromColor32(TColor32::FromValue(message.argb()));
}

// Precision is lost here: a component of 0.5 gives 127.5, is stored as 127, and reads back as
// about 0.498.
void ColorToMessage(const TColor& color, DoRurodEri::Color* message)
{
    message->set_argb(TColor32::FromColor(color).GetValue());
}

TMaterial MaterialFromMessage(const DoRurodEri::Material& message)
{
    TMaterial material;
    material.ambient = ColorFromMessage(message.ambient());
    material.emissive = ColorFromMessage(message.emissive());
    material.diffuse = ColorFromMessage(message.diffuse());
    material.specular = ColorFromMessage(message.specular());
    material.power = message.power();
    return material;
}

// Each mutable call creates its sub-message, so all four colours are present in the result even
// when they are zero. The power is copied as a plain number, without the byte rounding the colours
// go through.
void MaterialToMessage(const TMaterial& material, DoRurodEri::Material* message)
{
    ColorToMessage(material.ambient, message->mutable_ambient());
    ColorToMessage(material.emissive, message->mutable_emissive());
    ColorToMessage(material.diffuse, message->mutable_diffuse());
    ColorToMessage(material.specular, message->mutable_specular());
    message->set_power(material.power);
}

}  // namespace TR50
