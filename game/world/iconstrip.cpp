// The icon strip and its icons (see iconstrip.h).
#include "game/world/iconstrip.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "core/script/luawrappers.h"
#include "core/window/windowstyle.h"
#include "game/framework/gameenums.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/sfxmanager.h"
#include "game/framework/storyplayer.h"
#include "game/framework/textwindows.h"
#include "game/world/inventory.h"
#include "game/world/scene.h"

namespace TR50 {

namespace {

// These objects are constructed at static initialisation, which ties each class name to its
// creator before any window description can ask for it by that string.
const WindowClassRegistrar s_stripRegistrar("tIconStrip", tIconStrip::GetCreator());
const WindowClassRegistrar s_iconRegistrar("tIcon", tIcon::GetCreator());
const WindowClassRegistrar s_itemLineRegistrar("tItemLine", tItemLine::GetCreator());

constexpr const char* kRolloverSound = "audio/sfx/inv_rollover";
constexpr const char* kDefaultFont = "fonts/arial.mvec";
constexpr int kDefaultCaptionSize = 20;
constexpr int kOvertextSize = 25;
constexpr int kCaptionWidth = 100;
constexpr int kCaptionHeight = 40;
// The widest outline a font table gives the caption.
constexpr int kMaxCaptionOutline = 16;
constexpr int kSpriteLayer = 0;
constexpr int kGlowBlendMode = 2;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Set by a script; until then the caption box is the room's hover label
// box (tScene::ToolTipStyle).
std::optional<TColor> s_captionFill;
// Fill and edge are held apart, so a script may set one of them while the other still follows the
// room's label style.
std::optional<TColor> s_captionEdge;
// Not owned. OnMouseLeave and the destructor clear it, but only while it still names that same
// icon.
tIcon* s_hoverIcon = nullptr;

// The thread to call a held function on: the coroutine running the native
// that asks, when it belongs to the function's state, else the main thread.
lua_State* CallThread(const TLuaObjectWrapper& function)
{
    // A held function can only be pushed on a thread of the Lua state it belongs to, so a running
    // coroutine of another state is passed over.
    lua_State* running = LuaCurrentNativeThread();
    if (running && LuaMainThread(running) == function.GetLuaState()) return running;
    return function.GetLuaState();
}

// The style's integer, held to 0..kMaxStripIcons (a larger one with a log
// line).
int ReadIconCount(TWindowStyle* style, const char* key)
{
    // With a limit of 256, a style value of 300 gives 256 and a log line, while -5, a missing key
    // or a null style gives 0 silently. Loops and products over the count can rely on that range.
    const int value = style ? style->GetInt(key, 0) : 0;
    if (value > kMaxStripIcons) {
        DebugOut(StrFormat("tIconStrip: %s %d is more than %d; %d are used", key, value, kMaxStripIcons,
                           kMaxStripIcons));
        return kMaxStripIcons;
    }
    return std::max(value, 0);
}

}  // namespace

void SetCaptionColorIn(TColor color) { s_captionFill = color; }
void SetCaptionColorEdge(TColor color) { s_captionEdge = color; }
// The fallback is read at each call rather than stored, so a later change of the room's label
// style shows in the captions at once.
TColor GetCaptionColorIn() { return s_captionFill.value_or(tScene::ToolTipStyle().fill); }
TColor GetCaptionColorEdge() { return s_captionEdge.value_or(tScene::ToolTipStyle().edge); }
void ClearCaptionColors()
{
    s_captionFill.reset();
    s_captionEdge.reset();
}

// --- tIcon ---

tIcon::~tIcon()
{
    // The static pointer would dangle if the icon under the pointer were destroyed without a leave
    // event.
    if (s_hoverIcon == this) s_hoverIcon = nullptr;
}

tIcon* tIcon::GetHoverIcon() { return s_hoverIcon; }

void tIcon::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    if (style) SetCommand(style->GetFunction("command"));
}

// The former command is deleted here, and null leaves the icon without one. The caller must not
// delete or reuse the pointer it hands over.
void tIcon::SetCommand(TLuaFunction* command) { m_command.reset(command); }

void tIcon::SetFont(TLuaTable* font)
{
    if (!font) return;
    const str file = font->GetStringAt(1, kDefaultFont);
    const int size = ScriptNumberToInt(font->GetNumberAt(2, kDefaultCaptionSize), "tIcon font size",
                                       kDefaultCaptionSize, 1, 1000);
    // The overtext sprite takes the icon's size at this moment, so SetSize has to come before
    // SetFont, as it does in tIconStrip::Init.
    m_overtext = TTextSprite::Create(GetWidth(), GetHeight(), 0, file, kOvertextSize,
                                     font->GetColorAt(3, TColor(0.0f, 0.0f, 0.0f, 0.0f)), kSpriteLayer);
    m_caption = TTextSprite::Create(kCaptionWidth, kCaptionHeight, 0, file, size,
                                    font->GetColorAt(3, TColor(0.0f, 0.0f, 0.0f, 1.0f)), kSpriteLayer);
    // Must be set before the SetCaption call below, which puts this markup in front of its text.
    m_captionOutline = MakeOutlineTag(font->GetColor("outline_color", TColor(0.0f, 0.0f, 0.0f, 1.0f)),
                                      ScriptNumberToInt(font->GetNumber("outline_size", 0.0), "tIcon outline_size",
                                                        0, 0, kMaxCaptionOutline));
    SetCaption("caption");
}

void tIcon::SetImage(const std::shared_ptr<TTexture>& image)
{
    // Unlike the text setters below, this one makes its sprite itself, on the first image that is
    // not null. Once the sprite exists, a null image only takes its texture away, and Draw then
    // skips the picture.
    if (!m_image) {
        if (!image) return;
        m_image = TSprite::Create(kSpriteLayer, image);
        return;
    }
    m_image->SetTexture(image);
}

void tIcon::SetOvertext(const str& text)
{
    if (m_overtext) m_overtext->SetText(text);
}

void tIcon::SetOvertextColor(const TColor& color)
{
    if (m_overtext) m_overtext->SetColor(color);
}

void tIcon::SetOvertextFlags(int flags)
{
    if (m_overtext) m_overtext->SetFlags(flags);
}

void tIcon::SetCaption(const str& text)
{
    if (m_caption) m_caption->SetText(m_captionOutline + text);
}

bool tIcon::OnPointerOver()
{
    if (IsIconInputRefused()) return false;
    s_hoverIcon = this;
    AddHoverWindowToTop(this);
    // The state bit marks that the entry was already announced, so further moves over the icon are
    // silent. During a story movie the bit stays clear: the icon neither grows nor shows its
    // caption, and the first move after the movie counts as the entry.
    if (!TStoryPlayer::Get().IsActive() && !IsPointerOver()) {
        m_stateFlags |= kPointerOver;
        tSFXManager::GetInstance()->PlaySFX(kRolloverSound, false);
    }
    return true;
}

bool tIcon::OnMouseMove(const TPoint* /*position*/)
{
    if (IsIconInputRefused()) return false;
    return OnPointerOver();
}

bool tIcon::OnMouseLeave()
{
    // There is no test for refused input here, unlike in the other handlers: an icon hovered when
    // a dialog begins must still lose its hover state. Another icon may already have become the
    // hover icon, so the pointer is cleared only if it is this one.
    if (s_hoverIcon == this) s_hoverIcon = nullptr;
    RemoveHoverWindowFromTop(this);
    m_stateFlags &= ~kPointerOver;
    TWindow::OnMouseLeave();
    return true;
}

bool tIcon::OnMouseUp(const TPoint* position)
{
    if (IsIconInputRefused()) return false;
    if (!IsPointerOver()) return TWindow::OnMouseUp(position);
    if (m_command) {
        lua_State* L = CallThread(*m_command);
        TLuaStackRestore keep(L);
        // The function is on the Lua stack before the call and no member is read afterwards, so
        // the command may replace this icon's command while it runs.
        m_command->PushTo(L);
        if (lua_pcall(L, 0, 0, 0) != 0) GlobalLuaError("tIcon::OnMouseUp", LuaToStrState(L, -1));
    }
    // The release counts as handled even when the icon has no command or the command failed.
    return true;
}

void tIcon::Draw()
{
    TRenderer* renderer = TRenderer::Get();
    // Leaves before anything is pushed; from the next step on, each way out has to pop the
    // viewport, and the clip too once it is pushed.
    if (!renderer || m_emptySlot) return;
    // The window tree draws each window in a viewport of its own rectangle;
    // the icon draws in screen coordinates (its caption stands above it), so
    // it takes the whole screen as its viewport and clip.
    renderer->PushViewport(TRect(0, 0, kScreenWidth, kScreenHeight));
    T2dScope scope;
    if (!scope.Began()) {
        renderer->PopViewport();
        return;
    }
    renderer->PushFullScreenClip();
    const TRect rect = GetGlobalRect();
    if (m_image && m_image->GetTexture()) {
        float scale = IsPointerOver() ? 1.2f : 1.0f;
        // The flash state overrides the hover scale: 1 gives 1.2 and 2 gives 1.4 whether or not
        // the pointer is there. Any other value keeps the hover scale, but a nonzero one still
        // gets the glow pass and is never greyed.
        if (m_flash == 1) scale = 1.2f;
        else if (m_flash == 2) scale = 1.4f;
        // A texture draws centred on its position, so the icon's centre is
        // the position, and the hover and flash scales grow about it.
        const TVec2 centre(float(rect.left + rect.right) / 2.0f, float(rect.top + rect.bottom) / 2.0f);
        TDrawSpec spec(centre, 1.0f, scale, 0);
        if (m_flash == 0 && IsIconInputRefused()) {
            spec.color = TColor(0.5f, 0.5f, 0.5f, 1.0f);
            spec.alpha = 0.7f;
        }
        m_image->GetDrawSpec() = spec;
        m_image->Draw(TDrawSpec(), -1);
        // The glow is the same picture drawn a second time over the first, with the same centre
        // and scale, at alpha 0.3 in the glow blend mode.
        if (m_flash != 0) {
            spec.alpha = 0.3f;
            spec.blendMode = kGlowBlendMode;
            m_image->GetDrawSpec() = spec;
            m_image->Draw(TDrawSpec(), -1);
        }
    }
    if (m_caption && IsPointerOver()) DrawCaption();
    if (m_overtext) {
        m_overtext->GetDrawSpec() = TDrawSpec(TVec2(float(rect.left), float(rect.top)), 1.0f, 1.0f, 0);
        m_overtext->Draw(TDrawSpec(), -1);
    }
    scope.End();
    renderer->PopClip();
    renderer->PopViewport();
}

// The caption centred on the icon with its bottom on the icon's top edge,
// over a box of the fill colour outlined in the edge colour, the text's
// bounds grown by the room's label margins: a room's hover label.
void tIcon::DrawCaption()
{
    const TRect rect = GetGlobalRect();
    // Clears the position left by the last frame's draw, so that the text is measured from a
    // neutral spec.
    m_caption->GetDrawSpec() = TDrawSpec();
    TRect bounds;
    m_caption->GetTextBounds(bounds, TDrawSpec());
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    const int centre = (rect.left + rect.right) / 2;
    const tScene::tToolTipStyle& tip = tScene::ToolTipStyle();
    // The halves are rounded apart so that an odd width loses no pixel: with the centre at 132 and
    // a text 51 wide, the box runs from 107 to 158 before the margins are added.
    const TRect box(centre - width / 2 - tip.marginX, rect.top - height - tip.marginY,
                    centre + (width + 1) / 2 + tip.marginX, rect.top + tip.marginY);
    tScene::DrawLabelBox(box, GetCaptionColorIn(), GetCaptionColorEdge());
    const TVec2& origin = m_caption->GetOrigin();
    // Subtracting the bounds' own offset puts the visible text, not the sprite's corner, at the
    // box: with centre 132, width 51 and bounds.left 3, x is 104 plus the origin, and the text
    // begins 3 further on, at 107.
    const TVec2 position(float(centre - width / 2 - bounds.left) + origin.x,
                         float(rect.top - bounds.bottom) + origin.y);
    m_caption->GetDrawSpec() = TDrawSpec(position, 1.0f, 1.0f, 0);
    m_caption->Draw(TDrawSpec(), -1);
}

// --- tIconStrip ---

void tIconStrip::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    m_maxIcons = ReadIconCount(style, "maxicons");
    const str iconBase = style ? style->GetString("iconbase", str()) : str();
    const int baseX = style ? style->GetInt("ibase_x", 0) : 0;
    m_iconSpacing = style ? style->GetInt("igap_x", 0) : 0;
    m_iconHeight = style ? style->GetInt("h", 0) : 0;
    m_bag = style ? style->GetInt("bag", 0) : 0;
    m_visibleIcons = ReadIconCount(style, "visibleicons");
    // Both objects are owned only for the length of Init. Each icon keeps the function the
    // generator returned, not the generator.
    std::unique_ptr<TLuaFunction> generator(style ? style->GetFunction("icongen") : nullptr);
    std::unique_ptr<TLuaTable> font(style ? style->GetTable("font") : nullptr);

    // Computed in 64 bits and clamped, since the style's numbers may overflow an int. A gap of 64
    // with 8 visible icons and a base of 10 gives a width of 522.
    SetSize(int(std::clamp<int64_t>(int64_t(m_iconSpacing) * m_visibleIcons + baseX, INT32_MIN, INT32_MAX)),
            GetHeight());
    bool reported = false;
    for (int i = 0; i < m_maxIcons; ++i) {
        auto* icon = new tIcon();
        // Refresh finds the icons again by name, as the bag's name followed by "_obj_" and the
        // index, so "iconbase" has to be the bag's name followed by "_obj" for them to be found.
        icon->SetName(StrFormat("%s_%d", iconBase, i));
        icon->SetPosition(int(std::clamp<int64_t>(baseX + int64_t(i) * m_iconSpacing, INT32_MIN, INT32_MAX)), 0);
        icon->SetSize(m_iconSpacing, GetHeight());
        icon->SetFont(font.get());
        if (generator) {
            // A failing generator leaves the icon without a command; its
            // error is shown for the first icon only.
            lua_State* L = CallThread(*generator);
            TLuaStackRestore keep(L);
            generator->PushTo(L);
            // The generator is called with the bag and then the icon's index, counted from 0. An
            // answer that is not a function leaves the icon without a command and is not reported.
            lua_pushnumber(L, m_bag);
            lua_pushnumber(L, i);
            if (lua_pcall(L, 2, 1, 0) != 0) {
                if (!reported) GlobalLuaError("tIconStrip::init", LuaToStrState(L, -1));
                reported = true;
            } else if (lua_isfunction(L, -1)) {
                icon->SetCommand(new TLuaFunction(L));
            }
        }
        AddChild(icon, true);
    }
}

bool tIconStrip::OnMouseDown(const TPoint* /*position*/) { return true; }

float tIconStrip::GetVisibleExtent() const
{
    const int count = m_inventory ? m_inventory->GetCount() : 0;
    // The count is above a number that is at least 0, so the division is never by zero. With 8
    // slots of 64 and 10 items the extent is 51.2; the icons keep their full width and overlap.
    if (m_visibleIcons < count) return float(m_visibleIcons) * float(m_iconSpacing) / float(count);
    return float(m_iconSpacing);
}

void tIconStrip::Refresh(str& text)
{
    const int count = m_inventory ? m_inventory->GetCount() : 0;
    const str usage = InventoryUsageKey();
    const float extent = GetVisibleExtent();
    const str prefix = str(LookupBAGName(m_bag)) + "_obj_";
    int index = 0;
    if (m_inventory) {
        for (const auto& [key, item] : m_inventory->GetItems()) {
            // The index advances for each item, even one that is skipped below, so an item's place
            // depends only on its key order.
            const int i = index++;
            tIcon* icon = WindowCast<tIcon>(FindChild(prefix + StrFormat("%d", i), -1));
            // Items beyond the strip's last icon have no window. They are left out, and their text
            // is not considered for the answer either.
            if (!icon) continue;
            // Clamped as a double because converting an out of range value to int is undefined.
            // The fraction is dropped: at an extent of 51.2, icon 3 stands at 153.
            icon->SetPosition(int(std::clamp(double(i) * extent, double(INT32_MIN), double(INT32_MAX))),
                              icon->GetPosition().y);
            if (key.IsEmpty()) {
                icon->SetVisible(false);
                continue;
            }
            const bool show = key != usage && key != m_animatedKey && item.visible;
            // The bar's own image is preferred, with the item's general one as the fallback.
            TTexturePtr image = FindInventoryImage(item.barAnim);
            if (!image) image = FindInventoryImage(item.anim);
            // When one item is in use and another is under the pointer, both match, and the one
            // later in key order gives the text.
            if (key == usage || icon->IsPointerOver()) text = item.text;
            // An item without an image leaves its slot empty rather than
            // showing what the slot held before.
            const bool drawn = show && image;
            icon->SetEmptySlot(!drawn);
            icon->SetImage(drawn ? image : nullptr);
            icon->SetVisible(true);
            icon->SetFlash(item.flash);
            icon->SetSize(m_iconSpacing, m_iconHeight);
            icon->SetOvertextColor(item.overtextColor);
            icon->SetOvertextFlags(item.overtextFlags);
            icon->SetOvertext(tInventory::GetOvertextWithOutline(item));
            icon->SetCaption(item.text);
        }
    }
    // Slots past the last item are hidden each time, as they may still show items of a fuller
    // inventory from an earlier refresh.
    for (int i = count; i < m_maxIcons; ++i)
        if (TWindow* icon = FindChild(prefix + StrFormat("%d", i), -1)) icon->SetVisible(false);
}

// --- tItemLine ---

TRect tItemLine::GetBoxRect() const
{
    // The text bounds are relative to the window, so the window's corner is added to get screen
    // coordinates. The final intersection cuts off margins that would stick out of the window.
    TRect text;
    GetTextBounds(&text);
    if (text.IsEmpty()) return TRect();
    const tScene::tToolTipStyle& tip = tScene::ToolTipStyle();
    const TRect window = GetGlobalRect();
    const TRect box(window.left + text.left - tip.marginX, window.top + text.top - tip.marginY,
                    window.left + text.right + tip.marginX, window.top + text.bottom + tip.marginY);
    return TRect(std::max(box.left, window.left), std::max(box.top, window.top), std::min(box.right, window.right),
                 std::min(box.bottom, window.bottom));
}

void tItemLine::Draw()
{
    const TRect box = GetBoxRect();
    TRenderer* renderer = TRenderer::Get();
    if (renderer && !box.IsEmpty()) {
        // The box in screen coordinates, as the caption's: the whole screen
        // is the viewport while it is filled.
        renderer->PushViewport(TRect(0, 0, kScreenWidth, kScreenHeight));
        T2dScope scope;
        if (scope.Began()) {
            tScene::DrawLabelBox(box, tScene::ToolTipStyle().fill, tScene::ToolTipStyle().edge);
            scope.End();
        }
        // Popped before the text is drawn, because the base class draws in the window's own
        // viewport, not the whole screen. The box comes first so that the text lies on top of it.
        renderer->PopViewport();
    }
    OutlineText::Draw();
}

str RefreshInventoryStrip(TWindow* window, tInventory* inventory)
{
    tIconStrip* strip = WindowCast<tIconStrip>(window);
    if (!strip) return str();
    // The strip keeps only a plain pointer, renewed at each call. A null inventory counts as no
    // items, so Refresh hides the icons and the answer stays empty.
    strip->SetInventory(inventory);
    str text;
    strip->Refresh(text);
    return text;
}

}  // namespace TR50
