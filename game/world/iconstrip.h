// The inventory's icon strip in the HUD: the window classes "tIconStrip" and
// "tIcon". A window description of the game window creates the strip by
// name; the strip makes its icons as children. Each frame the game window
// hands the strip its bag's inventory and asks for a refresh: one icon per
// item in key order, squeezed together when more items than slots, an
// empty slot for the item in use and for hidden items, and the name of the
// item in use or under the pointer as the answer. An icon grows under the
// pointer, shows a caption and the item's overtext, plays a rollover sound
// once per entry and runs its command when clicked; while the active scene
// is in DIALOG mode icons take no input and are drawn greyed. A press
// anywhere on the strip is the strip's, never the room's.
//
// Style keys of the strip: "maxicons" and "visibleicons" (0 to 256),
// "iconbase", "ibase_x", "igap_x", "h", "bag", "icongen" (a Lua function
// giving icon i of the bag its command) and "font" ({ file, size, colour }).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/color.h"
#include "core/base/str.h"
#include "core/render/sprite.h"
#include "core/window/textsprite.h"
#include "game/framework/qzwindow.h"
#include "game/framework/textwindows.h"

namespace TR50 {

class TLuaFunction;
class TLuaTable;
class TTexture;
class tInventory;

// The largest number of icons and slots a strip takes.
constexpr int kMaxStripIcons = 256;

// The caption box colours of every icon: fill and edge. Until a script
// sets them (the Lua globals of those names), those of the room's hover
// label box (tScene::ToolTipStyle), so that a caption reads as a room's
// label on any background.
void SetCaptionColorIn(TColor color);
void SetCaptionColorEdge(TColor color);
TColor GetCaptionColorIn();
TColor GetCaptionColorEdge();
// Back to the room's label colours.
void ClearCaptionColors();

class tIcon : public TGameWindowClass<tIcon, TWindow> {
public:
    static constexpr const char* kClassName = "tIcon";

    // Bit 0 of the state flags.
    static constexpr int32_t kPointerOver = 1;

    tIcon() = default;
    // Stops being the hover window.
    ~tIcon() override;

    // An icon from a window description: the style's "command".
    void Init(TWindowStyle* style) override;
    // The image (scaled under the pointer or by the flash state, greyed
    // while input is refused, a glow pass when flashing), the caption box
    // under the pointer and the overtext; nothing of them for an empty slot.
    void Draw() override;
    // Refused input: false. Else the pointer-over handling; true.
    bool OnMouseMove(const TPoint* position) override;
    // The pointer left: the bit is cleared; true.
    bool OnMouseLeave() override;
    // Refused input: false. With the pointer over the icon, runs the command
    // (errors shown as "tIcon::OnMouseUp"); true.
    bool OnMouseUp(const TPoint* position) override;

    // The pointer came over the icon: it becomes the hover window and joins
    // the top modal window's hover list; the first time per entry (and not
    // while a story movie plays) the rollover sound plays. False while input
    // is refused.
    bool OnPointerOver();

    // With a table (null: nothing): the overtext sprite the size of the icon
    // (font of entry 1, size 25, colour of entry 3) and the caption sprite
    // of 100 by 40 (font of entry 1, size of entry 2, colour of entry 3,
    // outlined as "outline_color" and "outline_size" (0 to 16) say).
    void SetFont(TLuaTable* font);
    // Each does nothing while its sprite does not exist.
    void SetImage(const std::shared_ptr<TTexture>& image);
    void SetOvertext(const str& text);
    void SetOvertextColor(const TColor& color);
    void SetOvertextFlags(int flags);
    void SetCaption(const str& text);

    // Takes ownership (null: none).
    void SetCommand(TLuaFunction* command);
    bool HasCommand() const { return m_command != nullptr; }

    int32_t GetStateFlags() const { return m_stateFlags; }
    bool IsPointerOver() const { return (m_stateFlags & kPointerOver) != 0; }
    bool IsEmptySlot() const { return m_emptySlot; }
    void SetEmptySlot(bool empty) { m_emptySlot = empty; }
    int32_t GetFlash() const { return m_flash; }
    void SetFlash(int32_t flash) { m_flash = flash; }
    const TSpritePtr& GetImageSprite() const { return m_image; }
    const TTextSpritePtr& GetOvertextSprite() const { return m_overtext; }
    const TTextSpritePtr& GetCaptionSprite() const { return m_caption; }

    // The icon under the pointer (the game's hover window), or null.
    static tIcon* GetHoverIcon();

private:
    void DrawCaption();

    int32_t m_stateFlags = 0;
    std::unique_ptr<TLuaFunction> m_command;
    TTextSpritePtr m_overtext;
    TTextSpritePtr m_caption;
    // The outline markup put before every caption.
    str m_captionOutline;
    TSpritePtr m_image;
    bool m_emptySlot = false;
    int32_t m_flash = 0;
};

class tIconStrip : public TGameWindowClass<tIconStrip, TWindow> {
public:
    static constexpr const char* kClassName = "tIconStrip";

    // Reads the style, sets the strip's width to igap_x x visibleicons +
    // ibase_x and makes the icons "<iconbase>_<i>" for i below maxicons.
    void Init(TWindowStyle* style) override;
    // A press on the strip, on an icon (which passes it on) or on the board
    // between them, is the strip's: handled, so it never reaches the room
    // underneath, where it would walk the heroine to the point above the
    // slot. An icon's command runs on the release (tIcon::OnMouseUp).
    bool OnMouseDown(const TPoint* position) override;

    void SetInventory(tInventory* inventory) { m_inventory = inventory; }
    tInventory* GetInventory() const { return m_inventory; }
    // The horizontal distance between icons: igap_x, or visibleicons x
    // igap_x / count when more items than slots.
    float GetVisibleExtent() const;
    // Lays the icons out for the inventory's items (see the file comment);
    // text becomes the name of the item in use or under the pointer and is
    // left alone when there is none.
    void Refresh(str& text);

    int GetMaxIcons() const { return m_maxIcons; }
    int GetVisibleIcons() const { return m_visibleIcons; }
    int GetBag() const { return m_bag; }
    int GetIconSpacing() const { return m_iconSpacing; }
    int GetIconHeight() const { return m_iconHeight; }
    // The key of the item the item-added animation holds (always empty: no
    // part of the game starts that animation).
    const str& GetAnimatedKey() const { return m_animatedKey; }

private:
    str m_animatedKey;
    int32_t m_maxIcons = 0;
    int32_t m_visibleIcons = 0;
    int32_t m_bag = 0;
    int32_t m_iconSpacing = 0;
    int32_t m_iconHeight = 0;
    tInventory* m_inventory = nullptr;
};

// The line above the strip naming the item in use or under the pointer (the
// window class "tItemLine", a "Text" with its outline keys): its text is
// drawn over a box as a room's hover label is, the text's bounds grown by
// the label margins and kept inside the window, so that it reads on any
// background; nothing while the text is empty.
class tItemLine : public TGameWindowClass<tItemLine, OutlineText> {
public:
    static constexpr const char* kClassName = "tItemLine";

    void Draw() override;
    // The box behind the text in screen coordinates; empty while no text
    // is laid out.
    TRect GetBoxRect() const;
};

// The game window's per-frame step for one bag (the world seam's strip
// description): when the window is a strip it shows the inventory, and the
// answer is the name of the item in use or under the pointer; else empty.
str RefreshInventoryStrip(TWindow* window, tInventory* inventory);

}  // namespace TR50
