// The say style: applying script tables, choosing a bubble by
// measuring the text, and the outline markup.
#include "game/world/sayspec.h"

#include <lua.hpp>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/file/file.h"
#include "core/window/textsprite.h"
#include "game/framework/luaobject.h"
#include "game/framework/textwindows.h"

namespace TR50 {

namespace {

// A name that could reach outside the game's folders.
bool IsRefusedFontPath(const str& name)
{
    // The test finds ".." anywhere in the name, so a harmless name such as "a..b.mvec" is refused
    // too.
    const char* p = name.c_str();
    if (name.Find("..") >= 0) return true;
    if (p[0] == '/' || p[0] == '\\') return true;
    // "C:..." and the like.
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// The font the table names: ".mvec" appended when missing, then the name
// as given or under "fonts/", whichever exists first; empty when refused.
str ResolveSayFont(const str& given)
{
    str name = given;
    // The extension is added before the checks, so they see the name that would be opened: "arial"
    // is looked for as "arial.mvec", then as "fonts/arial.mvec".
    if (name.Find(".mvec") < 0) name += ".mvec";
    // Refusal comes before the first file test, so a refused name never reaches the file system
    // from here.
    if (IsRefusedFontPath(name)) {
        DebugOut(StrFormat("Say table: the font %s is outside the game's folders; the default font is used",
                           name));
        return str();
    }
    if (!TFileSystem::FileExists(name)) {
        const str underFonts = str("fonts/") + name;
        if (TFileSystem::FileExists(underFonts)) return underFonts;
    }
    // A name found in neither place is still returned, so only a refusal gives the empty string.
    return name;
}

// "bubble": a boolean gives 0 or 1, a number its integer, anything else 0.
int ReadBubbleMode(qzLuaObj& table)
{
    table.PushField("bubble");
    LuaStack& stack = table.GetStack();
    const int type = stack.Type(-1);
    // The type is tested first because Lua would convert a numeric string: "2" in quotes counts as
    // 0 here, the number 2 as 2.
    const int mode = type == LUA_TBOOLEAN || type == LUA_TNUMBER ? stack.ToInt(-1) : 0;
    stack.Pop(1);
    return mode;
}

}  // namespace

void tSaySpec::ApplySayTable(qzLuaObj& table)
{
    // The size is taken before the corner moves, since it depends on the old edges. With the box
    // 0, 0, 1024, 768 and a table holding only x = 100, the right edge becomes 1124: the box moves
    // and keeps its width.
    const int32_t w = table.HasField("w") ? table.GetInt("w") : box.Width();
    const int32_t h = table.HasField("h") ? table.GetInt("h") : box.Height();
    if (table.HasField("x")) box.left = table.GetInt("x");
    if (table.HasField("y")) box.top = table.GetInt("y");
    // Script numbers can be large, and a plain signed sum that overflows is undefined in C++,
    // hence WrapAdd.
    box.right = WrapAdd(box.left, w);
    box.bottom = WrapAdd(box.top, h);
    // A whole "box" is read last, so it wins over x, y, w and h in the same table.
    if (table.HasField("box")) box = table.GetRect("box");

    if (table.HasField("mouth_in_actor")) mouthInActor = table.GetVec2("mouth_in_actor", mouthInActor);
    if (table.HasField("clamp")) clamp = table.GetInt("clamp");
    if (table.HasField("flags")) textFlags = table.GetInt("flags");
    if (table.HasField("anchor_in_box")) {
        anchorInBox = table.GetVec2("anchor_in_box", anchorInBox);
        // The bit is only ever set here; a later table without the key leaves it and the earlier
        // anchor in force.
        anchorFlags |= 1;
    }
    if (table.HasField("font")) font = ResolveSayFont(table.GetString("font"));
    if (table.HasField("lineheight")) lineHeight = table.GetInt("lineheight");
    if (table.HasField("linepadding")) linePadding = table.GetInt("linepadding");
    if (table.HasField("fixed")) fixed = table.GetInt("fixed") != 0;
    if (table.HasField("bubble")) bubbleMode = ReadBubbleMode(table);

    for (int i = 0; i < int(bubbles.size()); ++i) {
        // The keys are "bubble_0" and "bubble_1". A slot's table may give just some fields; the
        // others keep their values.
        qzLuaTable* slot = table.GetTable(StrFormat("bubble_%d", i));
        if (!slot) continue;
        tSayBubble& bubble = bubbles[size_t(i)];
        if (slot->HasField("bubble_file")) bubble.image = slot->GetString("bubble_file");
        if (slot->HasField("bubble_mouth")) bubble.tail = slot->GetVec2("bubble_mouth", bubble.tail);
        if (slot->HasField("bubble_box")) bubble.textBox = slot->GetRect("bubble_box");
        // The wrapper from GetTable belongs to this loop and is freed on each pass.
        delete slot;
    }

    // "anchor" sets both vertical alignments and must be read before the specific keys, which then
    // override it: anchor = 2 with valign_box = 0 leaves the text at 2 and the box at 0.
    if (table.HasField("anchor")) {
        textVAlign = table.GetInt("anchor");
        boxVAlign = textVAlign;
    }
    if (table.HasField("halign_text")) textHAlign = table.GetInt("halign_text");
    if (table.HasField("valign_text")) textVAlign = table.GetInt("valign_text");
    if (table.HasField("halign_box")) boxHAlign = table.GetInt("halign_box");
    if (table.HasField("valign_box")) boxVAlign = table.GetInt("valign_box");

    if (table.HasField("outline_color")) outlineColor = table.GetColor("outline_color");
    if (table.HasField("outline_size")) outlineSize = table.GetInt("outline_size");
    if (table.HasField("color")) color = table.GetColor("color");
    if (table.HasField("angle")) angle = table.GetNumber("angle", 0.0f);
}

int tSaySpec::ChooseBubble(const str& text) const
{
    int best = 0;
    int64_t bestArea = 0;
    for (int i = 0; i < int(bubbles.size()); ++i) {
        const tSayBubble& bubble = bubbles[size_t(i)];
        if (bubble.image.IsEmpty()) continue;
        // The sizes are widened to 64 bits so that the area of a large script-given box does not
        // overflow.
        const int64_t w = bubble.textBox.Width();
        const int64_t h = bubble.textBox.Height();
        TTextSpritePtr sprite = TTextSprite::Create(int(w), int(h), textFlags, font, lineHeight, color, 0);
        // Without a sprite the text cannot be measured, so the slot can only be picked by its
        // area.
        if (sprite) {
            sprite->SetPadding(linePadding);
            sprite->SetText(text);
            TRect bounds;
            sprite->GetTextBounds(bounds, TDrawSpec());
            if (bounds.Width() <= w && bounds.Height() <= h) return i;
        }
        // The default boxes have areas 195 * 72 = 14040 and 265 * 88 = 23320, so text that fits
        // neither goes to slot 1. The strict comparison keeps the earlier slot on a tie.
        if (w * h > bestArea) {
            best = i;
            bestArea = w * h;
        }
    }
    return best;
}

str tSaySpec::GetOutlineTag(const TColor* colour) const
{
    return MakeOutlineTag(colour ? *colour : outlineColor, outlineSize);
}

tSaySpec LuaToSaySpec(LuaStack& stack, int index)
{
    tSaySpec spec;
    if (stack.IsTable(index)) {
        // The wrapper is built from the top of the stack, so a copy is pushed there and the
        // caller's argument stays at its index.
        stack.PushValue(index);
        qzLuaTable table(stack.GetState(), "spectable");
        spec.ApplySayTable(table);
    }
    return spec;
}

}  // namespace TR50
