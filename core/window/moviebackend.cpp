// The movie backend maker and the platform's backend, which has no player.
#include "core/window/moviebackend.h"

#include <utility>

namespace TR50 {

namespace {

// Stands in when no maker supplies a player: every call that can fail answers false, and the two
// destroy calls do nothing, so callers need no null check.
class TNoMovieBackend : public TMovieBackend {
public:
    bool IsInstalled() override { return false; }
    bool CreateMovieWindow(const TRect&, bool) override { return false; }
    void DestroyMovieWindow() override {}
    bool CreateBlockerWindow(const TRect&, TMovieInputSink) override { return false; }
    void DestroyBlockerWindow() override {}
    bool PutProperty(const str&, const TMovieValue&) override { return false; }
    bool GetProperty(const str&, TMovieValue*) override { return false; }
    bool CallMethod(const str&, const std::vector<str>&, TMovieValue*) override { return false; }
};

// A function-local static is built on first use, so a maker set during another file's static
// initialisation still finds it constructed.
TMovieBackendMaker& Maker()
{
    static TMovieBackendMaker maker;
    return maker;
}

}  // namespace

void SetMovieBackendMaker(TMovieBackendMaker maker) { Maker() = std::move(maker); }

std::unique_ptr<TMovieBackend> CreateMovieBackend()
{
    // The first call fetches the stored maker, the second runs it. A maker that returns null falls
    // through to the platform's backend.
    if (Maker()) {
        if (std::unique_ptr<TMovieBackend> backend = Maker()()) return backend;
    }
    return std::make_unique<TNoMovieBackend>();
}

}  // namespace TR50
