// The game's own mouse pointers. TCustomCursor is one window above every
// other (an overlay of the window manager) that draws the current pointer
// image at the mouse position, or hands the image to the platform as a
// hardware cursor when the image allows it: exactly 32 x 32 with an alpha
// channel and no partial transparency. The named-cursor registry maps
// pointer names to images of the game's atlases with hot spots and switches
// the pointer by name. With the player's custom-cursor option off, pointers
// flagged as system pointers fall back to the system arrow, and images are
// squeezed into a 32 x 32 cursor with on/off transparency.
//
// The cursor reaches the platform through TCursorHost: by default the
// platform object's SetCursor, ShowCursor and device-reset task list; tests
// install a recording host. Main thread only.
#pragma once

#include <map>
#include <memory>

#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/task.h"
#include "core/base/vector.h"
#include "core/window/window.h"

namespace TR50 {

class TTexture;
class TSprite;

// Where the cursor's platform calls go.
class TCursorHost {
public:
    virtual ~TCursorHost() = default;
    // Makes the texture the hardware cursor (null: the system arrow).
    virtual void SetCursor(std::shared_ptr<TTexture> texture, int hotX, int hotY) = 0;
    virtual void ShowCursor(bool visible) = 0;
    // Keeps the task in the device-reset list, which owns it from now on.
    virtual void AddResetTask(TTask* task) = 0;
};
// The host in use (not owned); null puts the platform object back.
void SetCursorHost(TCursorHost* host);
TCursorHost& GetCursorHost();

class TCustomCursor : public TWindow {
public:
    TCustomCursor();
    ~TCustomCursor() override;

    // Takes the root window's size.
    bool OnAttach() override;
    void Draw() override;
    // Records the position; the move goes on to the windows below.
    bool OnMouseMove(const TPoint* position) override;
    // Nothing is drawn until the next move.
    bool OnMouseLeave() override;

    void SetCursorTexture(const std::shared_ptr<TTexture>& texture, const TPoint& hotSpot);
    // The system arrow instead of an image.
    void UseSystemCursor();
    // SetCursorTexture again with the stored source (after a device reset).
    void Rebuild();

    bool IsHardware() const { return m_hardware; }
    bool IsGone() const { return m_gone; }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    const std::shared_ptr<TTexture>& GetImage() const { return m_image; }
    const std::shared_ptr<TSprite>& GetSprite() const { return m_sprite; }
    TPoint GetPointer() const { return m_pointer; }

private:
    void BuildImage();
    // The platform cursor shown when the hardware cursor is in use.
    void ShowPlatformCursor();

    TPoint m_hotSpot{0, 0};
    TPoint m_pointer{0, 0};
    std::shared_ptr<TSprite> m_sprite;
    std::shared_ptr<TTexture> m_source;
    std::shared_ptr<TTexture> m_image;
    bool m_gone = true;
    bool m_enabled = true;
    bool m_hardware = false;
};

// Rebuilds the one cursor's image after every device reset.
class TCustomCursorTextureListener : public TTask {
public:
    bool Run() override;
};

// The one cursor window, built on first call (an overlay of the window
// manager, with its reset listener); null without a window manager.
TCustomCursor* GetCustomCursor();
void SetCustomCursor(const std::shared_ptr<TTexture>& texture, const TPoint& hotSpot);
// Stores the switch and, when it changed, re-applies the current pointer.
void SetCustomCursorsEnabled(bool on);
bool GetCustomCursorsEnabled();
// The pointer the game starts with, before any named pointer is chosen:
// the game's arrow ("cursor/cursor") when custom cursors are on, else the
// system's.
void ShowStartCursor();
// The player's switch: stored as SetCustomCursorsEnabled does, and shown at
// once also before any named pointer was chosen (on the menu of a fresh
// start), as the start pointer, once the cursor window exists.
void SwitchCustomCursors(bool on);

struct tCursorSpec {
    TVec2 hotSpot;
    str image;
    bool systemFallback = false;
    std::shared_ptr<TTexture> texture;
};

class tCursorRegistry {
public:
    static tCursorRegistry& Instance();
    // Replaces an earlier spec of the name (its texture is dropped).
    void AddCursor(const str& name, const str& image, const TVec2& hotSpot, bool systemFallback);
    bool HasCursor(const str& name) const { return m_specs.count(name) != 0; }
    // Removes every spec (the current name stays).
    void Clear();
    // The system arrow for a system pointer while custom cursors are off;
    // else the cursor spec's image (looked up once through the scene image ring)
    // with its hot spot. A missing image changes nothing.
    void Apply(tCursorSpec& spec);
    void Reapply();
    const str& GetCurrent() const { return m_current; }
    void SetCurrent(const str& name) { m_current = name; }
    tCursorSpec* Find(const str& name);

private:
    str m_current;
    std::map<str, tCursorSpec> m_specs;
};

// Switches the pointer by name; the current name again does nothing. An
// unknown name still becomes current and leaves the pointer as it was.
void SetNamedCursor(const str& name);

}  // namespace TR50
