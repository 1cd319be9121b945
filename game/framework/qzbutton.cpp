// The framework's buttons (see qzbutton.h) and their registrations.
#include "game/framework/qzbutton.h"

#include <memory>

#include "core/render/animatedtexture.h"
#include "core/render/pixellock.h"
#include "core/render/texture.h"
#include "core/script/luawrappers.h"
#include "core/window/image.h"
#include "core/window/windowstyle.h"
#include "game/framework/customcursor.h"
#include "game/framework/sceneimagering.h"

namespace TR50 {

namespace {

// Builds two button classes on top of TButton and registers each under its script name with its
// creator. Init reads the style and leaves a cursor name and a one-byte-per-pixel mask in the
// button; the press and state handlers work from those and don't go back to the style. tRegButton
// runs the tQZButton setup first, then adds its own images and position.
const WindowClassRegistrar s_qzButtonRegistrar("tQZButton", tQZButton::GetCreator());
const WindowClassRegistrar s_regButtonRegistrar("tRegButton", tRegButton::GetCreator());

// The alpha of each state image of a tRegButton: normal, pressed, rollover.
constexpr float kRegLayerAlpha[3] = {0.7f, 1.0f, 1.0f};

}  // namespace

void tQZButton::Init(TWindowStyle* style)
{
    // Stands in for a null style so that the lookups below yield their defaults. It lives on the
    // stack, so it serves this call only.
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    TButton::Init(style);
    m_cursorName = style->GetString("cursor", str());
    if (m_cursorName.IsEmpty()) m_cursorName = "cursor";

    // With no mask name, or when the pixels can't be locked, m_mask stays empty and OnMouseDown
    // tests nothing before passing the press to TButton.
    const str maskName = style->GetString("mask", str());
    if (maskName.IsEmpty()) return;
    const std::shared_ptr<TTexture> image = GetSceneTexture(maskName, "?simple");
    TPixelLock lock(image, kLockReadOnlyMode);
    if (!lock.Holds()) return;
    const uint32_t* pixels = lock.Pixels();
    const int pitch = lock.Pitch();
    const int width = image->GetWidth();
    const int height = image->GetHeight();
    if (width > 0 && height > 0 && pitch >= width) {
        // The pitch counts pixels and may exceed the width, while the mask is packed. With width
        // 100 and pitch 128, pixel (3, 2) is read at 259 and stored at 203.
        m_mask.assign(size_t(width) * size_t(height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                m_mask[size_t(y) * size_t(width) + size_t(x)] =
                    (pixels[size_t(y) * size_t(pitch) + size_t(x)] & 0x00FF0000u) != 0 ? 1 : 0;
        m_maskWidth = width;
        m_maskHeight = height;
    }
}

bool tQZButton::OnMouseDown(const TPoint* position)
{
    if (!m_mask.empty()) {
        // The unsigned cast turns -1 into 4294967295, so one comparison per axis rejects both
        // sides.
        const uint32_t x = uint32_t(position->x);
        const uint32_t y = uint32_t(position->y);
        if (x >= uint32_t(m_maskWidth) || y >= uint32_t(m_maskHeight)) return false;
        if (m_mask[size_t(y) * size_t(m_maskWidth) + size_t(x)] == 0) return false;
    }
    return TButton::OnMouseDown(position);
}

void tQZButton::SetButtonState(int newState, int oldState)
{
    TButton::SetButtonState(newState, oldState);
    // Acts only when the rollover bit goes from clear to set; pressing while already hovering
    // doesn't set the cursor again.
    if ((newState & kVisualRollover) != 0 && (oldState & kVisualRollover) == 0 && m_cursorName.IsNotEmpty())
        SetNamedCursor(m_cursorName);
}

void tRegButton::Init(TWindowStyle* style)
{
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    tQZButton::Init(style);

    // Without the table, name or texture the button remains a working tQZButton with no images of
    // its own.
    std::unique_ptr<TLuaTable> graphics{style->GetTable("reggraphics")};
    if (!graphics) return;
    const str name = graphics->GetStringAt(1, str());
    if (name.IsEmpty()) return;
    const TAnimatedTexturePtr texture = TAnimatedTexture::Get(name, true);
    if (!texture) return;

    int32_t regX = 0, regY = 0, frameX = 0, frameY = 0;
    texture->GetRegistration(regX, regY);
    texture->GetFrameRegistration(0, frameX, frameY);
    // A registration of (400, 300) with frame 0 at (25, 10) gives position (375, 290).
    SetPositionPoint(TPoint(regX - frameX, regY - frameY));
    for (int layer = 0; layer < 3; ++layer) {
        auto* image = new TImage();
        image->SetImage(texture, 1.0f);
        image->SetAlpha(kRegLayerAlpha[layer]);
        // The layer must be selected before AddChild, which puts the image on the selected layer.
        SelectLayer(layer);
        AddChild(image, true);
    }
    // Later children join every layer again, as after TButton::Init, and the
    // button covers its images.
    SelectLayer(-1);
    FitToChildren();
}

}  // namespace TR50
