// TMessage's creator and class identity.
#include "core/base/message.h"

namespace TR50 {

TMessage* TMessage::Create()
{
    return new TMessage();
}

const void* TMessage::ClassId()
{
    return reinterpret_cast<const void*>(&TMessage::Create);
}

}  // namespace TR50
