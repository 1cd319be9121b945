// Linked into every test program from the renderer's layer up: a test that
// leaves the process's renderer alive fails. The renderer keeps the states
// it sent to its drawing device, its options and the textures it tracks; a
// later test that makes its own device would draw with the earlier test's
// renderer, and fail or pass by the order the tests ran in.
#include <gtest/gtest.h>

#include "core/render/renderer.h"
#include "guardlistener.h"

namespace {

class RendererGuard : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override {
        if (!TR50::TRenderer::Get()) return;
        TR50::TRenderer::Destroy();
        ADD_FAILURE_AT(test.file(), test.line())
            << "the test left the renderer alive (TRenderer::Instance()): its fixture destroys it "
               "(TRenderer::Destroy()) before the test ends";
    }
};

struct InstallRendererGuard {
    // It joins the listeners after the result printers (support/guardlistener.h).
    InstallRendererGuard() { TR50Test::AddGuard(new RendererGuard); }
} installRendererGuard;

}  // namespace
