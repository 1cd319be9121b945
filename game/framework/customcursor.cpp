// The custom cursor window, its image preparation and the named cursors
// (see customcursor.h).
#include "game/framework/customcursor.h"

#include <optional>

#include "core/base/drawspec.h"
#include "core/base/log.h"
#include "core/engine/application.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/render/sprite.h"
#include "core/render/texture.h"
#include "core/window/modalwindow.h"
#include "core/window/windowmanager.h"
#include "game/framework/helpers.h"
#include "game/framework/sceneimagering.h"

namespace TR50 {

namespace {

// The hardware cursor's size.
constexpr int kCursorSize = 32;

// Looks the platform object up on each call, so the host can exist before the platform does;
// without one, cursor calls do nothing.
class TPlatformCursorHost : public TCursorHost {
public:
    void SetCursor(std::shared_ptr<TTexture> texture, int hotX, int hotY) override
    {
        if (TPlatform* platform = TPlatform::Get()) platform->SetCursor(std::move(texture), hotX, hotY);
    }
    void ShowCursor(bool visible) override
    {
        if (TPlatform* platform = TPlatform::Get()) platform->ShowCursor(visible);
    }
    void AddResetTask(TTask* task) override
    {
        // The caller has given up ownership of the task, so with no list to take it, it must be
        // freed here.
        if (TPlatform* platform = TPlatform::Get()) platform->AddResetTask(task);
        else delete task;
    }
};

TCursorHost* s_host = nullptr;
// Set by GetCustomCursor and cleared by the window's destructor, so the reset listener never
// reaches a destroyed window.
TCustomCursor* s_cursor = nullptr;
bool s_customCursors = false;

uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

}  // namespace

void SetCursorHost(TCursorHost* host) { s_host = host; }

TCursorHost& GetCursorHost()
{
    static TPlatformCursorHost platformHost;
    return s_host ? *s_host : platformHost;
}

// --- TCustomCursor ---

TCustomCursor::TCustomCursor() { SetName("TCustomCursor"); }

TCustomCursor::~TCustomCursor()
{
    if (s_cursor == this) s_cursor = nullptr;
}

bool TCustomCursor::OnAttach()
{
    TWindowManager* windows = GetWindowManager();
    if (TWindow* root = windows ? windows->GetRootWindow() : nullptr) SetSize(root->GetWidth(), root->GetHeight());
    return true;
}

// The platform pointer is hidden while the sprite is drawn instead, or two pointers would show.
void TCustomCursor::ShowPlatformCursor() { GetCursorHost().ShowCursor(m_hardware && m_enabled); }

bool TCustomCursor::OnMouseMove(const TPoint* position)
{
    TWindowManager* windows = GetWindowManager();
    if (TModalWindow* top = windows ? windows->GetTopModalWindow() : nullptr) top->AddHoverWindow(this);
    ShowPlatformCursor();
    // A null position keeps the last point, yet still ends the gone state below.
    if (position) m_pointer = *position;
    m_gone = false;
    return false;
}

bool TCustomCursor::OnMouseLeave()
{
    TWindowManager* windows = GetWindowManager();
    if (TModalWindow* top = windows ? windows->GetTopModalWindow() : nullptr) top->RemoveHoverWindow(this);
    m_gone = true;
    return false;
}

void TCustomCursor::Draw()
{
    if (m_gone) return;
    ShowPlatformCursor();
    if (!m_enabled || !m_sprite || m_hardware) return;
    // The matrix carries only the mouse position; the hot spot is already in the sprite's offset,
    // set by SetCursorTexture.
    m_sprite->GetDrawSpec().matrix.SetTranslation(TVec2(float(m_pointer.x), float(m_pointer.y)));
    // Declared outside the if so that the 2D scope, when there is a renderer, lasts until the
    // sprite is drawn.
    std::optional<T2dScope> scope;
    if (TRenderer::Get()) scope.emplace();
    m_sprite->Draw(TDrawSpec(), -1);
}

void TCustomCursor::UseSystemCursor()
{
    // Marking the arrow as a hardware cursor keeps Draw from painting the old sprite over it.
    m_hardware = true;
    GetCursorHost().SetCursor(nullptr, 0, 0);
}

void TCustomCursor::SetCursorTexture(const std::shared_ptr<TTexture>& texture, const TPoint& hotSpot)
{
    m_source = texture;
    m_hotSpot = hotSpot;
    // Must run before the sprite is touched: BuildImage may replace m_image with a texture of
    // another size, which the sprite then has to be given.
    BuildImage();
    if (!m_sprite) m_sprite = TSprite::Create(1, m_image);
    m_sprite->SetTexture(m_image);
    m_sprite->GetDrawSpec().offset = TVec2(float(m_hotSpot.x), float(m_hotSpot.y));
    m_sprite->GetDrawSpec().flags = kDrawUseOffset;
}

void TCustomCursor::Rebuild() { SetCursorTexture(m_source, m_hotSpot); }

// Turns m_source into m_image in three steps: choose the target size, convert the pixels, then
// decide between hardware cursor and drawn sprite. The early returns leave the previous image and
// mode in place.
void TCustomCursor::BuildImage()
{
    if (!m_source) return;
    const int w = m_source->GetWidth();
    const int h = m_source->GetHeight();
    if (w <= 0 || h <= 0) {
        DebugOut("Texturelock failed for TCustomCursor");
        return;
    }
    TPixelLock source(m_source, kLockReadOnlyMode);
    if (!source.Holds()) {
        DebugOut("Texturelock failed for TCustomCursor");
        return;
    }
    const uint32_t* src = source.Pixels();
    const int srcPitch = source.Pitch();
    // Reads outside the source give a clear pixel, which pads images smaller than the target. The
    // pitch counts pixels here, not bytes.
    auto at = [&](int x, int y) -> uint32_t {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0u;
        return src[size_t(y) * size_t(srcPitch) + size_t(x)];
    };

    // Opaque pixels may reach column and row 32 and still fit; the 32 x 32
    // target then drops them.
    bool fits = true;
    // Only pixels that are not fully clear count, so a 48 x 48 image with its drawing in the top
    // left corner is cropped to 32 x 32, not halved.
    for (int y = 0; y < h && fits; ++y) {
        for (int x = 0; x < w; ++x) {
            if (Alpha(at(x, y)) != 0 && (x > kCursorSize || y > kCursorSize)) {
                fits = false;
                break;
            }
        }
    }
    int dw = fits ? kCursorSize : w;
    int dh = fits ? kCursorSize : h;
    bool halve = false;
    // Halving needs both sides in 33..64 and the option off. A 64 x 20 image with pixels too far
    // right keeps its size and is drawn as a sprite.
    if (!fits && !s_customCursors && w > kCursorSize && w <= 2 * kCursorSize && h > kCursorSize &&
        h <= 2 * kCursorSize) {
        halve = true;
        dw = dh = kCursorSize;
    }

    if (!m_image || m_image->GetWidth() != dw || m_image->GetHeight() != dh)
        m_image = TTexture::Create(dw, dh, true, 0);
    bool partial = false;
    if (TPixelLock image(m_image, kLockWriteOnly); image.Holds()) {
        uint32_t* dst = image.Pixels();
        const int dstPitch = image.Pitch();
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                uint32_t out;
                if (halve) {
                    int sx = 2 * x, sy = 2 * y;
                    uint32_t four[4] = {0u, 0u, 0u, 0u};
                    // With a source 40 wide, target column 20 would start at source column 40,
                    // outside the image, so the cell stays clear.
                    if (sx < w && sy < h) {
                        // An odd side has no partner for its last pixel, which is sampled twice:
                        // at width 41, target column 20 reads source column 40 both times.
                        int x1 = sx + 1 < w ? sx + 1 : sx;
                        int y1 = sy + 1 < h ? sy + 1 : sy;
                        four[0] = at(sx, sy);
                        four[1] = at(x1, sy);
                        four[2] = at(sx, y1);
                        four[3] = at(x1, y1);
                    }
                    uint32_t r = 0, g = 0, b = 0, alphaSum = 0, count = 0;
                    for (uint32_t p : four) {
                        // Clear pixels are left out of the colour average, or their hidden colour
                        // would tint the pointer's edge.
                        if (Alpha(p) == 0) continue;
                        r += (p >> 16) & 0xFF;
                        g += (p >> 8) & 0xFF;
                        b += p & 0xFF;
                        alphaSum += Alpha(p);
                        ++count;
                    }
                    if (count) r /= count, g /= count, b /= count;
                    // The alpha is summed, not averaged: one opaque pixel of four gives 255 and an
                    // opaque result, while a single pixel of alpha 100 stays below 128 and gives a
                    // clear one.
                    out = (alphaSum < 128 ? 0u : 0xFF000000u) | r << 16 | g << 8 | b;
                } else if (!s_customCursors) {
                    uint32_t p = at(x, y);
                    // Any alpha above 0 becomes 255, so this branch never sets partial.
                    out = (p & 0x00FFFFFFu) | (Alpha(p) > 0 ? 0xFF000000u : 0u);
                } else {
                    out = at(x, y);
                    uint32_t a = Alpha(out);
                    if (a != 0 && a != 255) partial = true;
                }
                dst[size_t(y) * size_t(dstPitch) + size_t(x)] = out;
            }
        }
    }
    // The image's lock object ended with the if statement above, so both locks are done before the
    // image goes to the host.
    source.End();

    if (m_image && m_image->HasAlpha() && m_image->GetWidth() == kCursorSize &&
        m_image->GetHeight() == kCursorSize && !partial) {
        m_hardware = true;
        // The hot spot shrinks with the image: (10, 7) becomes (5, 3).
        int hotX = halve ? m_hotSpot.x / 2 : m_hotSpot.x;
        int hotY = halve ? m_hotSpot.y / 2 : m_hotSpot.y;
        GetCursorHost().SetCursor(m_image, hotX, hotY);
    } else {
        m_hardware = false;
    }
}

bool TCustomCursorTextureListener::Run()
{
    if (s_cursor) s_cursor->Rebuild();
    return true;
}

TCustomCursor* GetCustomCursor()
{
    if (s_cursor) return s_cursor;
    TWindowManager* windows = GetWindowManager();
    if (!windows) return nullptr;
    s_cursor = new TCustomCursor();
    windows->AddOverlayWindow(s_cursor);
    s_cursor->OnAttach();
    // A new cursor starts without a hardware image, so this hides the platform pointer until one
    // is set.
    GetCursorHost().ShowCursor(s_cursor->IsHardware() && s_cursor->IsEnabled());
    GetCursorHost().AddResetTask(new TCustomCursorTextureListener());
    return s_cursor;
}

void SetCustomCursor(const std::shared_ptr<TTexture>& texture, const TPoint& hotSpot)
{
    if (TCustomCursor* cursor = GetCustomCursor()) cursor->SetCursorTexture(texture, hotSpot);
}

void SetCustomCursorsEnabled(bool on)
{
    if (on == s_customCursors) return;
    // Stored before Reapply, because Apply and BuildImage both read the switch.
    s_customCursors = on;
    tCursorRegistry::Instance().Reapply();
}

bool GetCustomCursorsEnabled() { return s_customCursors; }

void ShowStartCursor()
{
    if (s_customCursors) {
        SetCustomCursor(GetSceneTexture("cursor/cursor", str()), TPoint(0, 0));
    } else if (TCustomCursor* cursor = GetCustomCursor()) {
        cursor->UseSystemCursor();
    }
}

void SwitchCustomCursors(bool on)
{
    // Taken before the next call overwrites the switch. A named pointer is redone by that call's
    // Reapply, which leaves only the unnamed start pointer to refresh here.
    const bool changed = on != s_customCursors;
    SetCustomCursorsEnabled(on);
    if (changed && s_cursor && tCursorRegistry::Instance().GetCurrent().IsEmpty()) ShowStartCursor();
}

// --- Named cursors ---

tCursorRegistry& tCursorRegistry::Instance()
{
    static tCursorRegistry registry;
    return registry;
}

void tCursorRegistry::AddCursor(const str& name, const str& image, const TVec2& hotSpot, bool systemFallback)
{
    tCursorSpec spec;
    spec.hotSpot = hotSpot;
    spec.image = image;
    spec.systemFallback = systemFallback;
    m_specs[name] = spec;
}

void tCursorRegistry::Clear() { m_specs.clear(); }

tCursorSpec* tCursorRegistry::Find(const str& name)
{
    auto it = m_specs.find(name);
    // The pointer stays valid until Clear, as map entries do not move when others are added.
    return it == m_specs.end() ? nullptr : &it->second;
}

void tCursorRegistry::Apply(tCursorSpec& spec)
{
    // Tested before the lookup, so a system pointer's image is not fetched while it is not needed.
    if (!s_customCursors && spec.systemFallback) {
        if (TCustomCursor* cursor = GetCustomCursor()) cursor->UseSystemCursor();
        return;
    }
    // A failed lookup leaves the texture null, so the next Apply tries again.
    if (!spec.texture) spec.texture = GetSceneTexture(spec.image, str());
    if (spec.texture) SetCustomCursor(spec.texture, TVec2ToPoint(spec.hotSpot));
}

void tCursorRegistry::Reapply()
{
    if (tCursorSpec* spec = Find(m_current)) Apply(*spec);
}

void SetNamedCursor(const str& name)
{
    tCursorRegistry& registry = tCursorRegistry::Instance();
    if (name == registry.GetCurrent()) return;
    // Stored even when no spec exists yet, so a later Reapply can pick up a spec added under this
    // name.
    registry.SetCurrent(name);
    if (tCursorSpec* spec = registry.Find(name)) registry.Apply(*spec);
}

}  // namespace TR50
