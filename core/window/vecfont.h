// Vector fonts: TVecFont, a read-only glyph table over the bytes of one
// ".mvec" file, and TFontTable, the fonts loaded by name (owned by the
// application object, with the built-in font as the last fallback).
//
// File layout (little-endian): "MVC4", glyph count (u16), 6 unused bytes,
// then 18-byte records {code u32, xMin, xMax, yMin, yMax, advance (s16),
// outline offset u32} ascending by code, then the outline streams the
// offsets point at. Values are 1/128 font units with y pointing down.
//
// A font is checked when it is built: the header, every record and every
// outline stream must lie inside the data, and every stream must end (0x08,
// or any byte that is not an opcode) before the data does. A font that fails
// is empty (no glyphs) and the log says why, so nothing downstream can read
// past the file whatever it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/base/str.h"

namespace TR50 {

class TVecFont {
public:
    // Line margins of the text system, as fractions of the line height.
    static constexpr float kTopMargin = 0.15f;
    static constexpr float kBottomMargin = 0.05f;
    enum Side { kTop = 0, kBottom = 1 };

    // Takes the file image (may be empty). name only labels log lines.
    TVecFont(std::vector<uint8_t> data, const str& name = str());
    TVecFont(const TVecFont&) = delete;
    TVecFont& operator=(const TVecFont&) = delete;

    // Whether the font has any glyph.
    bool IsEmpty() const { return m_count == 0; }
    int GetGlyphCount() const { return m_count; }
    // Binary search over the record codes: the glyph index or -1.
    int FindGlyph(uint32_t code) const;
    bool HasGlyph(uint32_t code) const { return FindGlyph(code) >= 0; }
    // The glyph's outline stream (ends inside the data), null out of range.
    const uint8_t* GetGlyphOutline(int index) const;
    // Metrics in font units; 0 out of range.
    float GetAdvance(int index) const { return Metric(index, 12); }
    float GetXMin(int index) const { return Metric(index, 4); }
    float GetXMax(int index) const { return Metric(index, 6); }
    float GetYMin(int index) const { return Metric(index, 8); }
    float GetYMax(int index) const { return Metric(index, 10); }
    // The vertical shrink that fits a tall glyph into the line box; 1.0 out
    // of range.
    float GetGlyphScale(int index) const;
    float GetAscent() const { return m_ascent; }
    float GetDescent() const { return m_descent; }
    // Margin fraction × (ascent + descent) ÷ 0.8.
    float GetMargin(Side side) const;

    // The whole file image.
    const std::vector<uint8_t>& GetData() const { return m_data; }

    // Largest stream, record count and file size accepted.
    static constexpr size_t kMaxFileBytes = 16u << 20;

private:
    float Metric(int index, int fieldOffset) const;
    // Checks the image; on failure returns false with the reason.
    bool Check(const char** reason) const;

    std::vector<uint8_t> m_data;
    int m_count = 0;
    std::vector<uint32_t> m_codes;
    std::vector<float> m_glyphScales;
    float m_ascent = 0.0f;
    float m_descent = 0.0f;
};

// Walks one outline stream from offset: true when it ends (0x08 or an
// unknown opcode) with all its operands inside size bytes.
bool VecStreamEndsInside(const uint8_t* data, size_t size, size_t offset);

// The fonts by name. Entries are never removed while the table lives; a
// name whose file is missing gets "fonts/default.mvec" or the built-in font.
class TFontTable {
public:
    TFontTable();
    ~TFontTable();
    TFontTable(const TFontTable&) = delete;
    TFontTable& operator=(const TFontTable&) = delete;

    // The font of a name: a stored entry at once, else "__DEFAULT" (the
    // built-in font) or the file of that name through the file layer, then
    // "fonts/default.mvec", then the built-in font. Null only when no font
    // object could be made ("Font not found: %s").
    TVecFont* GetFont(const str& name);
    // Stores a font under a name (replacing an entry): tests and tools.
    void AddFont(const str& name, std::unique_ptr<TVecFont> font);
    void Clear();

private:
    std::map<str, std::unique_ptr<TVecFont>> m_fonts;
};

// The font table of the application object, or, while there is none (tools,
// tests), one kept for the process.
TFontTable& GetFontTable();

// The ".mvec" image built into the program (made from DejaVu Sans by the
// build).
const uint8_t* GetBuiltinFontImage(size_t* size);

}  // namespace TR50
