/*
 * Turns mouse input on a layered window into picture changes, sounds, window messages and script
 * commands, for push, toggle and radio behaviour. The mouse handlers move m_visual through
 * SetVisualState, which hands old and new state to SetButtonState to choose a layer and a sound. A
 * release over a pressed button runs Press, then Fire, which runs the action and posts the button
 * message. Hover tracking starts on leaving the normal state and ends in OnMouseLeave, so the two
 * must stay paired. Radio buttons clear their group with a two-pass spider.
 */
#include "core/window/button.h"

#include <lua.hpp>

#include "core/render/pixellock.h"
#include "core/script/luawrappers.h"
#include "core/base/message.h"
#include "core/script/script.h"
#include "core/render/texture.h"
#include "core/sound/sound.h"
#include "core/window/buttonlink.h"
#include "core/window/image.h"
#include "core/window/modalwindow.h"
#include "core/window/textwindow.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscriptlink.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

// Null as soon as one link of the chain is absent; callers then skip setting their Lua globals.
lua_State* WindowScriptState()
{
    TWindowManager* manager = GetWindowManager();
    TWindowScriptLink* link = manager ? manager->GetWindowScript() : nullptr;
    TScript* script = link ? link->GetScript() : nullptr;
    return script ? script->GetLuaState() : nullptr;
}

// GetButtonName(): the name held as the closure's upvalue.
int GetButtonNameClosure(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

bool TableBool(TLuaTable* table, const char* key)
{
    if (!table || !table->PushField(key)) return false;
    return PopStyleBool(table->GetLuaState());
}

}  // namespace

// --- Actions ---

TButton::LuaAction::LuaAction(TLuaFunction* function) : m_function(function) {}

TButton::LuaAction::~LuaAction() { delete m_function; }

// Sends the command with a message named after the button: "ok" gives "LuaAction:ok". A null
// button gives an empty name.
void TButton::LuaAction::Execute(TWindow* button)
{
    const str name = button ? button->GetName() : str();
    auto* message = new TMessage(kCommandOnly, str("LuaAction:") + name, nullptr);
    TWindowManager* manager = GetWindowManager();
    if (!manager) {
        delete message;
        return;
    }
    // The global is set before the command is handed over and replaced on each run, so it answers
    // for the button whose action ran last.
    if (lua_State* L = WindowScriptState()) {
        // The name travels as a value, so no name can change what the Lua
        // code does.
        LuaPushStr(L, name);
        lua_pushcclosure(L, &GetButtonNameClosure, 1);
        LuaRawSetGlobal(L, "GetButtonName");
    }
    // The receiver takes the function it is given; the action keeps its own.
    TLuaFunction* command = nullptr;
    if (m_function) {
        m_function->Push();
        command = new TLuaFunction(m_function->GetLuaState());
    }
    manager->OnScriptMessage(message, command);
}

// --- Button ---

void TButton::RegisterLink()
{
    // The casts are unchecked, so both callbacks may be given only windows that really are
    // TButtons.
    TButtonLink link;
    link.classId = ClassId();
    link.fire = [](TWindow* w) { return static_cast<TButton*>(w)->Fire(); };
    link.press = [](TWindow* w) { static_cast<TButton*>(w)->Press(); };
    SetButtonLink(link);
}

TButton::TButton() : TLayeredWindow(4) { SelectLayer(0); }

TButton::~TButton()
{
    // Ends hover tracking if the button goes away while hovered or pressed.
    OnMouseLeave();
    m_action.reset();
}

// Takes ownership and deletes the action held before.
void TButton::SetAction(Action* action) { m_action.reset(action); }

void TButton::SetSound(int slot, const str& name)
{
    if (slot < 0 || slot >= int(m_sounds.size())) return;
    m_sounds[size_t(slot)] = TSound::GetSound(name + str("?inmemory"), false);
}

void TButton::SetMask(const std::shared_ptr<TTexture>& texture)
{
    // A null texture or a failed lock keeps the previous mask.
    if (!texture) return;
    TPixelLock lock(texture, kLockReadOnlyMode);
    const uint32_t* pixels = lock.Pixels();
    const int pitch = lock.Pitch();
    if (!lock.Holds() || !pixels) return;
    const int width = texture->GetWidth(), height = texture->GetHeight();
    std::vector<uint32_t> copy;
    if (width > 0 && height > 0 && pitch >= width) {
        copy.resize(size_t(width) * size_t(height));
        // Pitch counts pixels, not bytes, and the copy drops the row padding: with width 100 and
        // pitch 128, row 2 is read from index 256 and written at 200.
        for (int y = 0; y < height; ++y)
            std::copy(pixels + size_t(y) * size_t(pitch), pixels + size_t(y) * size_t(pitch) + size_t(width),
                      copy.begin() + ptrdiff_t(size_t(y) * size_t(width)));
    }
    lock.End();
    m_mask = std::move(copy);
    m_maskWidth = m_mask.empty() ? 0 : width;
    m_maskHeight = m_mask.empty() ? 0 : height;
}

void TButton::SetLabel(const str& text)
{
    // A match on the button itself, or on a child that is no TText, is ignored and the text goes
    // nowhere.
    TWindow* child = FindChild(str("label"), -1);
    if (TText* label = child != this ? WindowCast<TText>(child) : nullptr) label->SetText(text);
}

str TButton::GetLabel()
{
    TWindow* child = FindChild(str("label"), -1);
    if (TText* label = child != this ? WindowCast<TText>(child) : nullptr) return label->GetText();
    return str();
}

bool TButton::OnAttach()
{
    SetVisualState(kVisualNormal);
    return true;
}

void TButton::Init(TWindowStyle* style)
{
    // Stands in for a null style, so the lookups below yield their defaults.
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    TWindow::Init(style);

    const str sound = style->GetString("sound", str());
    const str rolloverSound = style->GetString("rolloversound", str());
    const str mask = style->GetString("mask", str());
    // Set before the toggle state and the pictures, since both depend on the type.
    SetType(style->GetInt("type", 0));
    const float scale = float(style->GetNumber("scale", 1.0));

    uint32_t flags = 0;
    if (style->GetBool("sendToParent", false)) flags |= kWindowSendToParent;
    if (style->GetBool("beginGroup", false)) flags |= kWindowBeginGroup;
    if (style->GetBool("close", false)) flags |= kWindowCloseButton;
    if (style->GetBool("default", false)) flags |= kWindowDefaultButton;
    if (style->GetBool("cancel", false)) flags |= kWindowCancelButton;
    if (style->GetBool("on", false)) SetToggleState(true);
    SetFlags(GetFlags() | flags);

    if (sound.IsNotEmpty()) SetSound(1, sound);
    if (rolloverSound.IsNotEmpty()) SetSound(2, rolloverSound);
    if (mask.IsNotEmpty()) SetMask(TTexture::Get(mask));

    if (std::unique_ptr<TLuaTable> graphics{style->GetTable("graphics")}) {
        int drawFlags = TableBool(graphics.get(), "hflip") ? kImageFlipHorizontal : 0;
        if (TableBool(graphics.get(), "vflip")) drawFlags |= kImageFlipVertical;
        const bool rotate = TableBool(graphics.get(), "rotate");
        // Push buttons have a picture each for normal, pressed and rollover; the other types have
        // four: off, on, rollover off, rollover on. The style's list counts from 1, hence i + 1
        // below.
        const int last = m_type == kButtonPush ? 2 : 3;
        for (int i = 0; i <= last; ++i) {
            const str name = graphics->GetStringAt(i + 1, str());
            TImage* image = nullptr;
            if (name.IsNotEmpty()) {
                image = new TImage();
                image->SetRotated(rotate);
                image->SetImage(TTexture::Get(name), scale);
                image->SetName(StrFormat("image%d", i));
                image->SetDrawFlags(drawFlags);
            }
            // The layer is selected first so that AddChild puts the picture on it; an empty name
            // leaves its layer without one.
            SelectLayer(i);
            if (image) AddChild(image, true);
        }
        FitToChildren();
    }

    if (TLuaFunction* command = style->GetFunction("command")) SetAction(new LuaAction(command));
    SelectLayer(-1);
}

// Init ends with layer -1 selected; returning to the normal state here selects a picture layer
// again once the children exist.
void TButton::PostChildrenInit(TWindowStyle* style)
{
    TWindow::PostChildrenInit(style);
    SetVisualState(kVisualNormal);
}

// Passing the current m_visual again is a refresh: the layer is chosen anew, for instance after
// m_toggle changed, but no sound plays because old and new state match.
void TButton::SetVisualState(int state)
{
    const int old = m_visual;
    m_visual = state & 7;
    SetButtonState(state, old);
}

void TButton::PlaySound(const std::shared_ptr<TSound>& sound)
{
    if (sound && IsShown()) sound->Play(false);
}

void TButton::SetButtonState(int newState, int oldState)
{
    // The pressed state is left out because Press plays slot 1 itself, on release rather than on
    // mouse down.
    if (newState != oldState && newState != kVisualPressed && oldState != kVisualFired && newState >= 0 &&
        newState < int(m_sounds.size()))
        PlaySound(m_sounds[size_t(newState)]);

    if (newState < kVisualNormal || newState > kVisualRollover) return;
    if (m_type == kButtonPush) {
        SelectLayer(newState);
    } else if (m_type == kButtonToggle || m_type == kButtonRadio) {
        const int bit = m_toggle ? 1 : 0;
        // Pressing previews the opposite state. Switched off, normal, pressed and rollover show
        // layers 0, 1 and 2; switched on, they show 1, 0 and 3.
        SelectLayer(newState == kVisualNormal ? bit : newState == kVisualPressed ? 1 - bit : bit + 2);
    }
}

// Not a pure query: a point outside also resets the button through OnMouseLeave. The right and
// bottom edges are exclusive, so a width of 40 accepts x from 0 to 39.
bool TButton::IsOutside(const TPoint* p)
{
    bool outside = p->x < 0 || p->y < 0 || p->x >= GetWidth() || p->y >= GetHeight();
    if (!outside && HasMask()) {
        // Scales the point to the mask: x 100 on a button 200 wide with a mask 50 wide reads
        // column 25. The bounds test above rules out a zero divisor, and 64 bits keep the product
        // from overflowing.
        const int64_t mx = int64_t(p->x) * m_maskWidth / GetWidth();
        const int64_t my = int64_t(p->y) * m_maskHeight / GetHeight();
        if (mx < 0 || my < 0 || mx >= m_maskWidth || my >= m_maskHeight) {
            outside = true;
        } else {
            const uint32_t pixel = m_mask[size_t(my) * size_t(m_maskWidth) + size_t(mx)];
            // Outside only when all three low bytes are below 20; the top byte is ignored.
            // 0xFF131313 is outside, 0x00000014 inside.
            outside = (pixel & 0xff) < 20 && ((pixel >> 8) & 0xff) < 20 && ((pixel >> 16) & 0xff) < 20;
        }
    }
    if (outside) OnMouseLeave();
    return outside;
}

bool TButton::OnMouseDown(const TPoint* position)
{
    // From rollover, tracking is already on. The pressed state is set before IsOutside, so that a
    // press on a masked-out spot is undone at once and its tracking ended.
    if (m_visual == kVisualNormal) TrackHover(true);
    SetVisualState(kVisualPressed);
    IsOutside(position);
    return true;
}

bool TButton::OnMouseMove(const TPoint* position)
{
    if (IsOutside(position)) return false;
    // A pressed button stays pressed while the pointer moves within it. Dragged out and back in,
    // it is only in rollover, so the release no longer presses it.
    if (m_visual != kVisualNormal) return true;
    SetVisualState(kVisualRollover);
    TrackHover(true);
    return true;
}

bool TButton::OnMouseUp(const TPoint* position)
{
    if (m_visual == kVisualNormal || IsOutside(position)) return true;
    if (m_visual == kVisualPressed && !Press()) return true;
    // The command may have hidden the button, in which case it must not stay in rollover.
    if (IsShown()) SetVisualState(kVisualRollover);
    else OnMouseLeave();
    return true;
}

bool TButton::OnMouseLeave()
{
    if (m_visual != kVisualNormal) TrackHover(false);
    SetVisualState(kVisualNormal);
    return true;
}

// True means the button can stay hovered: it is still in place and its modal is still the top one.
// Otherwise it is reset to normal. Members are used after Fire, so the button must outlive that
// call.
bool TButton::Press()
{
    SetButtonState(kVisualFired, kVisualPressed);
    PlaySound(m_sounds[1]);
    if (!Fire()) {
        if (m_type == kButtonRadio) {
            // Pressing a radio button that is on leaves it on; only another button of its group
            // turns it off.
            SetToggleState(true);
        } else if (m_type == kButtonToggle) {
            m_toggle = !m_toggle;
            SetVisualState(m_visual);
        }
        TWindowManager* manager = GetWindowManager();
        if (manager && manager->GetTopModal() == GetModalParent()) return true;
    }
    OnMouseLeave();
    return false;
}

// Returns true only if an action ran and the button is afterwards no longer below the root window;
// Press then skips the toggle change.
bool TButton::Fire()
{
    TWindowManager* manager = GetWindowManager();
    if (HasFlags(kWindowCloseButton)) {
        if (TModalWindow* modal = GetModalParent()) {
            if (manager) manager->PostMessage(new TMessage(kCloseWindow, modal->GetName(), nullptr));
            if (lua_State* L = WindowScriptState()) {
                LuaPushStr(L, GetName());
                LuaRawSetGlobal(L, "gReturnValue");
            }
        }
    }

    TWindow* target = GetParent();
    if (HasFlags(kWindowSendToParent)) {
        // The message goes to the parent of the top modal instead, or has a null target when there
        // is no modal. This is settled before the action runs, which may change the top modal.
        TWindow* top = manager ? manager->GetTopModal() : nullptr;
        target = top ? top->GetParent() : nullptr;
    }
    auto* message = new TMessage(kButtonPress, GetName(), target);
    auto post = [&] {
        if (manager) manager->PostMessage(message);
        else delete message;
    };

    if (!m_action) {
        post();
        return false;
    }
    m_action->Execute(this);
    TWindow* root = manager ? manager->GetRootWindow() : nullptr;
    // Reaching the root shows that the action left the button attached, so the message can go out.
    // Otherwise its target is the former parent, and it is dropped unless kWindowSendToParent
    // chose another target.
    for (TWindow* w = GetParent(); w; w = w->GetParent()) {
        if (w == root) {
            post();
            return false;
        }
    }
    if (HasFlags(kWindowSendToParent)) post();
    else delete message;
    return true;
}

// Switching a radio button on first switches off the rest of its group. Those nested calls pass
// false and so start no walk of their own.
void TButton::SetToggleState(bool on)
{
    if (m_type == kButtonRadio && on && GetParent()) {
        TRadioButtonSpider spider(this);
        GetParent()->RunSpider(&spider, true);
        spider.SetPass(1);
        GetParent()->RunSpider(&spider, true);
    }
    m_toggle = on;
    SetVisualState(m_visual);
    if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
}

// Pass 0 keeps the last group start met up to the button itself. Pass 1 clears from there to the
// next start: for A (start), B, C, D (start) with C pressed, A and B are switched off and D ends
// the walk.
bool TRadioButtonSpider::Visit(TWindow* window)
{
    if (m_pass == 0) {
        if (window->HasFlags(kWindowBeginGroup)) m_groupStart = window;
        return window != m_button;
    }
    if (!m_groupStart) return false;
    // The start is compared first because it carries kWindowBeginGroup too and would otherwise end
    // its own group.
    if (window == m_groupStart) m_inGroup = true;
    else if (m_inGroup && window->HasFlags(kWindowBeginGroup)) return false;
    if (m_inGroup && window != m_button)
        if (TButton* other = WindowCast<TButton>(window)) other->SetToggleState(false);
    return true;
}

}  // namespace TR50
