// TVecFontWriter: builds the bytes of a ".mvec" vector font (magic "MVC4",
// little-endian; see vecfont.h for the layout). Header-only and free of
// engine types so that the TrueType converter in tools/ and the tests share
// it without linking the engine. Glyph outlines are given in font units as
// floats and stored in 1/128 units (clamped to 16 bits); identical outline
// streams are stored once and shared by their records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TR50 {

class TVecOutlineBuilder {
public:
    // Opcodes of an outline stream.
    enum : uint8_t {
        kOpLayer = 0x01,
        kOpFill0 = 0x02,
        kOpFill1 = 0x03,
        kOpMove = 0x04,
        kOpLine = 0x05,
        kOpCurve = 0x06,
        kOpColor = 0x07,
        kOpEnd = 0x08,
    };

    // A stored coordinate: value × 128 rounded and held to 16 bits.
    static int16_t ToStored(float fontUnits) {
        float v = std::round(fontUnits * 128.0f);
        v = std::clamp(v, -32768.0f, 32767.0f);
        return int16_t(v);
    }

    TVecOutlineBuilder& Layer() { m_bytes.push_back(kOpLayer); return *this; }
    TVecOutlineBuilder& Fill0(uint8_t style) { m_bytes.push_back(kOpFill0); m_bytes.push_back(style); return *this; }
    TVecOutlineBuilder& Fill1(uint8_t style) { m_bytes.push_back(kOpFill1); m_bytes.push_back(style); return *this; }
    TVecOutlineBuilder& MoveTo(float x, float y) { Op(kOpMove); Coord(x); Coord(y); Track(x, y); return *this; }
    TVecOutlineBuilder& LineTo(float x, float y) { Op(kOpLine); Coord(x); Coord(y); Track(x, y); return *this; }
    TVecOutlineBuilder& CurveTo(float cx, float cy, float x, float y) {
        Op(kOpCurve); Coord(cx); Coord(cy); Coord(x); Coord(y);
        TrackCurve(cx, cy, x, y);
        Track(x, y);
        return *this;
    }
    TVecOutlineBuilder& Color(uint8_t r, uint8_t g, uint8_t b) {
        Op(kOpColor); m_bytes.push_back(r); m_bytes.push_back(g); m_bytes.push_back(b);
        return *this;
    }
    // A closed rectangle (move and four lines).
    TVecOutlineBuilder& Rect(float x0, float y0, float x1, float y1) {
        return MoveTo(x0, y0).LineTo(x1, y0).LineTo(x1, y1).LineTo(x0, y1).LineTo(x0, y0);
    }
    // Appends raw bytes (tests build damaged streams with it).
    TVecOutlineBuilder& Raw(std::initializer_list<uint8_t> bytes) {
        m_bytes.insert(m_bytes.end(), bytes); return *this;
    }
    // The finished stream, 0x08 appended.
    std::vector<uint8_t> End() const {
        std::vector<uint8_t> out = m_bytes;
        out.push_back(kOpEnd);
        return out;
    }

    // Extent of the points given so far (font units); empty when none.
    bool HasPoints() const { return m_points; }
    float MinX() const { return m_minX; }
    float MaxX() const { return m_maxX; }
    float MinY() const { return m_minY; }
    float MaxY() const { return m_maxY; }

private:
    void Op(uint8_t op) { m_bytes.push_back(op); }
    void Coord(float v) {
        uint16_t s = uint16_t(ToStored(v));
        m_bytes.push_back(uint8_t(s & 0xFF));
        m_bytes.push_back(uint8_t(s >> 8));
    }
    void Track(float x, float y) {
        if (!m_points) { m_minX = m_maxX = x; m_minY = m_maxY = y; m_points = true; }
        m_minX = std::min(m_minX, x); m_maxX = std::max(m_maxX, x);
        m_minY = std::min(m_minY, y); m_maxY = std::max(m_maxY, y);
        m_prevX = x; m_prevY = y;
    }
    // The curve's extreme points between its ends (the ends are tracked).
    void TrackCurve(float cx, float cy, float x, float y) {
        if (!m_points) return;
        float x0 = m_prevX, y0 = m_prevY;
        auto extreme = [&](float a, float b, float c, bool isX) {
            float d = a - 2 * b + c;
            if (d == 0) return;
            float t = (a - b) / d;
            if (t <= 0 || t >= 1) return;
            float v = (1 - t) * (1 - t) * a + 2 * t * (1 - t) * b + t * t * c;
            if (isX) { m_minX = std::min(m_minX, v); m_maxX = std::max(m_maxX, v); }
            else { m_minY = std::min(m_minY, v); m_maxY = std::max(m_maxY, v); }
        };
        extreme(x0, cx, x, true);
        extreme(y0, cy, y, false);
    }

    std::vector<uint8_t> m_bytes;
    bool m_points = false;
    float m_minX = 0, m_maxX = 0, m_minY = 0, m_maxY = 0;
    float m_prevX = 0, m_prevY = 0;
};

class TVecFontWriter {
public:
    struct Glyph {
        uint32_t code = 0;
        float xMin = 0, xMax = 0, yMin = 0, yMax = 0, advance = 0;  // font units
        std::vector<uint8_t> stream;   // ends with 0x08 (or is written as given)
    };

    // Adds a glyph; the records are sorted by code when written unless
    // KeepOrder was asked for (tests of unsorted fonts).
    void Add(const Glyph& g) { m_glyphs.push_back(g); }
    void KeepOrder(bool keep) { m_keepOrder = keep; }

    std::vector<uint8_t> Write() const {
        std::vector<Glyph> glyphs = m_glyphs;
        if (!m_keepOrder)
            std::stable_sort(glyphs.begin(), glyphs.end(),
                             [](const Glyph& a, const Glyph& b) { return a.code < b.code; });
        std::vector<uint8_t> out = {'M', 'V', 'C', '4'};
        Put16(out, uint16_t(glyphs.size()));
        for (int i = 0; i < 6; ++i) out.push_back(0);
        size_t streamsAt = out.size() + 18 * glyphs.size();
        std::vector<uint8_t> streams;
        // Streams already written, keyed by their bytes.
        std::map<std::string, uint32_t> shared;
        for (const Glyph& g : glyphs) {
            uint32_t offset;
            const std::string key(g.stream.begin(), g.stream.end());
            auto it = shared.find(key);
            if (it != shared.end()) {
                offset = it->second;
            } else {
                offset = uint32_t(streamsAt + streams.size());
                shared.emplace(key, offset);
                streams.insert(streams.end(), g.stream.begin(), g.stream.end());
            }
            Put32(out, g.code);
            Put16(out, uint16_t(TVecOutlineBuilder::ToStored(g.xMin)));
            Put16(out, uint16_t(TVecOutlineBuilder::ToStored(g.xMax)));
            Put16(out, uint16_t(TVecOutlineBuilder::ToStored(g.yMin)));
            Put16(out, uint16_t(TVecOutlineBuilder::ToStored(g.yMax)));
            Put16(out, uint16_t(TVecOutlineBuilder::ToStored(g.advance)));
            Put32(out, offset);
        }
        out.insert(out.end(), streams.begin(), streams.end());
        return out;
    }

    static void Put16(std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8));
    }
    static void Put32(std::vector<uint8_t>& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }

private:
    std::vector<Glyph> m_glyphs;
    bool m_keepOrder = false;
};

}  // namespace TR50
