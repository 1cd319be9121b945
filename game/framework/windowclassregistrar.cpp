// The registrar list (see windowclassregistrar.h).
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

// The function-local static is built on the first call, so registrars in different source files
// can append whatever their initialisation order.
std::vector<const WindowClassRegistrar*>& GetWindowClassRegistrars()
{
    static std::vector<const WindowClassRegistrar*> list;
    return list;
}

WindowClassRegistrar::WindowClassRegistrar(const char* typeName, TWindowCreator create)
    : m_typeName(typeName), m_create(create)
{
    GetWindowClassRegistrars().push_back(this);
}

}  // namespace TR50
