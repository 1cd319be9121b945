// Writes binary animation descriptions (".anm") for tests and the fuzz
// target: a little-endian writer of tags, numbers and counted strings, and
// a whole description from the fields the reader fills.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/render/animatedtexture.h"

namespace TR50Test {

class AnmWriter {
public:
    // Byte by byte: gcc 12 at -O2 takes a four-byte range insert into an
    // empty vector for an overflow (-Wstringop-overflow).
    AnmWriter& Tag(const char* tag) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(tag[i]));
        return *this;
    }
    AnmWriter& Int(int32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(uint32_t(value) >> (8 * i)));
        return *this;
    }
    AnmWriter& Float(float value) {
        int32_t bits;
        std::memcpy(&bits, &value, 4);
        return Int(bits);
    }
    AnmWriter& String(const std::string& text) {
        Int(int32_t(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    std::vector<uint8_t> bytes;
};

// The description of d in the layout of that version; "SCRP" with d.script
// follows the frames when withScript is set. Only the first d.frameCount
// frames are written.
inline std::vector<uint8_t> WriteAnm(const TR50::TAnimatedTextureData& d, int32_t version, bool withScript) {
    AnmWriter w;
    w.Tag("ANIM").Int(0).Int(version).String(d.name.c_str()).String(d.source.c_str());
    w.Tag("IMGN").Int(d.regX).Int(d.regY).Int(d.width).Int(d.height);
    if (version == 1)
        for (int i = 0; i < 4; ++i) w.Float(0.5f);
    w.String(d.imageName.c_str()).String(d.maskName.c_str());
    w.Tag("FRMS").Int(d.frameCount);
    for (int i = 0; i < d.frameCount; ++i) {
        const TR50::TAnimationFrame& f = d.frames[size_t(i)];
        w.Int(f.regX).Int(f.regY).Int(f.x).Int(f.y).Int(f.w).Int(f.h);
        if (version > 1) w.Float(f.alpha);
        for (float v : f.transform) w.Float(v);
        w.String(f.name.c_str()).Int(int32_t(f.anchors.size()));
        for (const TR50::TFrameAnchor& a : f.anchors) w.Int(a.x).Int(a.y).String(a.name.c_str());
    }
    if (withScript) w.Tag("SCRP").String(d.script.c_str());
    return w.bytes;
}

}  // namespace TR50Test
