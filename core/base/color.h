// The two colour forms: TColor (four floats r, g, b, a in 0..1) and TColor32
// (one packed word: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7, the
// order of the device's packed colours), plus the HSL conversion.
#pragma once

#include <cstdint>

namespace TR50 {

class TColor32;

class TColor {
public:
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    constexpr TColor() = default;
    constexpr TColor(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}

    bool operator==(const TColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const TColor& o) const { return !(*this == o); }

    // Each component becomes value / 255.0 (255 is full; no clamping).
    void SetFrom255(uint32_t r255, uint32_t g255, uint32_t b255, uint32_t a255);
    // Each byte of the packed colour divided by 255.0.
    static TColor FromColor32(const TColor32& c);
};

class TColor32 {
public:
    uint32_t value = 0;

    constexpr TColor32() = default;

    // Each integer is masked to 8 bits.
    static constexpr TColor32 FromComponents(int32_t red, int32_t green, int32_t blue,
                                             int32_t alpha) {
        return FromValue((uint32_t(alpha) & 0xFF) << 24 | (uint32_t(red) & 0xFF) << 16 |
                         (uint32_t(green) & 0xFF) << 8 | (uint32_t(blue) & 0xFF));
    }
    static constexpr TColor32 FromValue(uint32_t v) {
        TColor32 c;
        c.value = v;
        return c;
    }
    // Each component times 255 and truncated; components outside 0..1 are
    // held to 0..255 so that they cannot spill into a neighbouring byte.
    static TColor32 FromColor(const TColor& c);

    uint32_t GetValue() const { return value; }
    int GetAlpha() const { return int(value >> 24 & 0xFF); }
    int GetRed() const { return int(value >> 16 & 0xFF); }
    int GetGreen() const { return int(value >> 8 & 0xFF); }
    int GetBlue() const { return int(value & 0xFF); }

    // Each replaces one byte (the argument masked to 8 bits) and keeps the
    // others.
    void SetAlpha(int32_t v) { SetByte(24, v); }
    void SetRed(int32_t v) { SetByte(16, v); }
    void SetGreen(int32_t v) { SetByte(8, v); }
    void SetBlue(int32_t v) { SetByte(0, v); }

    bool operator==(const TColor32& o) const { return value == o.value; }
    bool operator!=(const TColor32& o) const { return value != o.value; }

private:
    void SetByte(int shift, int32_t v) {
        value = (value & ~(0xFFu << shift)) | ((uint32_t(v) & 0xFFu) << shift);
    }
};

// The standard HSL-to-RGB conversion; every input is in 0..1 and alpha passes
// through.
TColor HslToColor(float hue, float saturation, float lightness, float alpha);

}  // namespace TR50
