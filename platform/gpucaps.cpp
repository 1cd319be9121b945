// Capability answers from the current device or a hidden GL context.
#include "platform/gpucaps.h"

#include "platform/framework.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <memory>
#include <mutex>

namespace TR50 {

namespace {

std::mutex g_providerLock;
TGpuCapabilityProvider g_provider;

const char* GlText(GLenum name) {
    const char* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "";
}

// Reads the answers of the GL context current on this thread.
void ReadGl(TGpuCapabilityAnswer& answer) {
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    if (maxTexture > 0) answer.caps.maxTextureWidth = answer.caps.maxTextureHeight = uint32_t(maxTexture);
    answer.vendor = GlText(GL_VENDOR);
    answer.renderer = GlText(GL_RENDERER);
    answer.version = GlText(GL_VERSION);
    // The device's programs are GLSL: any context of version 2 or later runs them.
    if (answer.version.size() > 0 && answer.version[0] >= '2' && answer.version[0] <= '9') {
        answer.caps.pixelShaderVersion = kPixelShader14;
        answer.caps.vertexShaderVersion = kVertexShader11;
    }
}

// A hidden window with its own GL context, asked and thrown away; the
// context current before is current again afterwards.
bool AskHiddenContext(TGpuCapabilityAnswer& answer) {
    bool startedVideo = false;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        startedVideo = true;
    }
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
    bool ok = false;
    SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window) {
        SDL_GLContext context = SDL_GL_CreateContext(window);
        if (context) {
            if (SDL_GL_MakeCurrent(window, context) == 0) {
                ReadGl(answer);
                ok = true;
            }
            SDL_GL_MakeCurrent(previousWindow, previousContext);
            SDL_GL_DeleteContext(context);
        }
        SDL_DestroyWindow(window);
    }
    if (previousContext) SDL_GL_MakeCurrent(previousWindow, previousContext);
    if (startedVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}

}  // namespace

uint32_t GlDeviceFormatAnswer(uint32_t usage, uint32_t /*resourceType*/, uint32_t format) {
    uint32_t bytes = GpuFormatBytes(format);
    if (bytes == 0) return kD3dErrNotAvailable;
    if ((usage & kUsageRenderTarget) && bytes != 4) return kD3dErrNotAvailable;
    return kResultOk;
}

void SetGpuCapabilityProvider(TGpuCapabilityProvider provider) {
    std::lock_guard<std::mutex> lock(g_providerLock);
    g_provider = std::move(provider);
}

bool QueryGpuCapabilities(TGpuCapabilityAnswer& answer) {
    answer = TGpuCapabilityAnswer{};
    {
        std::lock_guard<std::mutex> lock(g_providerLock);
        if (g_provider) return g_provider(answer);
    }
    if (TGpuDevice* device = GetCurrentGpuDevice()) {
        answer.caps = device->GetDeviceCaps();
        answer.checkFormat = [device](uint32_t usage, uint32_t type, uint32_t format) {
            return device->CheckDeviceFormat(usage, type, format);
        };
        if (SDL_GL_GetCurrentContext()) {
            TGpuCapabilityAnswer gl;
            ReadGl(gl);
            answer.vendor = gl.vendor;
            answer.renderer = gl.renderer;
            answer.version = gl.version;
        }
        return true;
    }
    // A display without GL gets the null drawing device, so its answers are
    // the ones to judge by (and no GL context is opened for nothing).
    if (!TFramework::Get().Display().HostsGl()) {
        std::shared_ptr<TGpuDevice> device = CreateNullGpuDevice(1, 1);
        answer.caps = device->GetDeviceCaps();
        answer.checkFormat = [device](uint32_t usage, uint32_t type, uint32_t format) {
            return device->CheckDeviceFormat(usage, type, format);
        };
        return true;
    }
    answer.checkFormat = &GlDeviceFormatAnswer;
    // The game window's context, made before its device, answers as a
    // hidden one would, without a second context being made.
    if (SDL_GL_GetCurrentContext()) {
        ReadGl(answer);
        return true;
    }
    return AskHiddenContext(answer);
}

}  // namespace TR50
