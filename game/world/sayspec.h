// How spoken text is shown: the text box, font, colours and outline,
// alignments, the point where a bubble's tail meets the speaker, the bubble
// mode and two bubble images with the text box and tail point of each.
// Scenes and actors each hold one by value; scripts fill it from a Lua
// table (LuaToSaySpec) or change some fields (ApplySayTable).
//
// Font names from a table are checked through the file layer's existence
// test only; a name holding ".." or an absolute path is refused (the font
// becomes the default one, with a log line), so no font is read from
// outside the game's folders.
#pragma once

#include <array>
#include <cstdint>

#include "core/base/color.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "game/framework/luaconvert.h"

namespace TR50 {

class LuaStack;
class qzLuaObj;

struct tSayBubble {
    str image;
    TRect textBox;
    TVec2 tail;
};

struct tSaySpec {
    TRect box{0, 0, 0, 0};
    TVec2 anchorInBox{0.0f, 0.0f};
    int32_t anchorFlags = 0;  // bit 0: "anchor_in_box" was given
    int32_t textFlags = 0;
    str font;
    int32_t lineHeight = 0;  // the text's point size
    int32_t linePadding = 0;
    TColor color{0.0f, 0.0f, 0.0f, 0.0f};
    bool fixed = false;
    int32_t bubbleMode = 0;  // BUBBLE bits
    std::array<tSayBubble, 2> bubbles{{
        {str("quest/shared/bubble_a_small"), TRect(80, 47, 275, 119), TVec2(170.0f, 168.0f)},
        {str("quest/shared/bubble_a"), TRect(35, 27, 300, 115), TVec2(170.0f, 180.0f)},
    }};
    TVec2 mouthInActor{0.0f, -120.0f};
    TColor outlineColor{0.0f, 0.0f, 0.0f, 0.0f};
    int32_t outlineSize = 0;
    int32_t clamp = 0;  // CLAMP
    int32_t boxVAlign = 1;
    int32_t boxHAlign = 1;
    int32_t textVAlign = 1;
    int32_t textHAlign = 1;
    float angle = 0.0f;

    // Changes the fields whose keys the table holds; the rest stay.
    void ApplySayTable(qzLuaObj& table);
    // The bubble slot for the text: the first whose text box holds it, else
    // the one with the larger box (0 when both slots are empty).
    int ChooseBubble(const str& text) const;
    // The outline markup for the colour (the outline colour when null);
    // empty when the outline size is 0 or below.
    str GetOutlineTag(const TColor* color = nullptr) const;
};

// The defaults, changed by the table at the index when it is one.
tSaySpec LuaToSaySpec(LuaStack& stack, int index);

// A say style argument of a bound method ("SetSaySpec").
template <>
struct LuaArg<tSaySpec> {
    static tSaySpec Get(LuaStack& s, int i) { return LuaToSaySpec(s, i); }
};

}  // namespace TR50
