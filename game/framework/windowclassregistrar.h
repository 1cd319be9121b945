// The game's window classes: how they get their names and class tests, and
// how each registers itself with the window system by name.
//
// A game window class derives through TGameWindowClass<Class, Base>, which
// gives it its create function, its create-function getter (whose address
// is the class's identity for the class test) and its class name (the
// class's kClassName). Each class's source file declares one static
// WindowClassRegistrar; its construction appends it to the registrar list
// before main runs, and the game's init hands the list to the window
// manager. The framework library is linked whole, so registrars of files
// that nothing else references still run.
#pragma once

#include <vector>

#include "core/window/window.h"

namespace TR50 {

class WindowClassRegistrar {
public:
    // Stores both and appends this registrar to the list. The name must
    // live as long as the process (a string literal).
    WindowClassRegistrar(const char* typeName, TWindowCreator create);
    WindowClassRegistrar(const WindowClassRegistrar&) = delete;
    WindowClassRegistrar& operator=(const WindowClassRegistrar&) = delete;

    const char* GetTypeName() const { return m_typeName; }
    TWindowCreator GetCreateFunction() const { return m_create; }

private:
    const char* m_typeName;
    TWindowCreator m_create;
};

// The registrars in order of construction; made empty on first use, so a
// registrar constructed before any other static still lands in it.
std::vector<const WindowClassRegistrar*>& GetWindowClassRegistrars();

// Names, creation and class test of one game window class. Class derives
// from TGameWindowClass<Class, Base> and declares
//     static constexpr const char* kClassName = "...";
template <class Class, class Base>
class TGameWindowClass : public Base {
public:
    using Base::Base;

    // A new window of the class, owned by the caller (the window system).
    static TWindow* Create() { return new Class(); }
    static TWindowCreator GetCreator() { return &Create; }
    // The class identity: the address of the create-function getter.
    static const void* ClassId() { return reinterpret_cast<const void*>(&GetCreator); }

    const char* GetClassName() const override { return Class::kClassName; }
    bool IsA(const void* classId) const override { return classId == ClassId() || Base::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }
};

}  // namespace TR50
