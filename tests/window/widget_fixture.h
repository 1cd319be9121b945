// Helpers of the widget tests: a texture of a given size (with optional
// pixels for masks) served by a loader that records the names asked for, and
// a fixture with a dialog pushed on a window manager whose unhandled
// messages land in a recording script link.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "window/script_link_fake.h"
#include "window/window_fixture.h"

namespace TR50Test {

class SizedTexture : public TR50::TTexture {
public:
    SizedTexture(int w, int h, bool alpha = false) : m_width(w), m_height(h), m_alpha(alpha) {
        SetLoadState(kLoaded);
    }
    void Draw(const TR50::TDrawSpec& spec) override {
        ++draws;
        specs.push_back(spec);
    }
    void CopyPixels(int, int, const TR50::TRect*, const TR50::TTexturePtr&) override {}
    bool Lock(uint32_t*& pixels, int& pitch, int) override {
        if (this->pixels.empty()) return false;
        pixels = this->pixels.data();
        pitch = m_width;
        return true;
    }
    void Unlock() override {}
    int GetWidth() const override { return m_width; }
    int GetHeight() const override { return m_height; }
    TR50::str GetName() const override { return "sized"; }
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return false; }
    bool HasAlpha() const override { return m_alpha; }
    void Clear() override {}
    bool Save(const TR50::str&, float) override { return false; }
    bool GetSourceRect(float*, bool&) const override { return false; }

    std::vector<uint32_t> pixels;
    int draws = 0;
    std::vector<TR50::TDrawSpec> specs;  // every draw's spec

private:
    int m_width, m_height;
    bool m_alpha;
};

// Serves textures by name through the texture factory; records every name
// asked for. Unknown names give no texture.
class TextureShelf {
public:
    TextureShelf() {
        s_shelf = this;
        TR50::TTextureFactory factory;
        factory.load = [](const TR50::str& name, bool) { return s_shelf->Find(name, ""); };
        factory.loadWithMask = [](const TR50::str& name, const TR50::str& mask, bool) {
            return s_shelf->Find(name, mask.c_str());
        };
        TR50::TTexture::SetFactory(factory);
    }
    ~TextureShelf() {
        TR50::TTexture::SetFactory(TR50::TTextureFactory());
        s_shelf = nullptr;
    }
    std::shared_ptr<SizedTexture> Put(const std::string& name, int w, int h, bool alpha = false) {
        auto t = std::make_shared<SizedTexture>(w, h, alpha);
        textures[name] = t;
        return t;
    }
    TR50::TTexturePtr Find(const TR50::str& name, const std::string& mask) {
        asked.push_back(mask.empty() ? name.c_str() : std::string(name.c_str()) + "|" + mask);
        auto it = textures.find(name.c_str());
        return it == textures.end() ? nullptr : it->second;
    }

    std::map<std::string, std::shared_ptr<SizedTexture>> textures;
    std::vector<std::string> asked;

private:
    static inline TextureShelf* s_shelf = nullptr;
};

class WidgetFixture : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        manager->SetWindowScript(&link);
        dlg = Push("dlg");
        dlg->SetSize(800, 600);
    }
    void TearDown() override {
        manager->SetWindowScript(nullptr);
        WindowFixture::TearDown();
        TR50::TRenderer::Destroy();  // a widget's first draw brings it up
    }

    // Delivers the queued messages and answers what reached the script
    // link since the last call (input events deliver the queue too).
    std::vector<std::string> Deliver() {
        manager->DispatchMessages();
        std::vector<std::string> out;
        out.swap(link.received);
        return out;
    }
    void Mouse(int kind, int x, int y) { manager->HandleEvent(Event(kind, x, y)); }
    void Click(int x, int y) {
        Mouse(TR50::kPlatformEventMove, x, y);
        Mouse(TR50::kPlatformEventLeftDown, x, y);
        Mouse(TR50::kPlatformEventLeftUp, x, y);
    }

    TextureShelf shelf;
    FakeScriptLink link;
    TR50::TModalWindow* dlg = nullptr;
    LuaState lua;
};

}  // namespace TR50Test
