// Small window classes of the game's dialogs:
// - tMenuSprite: a full-screen window showing one animated texture (the
//   clouds and vehicles of the menus); the main menu moves and mirrors it.
// - tIntercept: an invisible click catcher whose clickable area is the red
//   part of a mask image.
// - tAtlasImage: a HUD picture, one frame of the main scene's texture
//   atlases, drawn at the HUD offset.
// - TRolloverWindow: a hover area that, while the pointer is over it, shows
//   another window of its dialog and may set that window's text.
// The held item and the atlas frames come through the world seam
// (gameworld.h), the talking and the HUD offset from the game window.
#pragma once

#include <cstdint>
#include <vector>

#include "core/render/sprite.h"
#include "game/framework/qzwindow.h"

namespace TR50 {

class tMenuSprite : public TGameWindowClass<tMenuSprite, TWindow> {
public:
    static constexpr const char* kClassName = "tMenuSprite";

    // Keys "file" (the animated texture; the window then covers the whole
    // 1024 x 768 screen from (0, 0)) and "anim" (played on the sprite).
    // Redraws every 20 ms.
    void Init(TWindowStyle* style) override;
    // The sprite at the window's position on the screen, in a full-screen
    // viewport and clip, keeping the sprite's flip bits.
    void Draw() override;
    bool OnTimer() override;

    // The lowest two draw flags (the mirror bits) become flip's; the other
    // flag bits stay.
    void SetFlip(int flip);

    // A DAnimatedSprite.
    const TSpritePtr& GetSprite() const { return m_sprite; }

private:
    TSpritePtr m_sprite;
};

class tIntercept : public TGameWindowClass<tIntercept, qzWindow> {
public:
    static constexpr const char* kClassName = "tIntercept";

    // Key "mask": an image of the scene ring; a pixel with a non-zero red
    // component is clickable. No mask, a missing image or one that cannot be
    // read leaves nothing clickable.
    void Init(TWindowStyle* style) override;
    // Drops the held item first; then not handled while someone talks,
    // else the hit test.
    bool OnMouseDown(const TPoint* position) override;
    bool OnMouseUp(const TPoint* position) override;
    bool OnMouseMove(const TPoint* position) override;
    bool OnMouseLeave() override;

    // Inside the mask (negative coordinates are outside) and clickable there.
    bool HitTest(const TPoint& point) const;

    int GetMaskWidth() const { return m_maskWidth; }
    int GetMaskHeight() const { return m_maskHeight; }

private:
    std::vector<uint8_t> m_mask;
    int m_maskWidth = 0;
    int m_maskHeight = 0;
};

class tAtlasImage : public TGameWindowClass<tAtlasImage, TWindow> {
public:
    static constexpr const char* kClassName = "tAtlasImage";

    // Key "frame": the atlas frame the main scene gives; nothing without one.
    void Init(TWindowStyle* style) override;
    // The frame at the HUD offset (the window's own position is not used).
    void Draw() override;
    bool OnTimer() override;

    // A DAnimatedSprite.
    const TSpritePtr& GetSprite() const { return m_sprite; }

private:
    TSpritePtr m_sprite;
};

class TRolloverWindow : public TGameWindowClass<TRolloverWindow, TWindow> {
public:
    static constexpr const char* kClassName = "TRolloverWindow";

    // Hiding what it showed when it goes while the pointer is over it.
    ~TRolloverWindow() override;

    // Keys "activate" (the window to show) and "text" (its new text).
    void PostChildrenInit(TWindowStyle* style) override;
    bool OnMouseMove(const TPoint* position) override;
    bool OnMouseLeave() override;

    // Shows (on) or hides the "activate" window of this window's dialog,
    // setting its text when it is a text window; always asks for a redraw.
    void SetActive(bool on);

    bool IsHovering() const { return m_hovering; }

private:
    void SetActiveIn(TWindow* dialog, bool on);
    void StopHovering();

    str m_activate;
    str m_text;
    bool m_hovering = false;
    // The dialog the pointer was over, by serial: the destructor finds it
    // again on the modal stack (a detached window has no parent any more).
    int32_t m_hoverDialog = 0;
};

}  // namespace TR50
