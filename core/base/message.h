// Messages between windows, widgets and scripts: a kind number, a name
// (usually the sender's) and the window concerned. The window manager
// queues and delivers them; scripts receive them as Lua objects
// (luamessage.h).
#pragma once

#include "core/base/str.h"

namespace TR50 {

class TWindow;

// The kinds the engine uses; the window library gives Lua the same names.
enum TMessageKind : int {
    kGeneric = 0,
    kCloseWindow = 1,
    kDefaultAction = 2,
    kButtonPress = 3,
    kPressAnyKey = 4,
    kQuitNow = 5,
    kModalClosed = 6,
    kTextEditChanged = 7,
    kCommandOnly = 8,
    kSliderValChanged = 9,
    kSliderMouseUp = 10,
    kSliderPageUp = 11,
    kSliderPageDown = 12,
    kLowMemoryWarning = 13,
    // The first kind free for game-defined messages.
    kUserMessageBase = 1000,
};

class TMessage {
public:
    explicit TMessage(int kind = kGeneric, const str& name = str(), TWindow* window = nullptr)
        : m_kind(kind), m_name(name), m_window(window)
    {
    }
    virtual ~TMessage() = default;
    TMessage(const TMessage&) = default;
    TMessage& operator=(const TMessage&) = default;

    // A new empty message (kind 0, empty name, no window). Its address is
    // the class identity of TMessage.
    static TMessage* Create();
    static const void* ClassId();

    virtual const char* GetClassName() const { return "TMessage"; }
    // True for the identity of this object's class and of its bases.
    virtual bool IsA(const void* classId) const { return classId == ClassId(); }
    // The second class test: true for the TMessage identity only, in every
    // derived class.
    virtual bool IsKindOf(const void* classId) const { return classId == ClassId(); }

    int GetKind() const { return m_kind; }
    void SetKind(int kind) { m_kind = kind; }
    const str& GetName() const { return m_name; }
    void SetName(const str& name) { m_name = name; }
    // The window concerned (not owned); may be null.
    TWindow* GetWindow() const { return m_window; }
    void SetWindow(TWindow* window) { m_window = window; }

private:
    int m_kind;
    str m_name;
    TWindow* m_window;
};

// The message as a T when its class test accepts T's identity, else null.
template <class T>
T* MessageCast(TMessage* message)
{
    return message && message->IsA(T::ClassId()) ? static_cast<T*>(message) : nullptr;
}

}  // namespace TR50
