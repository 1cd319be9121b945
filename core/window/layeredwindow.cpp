/*
 * Keeps a list of child pointers per layer beside the base window's own children, and switches
 * layers through the visible flag alone, without adding or removing children. AddChild and
 * RemoveChild change the base window first and then the lists, so the two stay in step.
 * SelectLayer hides through the flag-clearing spider and then marks the chosen layer's windows
 * visible.
 */
#include "core/window/layeredwindow.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/window/windowmanager.h"

namespace TR50 {

namespace {
// Only the address matters: the class identity of TLayeredWindow.
const char g_layeredId = 0;
}  // namespace

const void* TLayeredWindow::ClassId() { return &g_layeredId; }

TLayeredWindow::TLayeredWindow(int layerCount) : m_layers(size_t(std::max(layerCount, 0))) {}

bool TLayeredWindow::AddChild(TWindow* child, bool attach)
{
    if (!TWindow::AddChild(child, attach)) return false;
    auto join = [child](std::list<TWindow*>& layer) {
        if (std::find(layer.begin(), layer.end(), child) == layer.end()) layer.push_back(child);
    };
    if (m_current == -1) {
        for (auto& layer : m_layers) join(layer);
    } else if (m_current >= 0 && m_current < int(m_layers.size())) {
        join(m_layers[size_t(m_current)]);
    }
    return true;
}

void TLayeredWindow::RemoveChild(TWindow* child)
{
    TWindow::RemoveChild(child);
    for (auto& layer : m_layers) layer.remove(child);
}

void TLayeredWindow::SelectLayer(int n)
{
    if (n == m_current) return;
    if (n < -1 || n >= int(m_layers.size())) {
        DebugOut(StrFormat("SelectLayer: layer %d of window '%s' does not exist (it has %d)", n, GetName(),
                           int(m_layers.size())));
        return;
    }
    m_current = n;
    // Hiding comes first because a window may belong to several layers; in the reverse order one
    // shared with the new layer would end up hidden.
    TWindowClearFlags hide(~uint32_t(kWindowVisible), false);
    RunSpider(&hide, false);
    const int shown = n == -1 ? 0 : n;
    // With no layers at all, -1 passes the range check above, and this test keeps the index valid.
    if (shown < int(m_layers.size()))
        for (TWindow* w : m_layers[size_t(shown)]) w->ChangeFlags(kWindowVisible, true);
    if (TWindowManager* manager = GetWindowManager()) manager->Invalidate();
}

std::vector<TWindow*> TLayeredWindow::GetLayer(int n) const
{
    if (n < 0 || n >= int(m_layers.size())) return {};
    return std::vector<TWindow*>(m_layers[size_t(n)].begin(), m_layers[size_t(n)].end());
}

bool TWindowClearFlags::Visit(TWindow* window)
{
    window->SetFlags(window->GetFlags() & m_mask);
    if (m_recursive) window->RunSpider(this, false);
    return true;
}

}  // namespace TR50
