// Conversions between the float and packed colour forms, and HSL to RGB.
#include "core/base/color.h"

namespace TR50 {

void TColor::SetFrom255(uint32_t r255, uint32_t g255, uint32_t b255, uint32_t a255) {
    r = float(r255 / 255.0);
    g = float(g255 / 255.0);
    b = float(b255 / 255.0);
    a = float(a255 / 255.0);
}

TColor TColor::FromColor32(const TColor32& c) {
    return TColor(float(c.GetRed() / 255.0), float(c.GetGreen() / 255.0),
                  float(c.GetBlue() / 255.0), float(c.GetAlpha() / 255.0));
}

static int ToByte(float v) {
    float scaled = v * 255.0f;
    // NaN fails both tests and becomes 0.
    if (!(scaled > 0.0f)) return 0;
    // Tested before the conversion, because casting a float outside the range of int is undefined.
    // In range the fraction is dropped: 0.5 gives 127.5, hence 127.
    if (scaled >= 255.0f) return 255;
    return int(scaled);
}

TColor32 TColor32::FromColor(const TColor& c) {
    return FromComponents(ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a));
}

static float HueChannel(float p, float q, float t) {
    // Callers pass a hue in 0..1 shifted by at most a third, so one step of 1 in either direction
    // brings t back into range.
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

TColor HslToColor(float hue, float saturation, float lightness, float alpha) {
    // q is the highest channel level and p the lowest. Hue 0, saturation 1, lightness 0.5 gives q
    // = 1 and p = 0: red. Saturation 0 makes both equal lightness, a grey.
    float q = lightness < 0.5f ? lightness * (1.0f + saturation)
                               : lightness + saturation - lightness * saturation;
    float p = 2.0f * lightness - q;
    return TColor(HueChannel(p, q, hue + 1.0f / 3.0f), HueChannel(p, q, hue),
                  HueChannel(p, q, hue - 1.0f / 3.0f), alpha);
}

}  // namespace TR50
