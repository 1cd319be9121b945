#!/usr/bin/env python3
"""The lock check: engine code (platform/, core/, game/) holds every lock by
a guard (TMutexLock, TMutexRelease, TPixelLock, std::lock_guard,
std::unique_lock, std::scoped_lock), never by a hand-made pair of a lock
call and an unlock call. Between such a pair anything that throws (an
allocation, a log line, a hook, a callback) skips the unlock: the lock stays
held and every later taker waits for ever (the loader thread, a frame, a
texture's pixels).

The check finds every unlock call made by hand inside a function body:
Unlock, unlock, unlock_shared, UnlockRect, SDL_Unlock..., pthread_..._unlock,
LeaveCriticalSection, ReleaseMutex, ReleaseSRWLock... . A call passes only
when ALLOWED below names its file and function (or its whole file, with a
function of None), with the reason: the guard classes themselves, a
condition-variable wait that must let go, and a lock that a first call
hands to its caller and a second call ends (a texture's Lock and Unlock, a
frame's begin and end), where no block can hold it. Everything else is
printed with its file, line and function, and the check exits 1.

Before the tree, a self-test checks the checker on a small fixture made in
memory. Run from anywhere; --self-test runs the self-test alone, --list
also lists every call that passed with its reason, --root DIR checks
another checkout."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from luacalls import check_calls, functions, line_of, run_fixture, run_main, strip  # noqa: E402


# Where an unlock by hand is right: (file, function) with the reason; a
# function of None takes in the whole file. Function names are qualified
# with their class as written ("TRenderer::EndDraw").
ALLOWED = {
    ("core/base/thread.cpp", "TMutex::Unlock"):
        "the mutex itself: lets its inner std::mutex go before it logs or notifies (no call in between throws)",
    ("core/base/thread.cpp", "TMutexLock::~TMutexLock"):
        "the guard class itself",
    ("core/base/thread.cpp", "TMutexRelease::TMutexRelease"):
        "the releasing guard class itself: gives up the calling thread's holds until its end",
    ("core/render/pixellock.h", "TPixelLock::End"):
        "the pixel-lock guard class itself",
    ("platform/gpudevice.h", "TGpuLevelLock::End"):
        "the device-texture level guard class itself",
    ("platform/mixer.h", "TSoundBufferLock::End"):
        "the sound-buffer guard class itself",
    ("core/render/surfacetexture.cpp", "TSurfaceTexture::Unlock"):
        "ends the pixel lock, and the renderer-mutex hold, that a successful Lock handed to its caller",
    ("core/render/surfacetexture.cpp", "TSurfaceTexture::~TSurfaceTexture"):
        "a texture destroyed while locked ends its own lock",
    ("core/render/animatedtexture.cpp", "TAnimatedTexture::Unlock"):
        "ends the lock its Lock passed on to the image or frame it shows",
    ("core/render/texturedata.cpp", "TDxTextureData::Unlock"):
        "ends the device lock that Lock handed to its caller",
    ("core/render/texturedata.cpp", "TDxTextureData::Lock"):
        "hands a device lock to its caller (ended by Unlock); its conversion paths lock and unlock around "
        "code that cannot throw (a nothrow allocation and a pixel conversion)",
    ("core/render/texturedata.cpp", "TDxTextureData::ReleaseDeviceObjects"):
        "ends a read-back lock that Lock handed out and that was never ended, before the surface goes",
    ("core/render/renderer.cpp", "TRenderer::EndDraw"):
        "ends the frame's hold of the renderer lock, kept by BeginDraw once the frame began",
    ("core/render/renderer.cpp", "TRenderer::EndRenderTarget"):
        "ends the hold of the renderer lock kept by BeginRenderTarget once the target was set",
    ("core/render/renderer.cpp", "TRenderer::~TRenderer"):
        "a frame left open by a failed shutdown: its kept hold ends with the renderer",
    ("core/window/windowrendererbinding.cpp", "TTextureGlyphTarget::Unlock"):
        "ends the texture lock that the glyph target's Lock kept for the glyphs drawn between",
    ("core/window/glyphraster.cpp", "TCvMiniVecDraw::EndTarget"):
        "ends the glyph target's lock, kept from the draw that chose the target across later draws",
    ("core/window/glyphraster.cpp", "TCvMiniVecDraw::~TCvMiniVecDraw"):
        "a rasteriser destroyed with a target still locked ends that lock",
    ("platform/gpudevice.cpp", "TGpuSurface::UnlockRect"):
        "a surface's unlock, passed on to the texture level it stands for",
}

UNLOCK = re.compile(r"\b(Unlock|unlock|unlock_shared|UnlockRect|SDL_Unlock\w*|pthread_\w*_unlock|LeaveCriticalSection"
                    r"|ReleaseMutex|ReleaseSRWLock\w*)\s*\(")
# A name before the call's own that makes it a declaration or definition
# ("void Unlock()", "uint32_t Unlock(void* ...)"), unless it is one of these.
NOT_A_TYPE = {"return", "else", "do", "case", "co_await", "co_return", "throw", "delete", "new", "sizeof"}


def scan_file(root, path):
    """Every unlock call made by hand in the file: (line, call, function)."""
    text = open(os.path.join(root, path), errors="replace").read()
    # Template parameter lists blanked, so that "template <class T> class
    # TPixelLock" names the class TPixelLock (positions kept).
    code = re.sub(r"template\s*<[^<>;{}]*>", lambda m: re.sub(r"[^\n]", " ", m.group(0)), strip(text))
    spans = functions(code)
    found = []
    for m in UNLOCK.finditer(code):
        before = code[:m.start(1)].rstrip()
        word = re.search(r"(\w+)$", before)
        if word and word.group(1) not in NOT_A_TYPE and not before.endswith(("->", ".")):
            continue  # declared or defined here, not called
        if before.endswith("::"):
            continue  # a qualified definition or a base-class call's name (caught by its receiver check)
        owner = None
        for start, end, name in spans:
            if start <= m.start(1) <= end:
                owner = name
                break
        if owner is None:
            continue  # outside every function body: a declaration
        found.append((line_of(text, m.start(1)), m.group(1), owner))
    return found


def check(root, allowed, out):
    """Prints each unlock made by hand; answers their number and the list of
    allowed ones (file, line, call, function, reason)."""
    def scan(root, path):
        return [(line, call, name, None) for line, call, name in scan_file(root, path)]

    def complaint(path, line, call, name):
        return (f"{path}:{line}: {call} in {name}: a lock released by hand (anything thrown before it "
                f"leaves the lock held); hold it by a guard (TMutexLock, TMutexRelease, TPixelLock, "
                f"std::lock_guard) or list the function in tools/lockpairs.py with its reason\n")
    return check_calls(root, allowed, out, scan, complaint)


FIXTURE = {
    "core/a/pairs.cpp": """
// Hand-made pairs of every kind.
void Mutexes(TMutex& m, std::mutex& s) { m.Lock(); Work(); m.Unlock(); s.lock(); s.unlock(); }
void Pixels(const TTexturePtr& t) { uint32_t* p; int n; if (t->Lock(p, n, 0)) { Fill(p); t->Unlock(); } }
struct Holder { void Member() { Lock(); Work(); Unlock(); } };
void Os(SDL_mutex* m, pthread_mutex_t* p) { SDL_LockMutex(m); SDL_UnlockMutex(m); pthread_mutex_unlock(p); }
Foo::Foo(TMutex* m) : m_a(1), m_b{2} { m->Lock(); m->Unlock(); }
""",
    "core/a/quiet.cpp": """
// Declarations and definitions of unlock functions, comments and strings
// are no calls: m.Unlock() here says nothing.
class TBuffer { public: void Unlock(); uint32_t Unlock(void* p, uint32_t n) override { return 0; } };
void TBuffer::Unlock() {}
const char* kText = "m.Unlock()";
void Guarded(TMutex& m) { TMutexLock lock(m); Work(); }
""",
    "core/a/allowed.cpp": "void Guard::Release() { m_mutex->Unlock(); }\n",
    "tests/a/ignored.cpp": "void Test(TMutex& m) { m.Lock(); m.Unlock(); }\n",
}
FIXTURE_FLAGGED = {
    ("core/a/pairs.cpp", 2, "Unlock", "Mutexes"),
    ("core/a/pairs.cpp", 2, "unlock", "Mutexes"),
    ("core/a/pairs.cpp", 3, "Unlock", "Pixels"),
    ("core/a/pairs.cpp", 4, "Unlock", "Holder::Member"),
    ("core/a/pairs.cpp", 5, "SDL_UnlockMutex", "Os"),
    ("core/a/pairs.cpp", 5, "pthread_mutex_unlock", "Os"),
    ("core/a/pairs.cpp", 6, "Unlock", "Foo::Foo"),
}


def self_test():
    """The checker on the fixture: every hand-made release is flagged with
    its function, the allowed function's passes, and tests/, comments,
    strings, declarations and definitions are not looked at."""
    flagged, (bad, passed) = run_fixture(
        FIXTURE, lambda root, out: check(root, {("core/a/allowed.cpp", "Guard::Release"): "fixture"}, out))
    want_passed = [("core/a/allowed.cpp", "Guard::Release")]
    ok = (flagged == FIXTURE_FLAGGED and bad == len(FIXTURE_FLAGGED)
          and [(p, n) for p, _, _, n, _ in passed] == want_passed)
    if not ok:
        sys.stdout.write(f"tools/lockpairs.py: self-test failed\n  flagged {sorted(flagged)}\n"
                         f"  expected {sorted(FIXTURE_FLAGGED)}\n  passed {passed}\n")
    return ok


def main():
    def report(bad, passed):
        if bad:
            print(f"tools/lockpairs.py: {bad} lock(s) released by hand")
        else:
            print(f"tools/lockpairs.py: every lock held by a guard ({len(passed)} listed release(s) by hand)")
    return run_main("lockpairs.py", self_test, lambda root: check(root, ALLOWED, sys.stdout), report)


if __name__ == "__main__":
    sys.exit(main())
