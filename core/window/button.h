// TButton: the push, toggle and radio button. A layered window with one
// image layer per visual state; it plays sounds on state changes, can limit
// its hit area with an alpha mask, and when clicked it fires: it posts
// kButtonPress (and kCloseWindow for a closing button) and runs its action.
// TRadioButtonSpider keeps a radio group exclusive.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "core/window/layeredwindow.h"

namespace TR50 {

class TLuaFunction;
class TSound;
class TTexture;

// Button types (Lua kPush, kToggle, kRadio).
enum : int { kButtonPush = 0, kButtonToggle = 1, kButtonRadio = 2 };
// Visual states; kVisualFired only passes through SetButtonState.
enum : int { kVisualNormal = 0, kVisualPressed = 1, kVisualRollover = 2, kVisualFired = 3 };

class TButton : public TLayeredWindow {
public:
    // What firing runs.
    class Action {
    public:
        virtual ~Action() = default;
        virtual void Execute(TWindow* button) = 0;
    };
    // Hands a Lua function to the window script with a kCommandOnly message
    // "LuaAction:<name>"; before that the script's GetButtonName() answers
    // the button's name.
    class LuaAction : public Action {
    public:
        explicit LuaAction(TLuaFunction* function);
        ~LuaAction() override;
        void Execute(TWindow* button) override;

    private:
        TLuaFunction* m_function;
    };

    TButton();
    ~TButton() override;

    static TWindow* Create() { return new TButton(); }
    static TWindowCreator GetCreator() { return &TButton::Create; }
    static const void* ClassId() { return reinterpret_cast<const void*>(&TButton::Create); }
    const char* GetClassName() const override { return "TButton"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TLayeredWindow::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }
    // Makes TButton the window system's button (buttonlink.h).
    static void RegisterLink();

    bool OnAttach() override;
    void Init(TWindowStyle* style) override;
    void PostChildrenInit(TWindowStyle* style) override;
    bool OnMouseDown(const TPoint* position) override;
    bool OnMouseUp(const TPoint* position) override;
    bool OnMouseMove(const TPoint* position) override;
    bool OnMouseLeave() override;

    // Fires; false when the press should go no further.
    virtual bool Press();
    // Sound and layer for a state change; subclasses may react to
    // kVisualFired.
    virtual void SetButtonState(int newState, int oldState);
    virtual void SetVisualState(int state);

    // Posts the messages and runs the action; true when the action took the
    // button out of the window tree.
    bool Fire();

    void SetType(int type) { m_type = type & 0xf; }
    int GetType() const { return m_type; }
    int GetVisualState() const { return m_visual; }
    bool GetToggleState() const { return m_toggle; }
    void SetToggleState(bool on);
    // Takes ownership; deletes the previous action.
    void SetAction(Action* action);
    Action* GetAction() const { return m_action.get(); }
    // Slot 1 click, 2 rollover; the sound "<name>?inmemory".
    void SetSound(int slot, const str& name);
    // Copies the pixels of a lockable texture; unchanged when it cannot be
    // locked.
    void SetMask(const std::shared_ptr<TTexture>& texture);
    bool HasMask() const { return m_maskWidth > 0 && m_maskHeight > 0; }

    // The caption: the TText child named "label".
    void SetLabel(const str& text);
    str GetLabel();

protected:
    // Plays a sound when the button is shown. Virtual so that a game can
    // route button sounds elsewhere.
    virtual void PlaySound(const std::shared_ptr<TSound>& sound);

private:
    // True when the point (button coordinates) is outside the rectangle or
    // on a dark mask pixel; then the button has been left.
    bool IsOutside(const TPoint* position);

    int m_type = kButtonPush;
    int m_visual = kVisualNormal;
    bool m_toggle = false;
    std::unique_ptr<Action> m_action;
    std::array<std::shared_ptr<TSound>, 3> m_sounds;
    std::vector<uint32_t> m_mask;
    int m_maskWidth = 0;
    int m_maskHeight = 0;
};

// Two passes over a radio button's siblings in creation order: pass 0 finds
// the group start (the last sibling with kWindowBeginGroup up to the button),
// pass 1 turns off the other buttons of that group.
class TRadioButtonSpider : public TWindowSpider {
public:
    explicit TRadioButtonSpider(TButton* button) : m_button(button) {}
    void SetPass(int pass) { m_pass = pass; }
    bool Visit(TWindow* window) override;

private:
    int m_pass = 0;
    TWindow* m_groupStart = nullptr;
    bool m_inGroup = false;
    TButton* m_button;
};

}  // namespace TR50
