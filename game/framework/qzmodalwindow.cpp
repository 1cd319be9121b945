// qzModalWindow's registration (see qzmodalwindow.h).
#include "game/framework/qzmodalwindow.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_registrar("qzModalWindow", qzModalWindow::GetCreator());

}  // namespace

}  // namespace TR50
