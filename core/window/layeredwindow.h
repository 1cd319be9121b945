// TLayeredWindow: a window whose children are also sorted into layers, one
// of which is shown at a time (children added while the layer is -1 belong
// to every layer). TWindowClearFlags: the spider that ANDs a mask into the
// flags of the windows it visits.
#pragma once

#include <list>
#include <vector>

#include "core/window/window.h"
#include "core/window/windowspiders.h"

namespace TR50 {

class TLayeredWindow : public TWindow {
public:
    explicit TLayeredWindow(int layerCount);
    ~TLayeredWindow() override = default;

    static const void* ClassId();
    const char* GetClassName() const override { return "TLayeredWindow"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TWindow::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }

    // Accepted children join the current layer, or every layer at -1.
    bool AddChild(TWindow* child, bool attach) override;
    // Takes the child out of the window and out of every layer.
    void RemoveChild(TWindow* child) override;

    // Shows layer n (-1: layer 0 is shown and later children join every
    // layer). A number outside -1 .. count - 1 changes nothing (logged).
    void SelectLayer(int n);
    int GetCurrentLayer() const { return m_current; }
    int GetLayerCount() const { return int(m_layers.size()); }
    // The windows of one layer, in the order they joined; empty for a bad n.
    std::vector<TWindow*> GetLayer(int n) const;

private:
    int m_current = 0;
    std::vector<std::list<TWindow*>> m_layers;
};

class TWindowClearFlags : public TWindowSpider {
public:
    TWindowClearFlags(uint32_t mask, bool recursive) : m_mask(mask), m_recursive(recursive) {}
    bool Visit(TWindow* window) override;

private:
    uint32_t m_mask;
    bool m_recursive;
};

}  // namespace TR50
