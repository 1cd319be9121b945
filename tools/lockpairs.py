#!/usr/bin/env python3
"""The lock check: engine code (platform/, core/, game/) holds every lock by
a guard (TMutexLock, TMutexRelease, TPixelLock, std::lock_guard,
std::unique_lock, std::scoped_lock), never by a hand-made pair of a lock
call and an unlock call. Between such a pair anything that throws (an
allocation, a log line, a hook, a callback) or returns skips the unlock: the
lock stays held and every later taker waits for ever (the loader thread, a
frame, a texture's pixels).

The code is read by libclang (tools/sourcecheck.py), so a release is found
by what it resolves to, however it is spelt (`::pthread_mutex_unlock(m)`,
`m.TMutex::Unlock()`, a base class's Unlock in a derived class, a pointer
to the member taken for `(m.*release)()` or `std::invoke`, a macro from a
header, in a functor's operator(), a function-try-block's handler, a
namespace-scope initialiser, an .inl file). A release by hand is:
- Unlock, unlock, unlock_shared or UnlockRect of a class that can be locked
  (it or a base has Lock, lock, lock_shared, try_lock, TryLock or
  LockRect), but for std::unique_lock and std::shared_lock, guards that
  never unlock twice (an unlock before a notify is theirs to make); a
  class with an Unlock and no lock (an award, a door) is no lock;
- SDL_Unlock..., pthread_..._unlock (spin locks too), mtx_unlock,
  LeaveCriticalSection, ReleaseMutex, ReleaseSRWLock...;
- flock(..., LOCK_UN), fcntl(..., F_UNLCK), lockf(..., F_ULOCK);
- a semaphore used as a mutex: its release (sem_post, SDL_SemPost, a
  semaphore class's Release/release/Post) in a function that also acquires
  one (sem_wait..., SDL_SemWait..., Acquire..., acquire...);
- a guard created with new (deleted by hand, or never), or kept past its
  end with Keep();
- an Unlock/unlock the compiler cannot resolve yet (a template's dependent
  call);
- std::unique_lock::release() (and shared_lock's): the lock stays held with
  no guard;
- a call of a helper the file marks "// lock-release: <what>".
The locks a path out of the function can leave held are flagged the same
way: a lock taken by hand (Lock, lock, lock_shared, try_lock..., TryLock,
LockRect of a class that can be locked, pthread_..._lock, SDL_Lock...,
mtx_lock, std::lock, flock LOCK_EX/LOCK_SH, lockf F_LOCK, a call of a
helper marked "// lock-acquire: <what>") unless a guard made with
std::adopt_lock takes it over in the very next statement (or first in the
branch of the if it is the condition of; std::lock or std::try_lock over
guards made with std::defer_lock is held by those guards); a guard moved by
std::move or std::forward anywhere but into a local guard or a return; a
guard kept where no block ends it (a member, a static, a thread_local, an
element of a container or an optional outside a local).
A use passes when its function carries "// lock-by-hand: <why>" directly
above its definition (a kept guard: above its declaration), inside a
marked helper itself (a mark that gives no reason passes nothing), or when ALLOWED below names its file and function
(qualified by its classes, without namespaces), or its whole file with a
function of None, with the reason: the guard classes themselves and a lock
that a first call hands to its caller and a second call ends (a texture's
Lock and Unlock, a frame's begin and end), where no block can hold it.
Everything else is printed with its file, line and function, and the check
exits 1.

A line of engine code that tests the compiler (__clang__, __GNUC__,
__SANITIZE_THREAD__, __has_feature, any macro clang predefines otherwise
than gcc) fails the check too: the code is read through clang in every
configuration, so what only gcc builds there would pass unread
(tools/sourcecheck.py).

Before the tree, a self-test runs the check on
tools/checks_fixtures/lockpairs and compares what it says with
FIXTURE_EXPECTED. Run from anywhere; --self-test runs the self-test alone,
--list also lists every release that passed with its reason, --root DIR
checks another checkout."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sourcecheck  # noqa: E402

TAG = "lockpairs.py"


# Where an unlock by hand is right: (file, function) with the reason; a
# function of None takes in the whole file. Function names are qualified
# with their class as written ("TRenderer::EndDraw").
ALLOWED = {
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
    ("core/render/renderer.cpp", "TRenderer::BeginDraw"):
        "keeps its guard's hold of the renderer lock once the frame began, for EndDraw to end",
    ("core/render/renderer.cpp", "TRenderer::BeginRenderTarget"):
        "keeps its guard's hold of the renderer lock once the target was set, for EndRenderTarget to end",
    ("core/render/surfacetexture.cpp", "TSurfaceTexture::Lock"):
        "keeps its guard's hold of the renderer mutex with a successful pixel lock, for Unlock to end",
    ("core/window/windowrendererbinding.cpp", "TTextureGlyphTarget::Lock"):
        "keeps its pixel lock for the glyphs drawn until the glyph target's Unlock",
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

UNLOCKS = {"Unlock", "unlock", "unlock_shared", "UnlockRect"}
# Guards that may lock and release early: they never unlock twice.
SELF_GUARDS = ("unique_lock::", "shared_lock::", "TFileRangeLock::")
FREE_RELEASE = re.compile(r"SDL_Unlock\w*|pthread_\w*_unlock|mtx_unlock|LeaveCriticalSection|ReleaseMutex"
                          r"|ReleaseSRWLock\w*")
FREE_LOCK = re.compile(r"SDL_(Try)?Lock\w*|pthread_\w*_(try|timed)?(lock|rdlock|wrlock)|mtx_(try|timed)?lock"
                       r"|(Try)?EnterCriticalSection|AcquireSRWLock\w*|TryAcquireSRWLock\w*")
ARGUMENT_RELEASE = {"flock": "LOCK_UN", "fcntl": "F_UNLCK", "lockf": "F_ULOCK"}
ARGUMENT_LOCK = {"flock": ("LOCK_EX", "LOCK_SH"), "lockf": ("F_LOCK", "F_TLOCK")}
GUARDS = {"TMutexLock", "TMutexRelease", "TPixelLock", "TGpuLevelLock", "TSoundBufferLock", "TFileRangeLock",
          "lock_guard", "unique_lock", "scoped_lock", "shared_lock"}
SEMAPHORE_RELEASE = re.compile(r"sem_post|SDL_SemPost|\w*[Ss]emaphore\w*::(Release|release|Post)")
SEMAPHORE_ACQUIRE = re.compile(r"sem_(timed|try)?wait|SDL_SemWait\w*|SDL_SemTryWait|\w*[Ss]emaphore\w*::"
                               r"(Acquire\w*|TryAcquire|acquire|try_acquire\w*|Wait)")
# The marks in the code: a function that takes a lock for its caller to
# end (a semaphore used as a mutex through a pair of helpers, say) is
# marked "// lock-acquire: <what it takes>", its partner
# "// lock-release: <what it ends>"; a call of either is then a lock or a
# release by hand. A function that must lock or release by hand (a guard
# class's own members, a lock handed to the caller) is marked
# "// lock-by-hand: <why>".
ACQUIRE_MARK = "lock-acquire:"
RELEASE_MARK = "lock-release:"
BY_HAND_MARK = "lock-by-hand:"
# The words whose units are read (sourcecheck.Tree.load), with the names of
# the marked helpers.
WORDS = (r"Unlock|unlock|unlock_shared|UnlockRect|Keep|release|flock|fcntl|lockf|sem_\w+|SDL_Sem\w+"
         r"|\w*[Ss]emaphore\w*|Acquire\w*|TryAcquire|acquire|try_acquire\w*|" + FREE_RELEASE.pattern + "|"
         + FREE_LOCK.pattern + "|" + "|".join(sorted(GUARDS | sourcecheck.TAKING_CALLS)))


def findings(tree):
    """(path, line, call, function, reason or None) of every lock or
    release by hand and every guard kept past its block."""
    root = tree.root
    helpers = {}
    for f in tree.facts:
        if f.kind == "def":
            for mark, what in ((ACQUIRE_MARK, "lock"), (RELEASE_MARK, "release")):
                if sourcecheck.marked(root, f.path, f.line, mark) is not None:
                    helpers[f.qualified] = what
    acquiring = {(f.path, f.owner, f.owner_line) for f in tree.facts
                 if f.kind == "ref" and SEMAPHORE_ACQUIRE.fullmatch(f.name)}
    for f in tree.facts:
        call = None
        if f.kind == "ref":
            taking = f.simple in sourcecheck.TAKING_CALLS and f.lockable and not f.name.startswith(SELF_GUARDS)
            if f.simple in UNLOCKS and f.lockable and not f.name.startswith(SELF_GUARDS):
                call = f.name
            elif FREE_RELEASE.fullmatch(f.name):
                call = f.name
            elif f.name in ARGUMENT_RELEASE and ARGUMENT_RELEASE[f.name] in (f.args or ()):
                call = f"{f.name}({ARGUMENT_RELEASE[f.name]})"
            elif f.name in ARGUMENT_LOCK and set(ARGUMENT_LOCK[f.name]) & set(f.args or ()):
                call = f"{f.name}({'|'.join(sorted(set(ARGUMENT_LOCK[f.name]) & set(f.args)))}) (a lock taken " \
                       f"by hand)"
            elif f.simple == "Keep" and f.name.split("::")[0] in GUARDS:
                call = f.name
            elif f.name in ("unique_lock::release", "shared_lock::release"):
                call = f.name + " (the lock stays held with no guard)"
            elif SEMAPHORE_RELEASE.fullmatch(f.name) and (f.path, f.owner, f.owner_line) in acquiring:
                call = f.name + " (a semaphore used as a mutex)"
            elif (taking or FREE_LOCK.fullmatch(f.name) or f.qualified in ("std::lock", "std::try_lock")) \
                    and f.note not in ("adopted", "guards"):
                call = f.name + " (a lock taken by hand)"
            elif f.qualified in helpers:
                call = f.name + (" (a lock taken by hand)" if helpers[f.qualified] == "lock" else
                                 " (a lock released by hand)")
        elif f.kind == "new" and f.simple in GUARDS:
            call = "new " + f.name
        elif f.kind == "unresolved" and f.simple in UNLOCKS:
            call = f.simple + " (unresolved)"
        elif f.kind == "unresolved" and f.simple in sourcecheck.TAKING_CALLS:
            call = f.simple + " (unresolved; a lock taken by hand)"
        elif f.kind == "move":
            call = f"std::move of a {f.name} (the guard leaves the function's blocks)"
        elif f.kind == "store":
            call = f"a {f.name} kept past its block ({f.qualified})"
        if call:
            reason = None
            if f.owner:
                reason = sourcecheck.marked(root, f.path, f.owner_line, BY_HAND_MARK)
                for mark in (ACQUIRE_MARK, RELEASE_MARK):
                    what = sourcecheck.marked(root, f.path, f.owner_line, mark) if reason is None else None
                    if what is not None:
                        # A helper's mark that says nothing passes nothing.
                        reason = what and "a marked lock helper itself"
            else:
                reason = sourcecheck.marked(root, f.path, f.line, BY_HAND_MARK)
            yield f.path, f.line, call, f.owner, reason


def words(root):
    """The words whose units are read, with the names of the marked
    helpers."""
    helpers = sourcecheck.marked_names(root, ACQUIRE_MARK) | sourcecheck.marked_names(root, RELEASE_MARK)
    return re.compile("|".join([WORDS] + sorted(helpers)))


def check(root, allowed, out, jobs=None, database=None, also=()):
    """Prints each lock or release by hand; answers their number, the
    allowed ones (file, line, call, function, reason) and the tree read.
    The units of the words in also are parsed in the same pass (the other
    checks', see sourcecheck.Tree.load)."""
    return sourcecheck.run_check(
        TAG, root, words(root), findings, allowed, out,
        "a lock taken or released by hand, or a guard kept where no block ends it: a throw or a return on some "
        "path leaves the lock held; hold it by a guard (TMutexLock, TMutexRelease, TPixelLock, std::lock_guard, "
        "std::unique_lock in a local) or mark the function '// " + BY_HAND_MARK + " <why>'",
        jobs, database, also)


# What the check says on tools/checks_fixtures/lockpairs: every line it
# flags, as "file:line: call in function" (or "outside any function"), and
# every release that passes, as "file:line: call in function: pass".
FIXTURE_ALLOWED = {("core/lk/allowed.cpp", "Guard::Release"): "fixture"}
FIXTURE_EXPECTED = {
    # The plain pairs: each lock and each release.
    "core/lk/pairs.cpp:5: TMutex::Lock (a lock taken by hand) in Mutexes",
    "core/lk/pairs.cpp:5: TMutex::Unlock in Mutexes",
    "core/lk/pairs.cpp:6: mutex::lock (a lock taken by hand) in Mutexes",
    "core/lk/pairs.cpp:6: mutex::unlock in Mutexes",
    "core/lk/pairs.cpp:9: TTexture::Lock (a lock taken by hand) in Pixels",
    "core/lk/pairs.cpp:9: TTexture::Unlock in Pixels",
    "core/lk/pairs.cpp:12: TMutex::Lock (a lock taken by hand) in THolder::Member",
    "core/lk/pairs.cpp:13: TMutex::Unlock in THolder::Member",
    "core/lk/pairs.cpp:17: pthread_mutex_lock (a lock taken by hand) in Os",
    "core/lk/pairs.cpp:17: pthread_mutex_unlock in Os",
    # A digit separator and two headers under #if/#else lose no place.
    "core/lk/lostplace.cpp:6: TMutex::Unlock in AfterSeparator",
    "core/lk/lostplace.cpp:15: TMutex::Unlock in TwoHeaders",
    "core/lk/lostplace.cpp:18: TMutex::Unlock in AfterTwoHeaders",
    # Spellings and places a reader of text misses.
    "core/lk/missed.cpp:6: pthread_mutex_unlock in Qualified",
    "core/lk/missed.cpp:10: TMutex::Unlock in TDerived::Done",
    "core/lk/missed.cpp:13: TMutex::Unlock in QualifiedMember",
    "core/lk/missed.cpp:16: TMutex::Unlock in MemberPointer",
    "core/lk/missed.cpp:20: TMutex::Unlock in Invoke",
    "core/lk/missed.cpp:23: TMutex::Unlock in Functor::operator()",
    "core/lk/missed.cpp:29: TMutex::Unlock in TryBlock",
    "core/lk/missed.cpp:33: TMutex::Unlock in FromMacro",
    "core/lk/missed.cpp:36: TMutex::Unlock outside any function",
    "core/lk/inline.inl:4: TMutex::Unlock in FromInl",
    "core/lk/other.cxx:4: TMutex::Unlock in FromCxx",
    "core/lk/guards.cpp:5: new TMutexLock in Newed",
    "core/lk/guards.cpp:11: TMutexLock::Keep in Kept",
    "core/lk/guards.cpp:16: TCvSemaphore::Release (a semaphore used as a mutex) in SemaphoreAsMutex",
    "core/lk/guards.cpp:20: pthread_spin_lock (a lock taken by hand) in Spin",
    "core/lk/guards.cpp:21: pthread_spin_unlock in Spin",
    "core/lk/guards.cpp:25: TSpinLock::lock (a lock taken by hand) in SpinClass",
    "core/lk/guards.cpp:26: TSpinLock::unlock in SpinClass",
    "core/lk/guards.cpp:30: flock(LOCK_EX) (a lock taken by hand) in FileLock",
    "core/lk/guards.cpp:31: flock(LOCK_UN) in FileLock",
    "core/lk/guards.cpp:36: unlock (unresolved) in Dependent",
    # Locks that a path out of the function leaves held: never released,
    # released on one path only, given up by unique_lock::release, a guard
    # moved into a container that outlives the function, kept as a member or
    # an element, adopted after code that can throw.
    "core/lk/held.cpp:8: TMutex::Lock (a lock taken by hand) in Forgotten",
    "core/lk/held.cpp:13: mutex::lock (a lock taken by hand) in OnePath",
    "core/lk/held.cpp:15: mutex::unlock in OnePath",
    "core/lk/held.cpp:20: unique_lock::release (the lock stays held with no guard) in Released",
    "core/lk/held.cpp:22: a unique_lock kept past its block (std::vector<std::unique_lock<std::mutex>>) "
    "outside any function",
    "core/lk/held.cpp:26: std::move of a unique_lock (the guard leaves the function's blocks) in Moved",
    "core/lk/held.cpp:29: a unique_lock kept past its block (std::unique_lock<std::mutex>) outside any function",
    "core/lk/held.cpp:33: mutex::lock (a lock taken by hand) in LateAdopt",
    "core/lk/held.cpp:39: a unique_lock kept past its block (std::vector<std::unique_lock<std::mutex>>) "
    "in Emplaced",
    # A guard a block may hold or not (std::unique_ptr, std::optional) is
    # a guard too: kept in a member or a static, or moved there.
    "core/lk/held.cpp:44: a TMutexLock kept past its block (std::unique_ptr<TMutexLock>) outside any function",
    "core/lk/held.cpp:46: a TMutexLock kept past its block (std::unique_ptr<TMutexLock>) outside any function",
    "core/lk/held.cpp:50: std::move of a TMutexLock (the guard leaves the function's blocks) in MovedPointer",
    # A pair of helpers the file marks: their calls are a lock and a release
    # by hand; a guard over them, marked, passes; a mark above an attribute
    # line is found.
    "core/lk/helpers.cpp:11: TakeSlot (a lock taken by hand) in UsesSlot",
    "core/lk/helpers.cpp:13: GiveSlot (a lock released by hand) in UsesSlot",
    "core/lk/helpers.cpp:17: TakeSlot (a lock taken by hand) in TSlotGuard::TSlotGuard: pass",
    "core/lk/helpers.cpp:19: GiveSlot (a lock released by hand) in TSlotGuard::~TSlotGuard: pass",
    "core/lk/helpers.cpp:24: TMutex::Lock (a lock taken by hand) in TakeMutex: pass",
    # Code that only the play build (NDEBUG) compiles is read.
    "core/lk/config.cpp:6: TMutex::Unlock in Checked",
    # The allowed one passes.
    "core/lk/allowed.cpp:3: TMutex::Unlock in Guard::Release: pass",
    # Code only gcc builds is refused: clang, the reader, takes the other
    # branch of a compiler test.
    "core/lk/gcconly.cpp:6: __clang__ (a compiler test)",
    "core/lk/gcconly.cpp:12: __SANITIZE_THREAD__ (a compiler test)",
    "core/lk/gcconly.cpp:19: __GNUC_PREREQ (a compiler test)",
    # gcc-only forms a scan of lines would miss: a name pasted in a
    # condition (refused), one split by a line splice or behind digit
    # separators or between raw strings (read), a header's presence, a C
    # library macro that the compilers are given their own way.
    "core/lk/gcconly.cpp:24: LK_PASTE (a condition the checks cannot read)",
    "core/lk/gcconly.cpp:28: __GNUC__ (a compiler test)",
    "core/lk/gcconly.cpp:33: __GNUC__ (a compiler test)",
    "core/lk/gcconly.cpp:37: __has_include (a compiler test)",
    "core/lk/gcconly.cpp:42: __HAVE_FLOAT128 (a compiler test)",
    "core/lk/gcconly.cpp:46: __GNUC__ (a compiler test)",
    # A mark with no reason passes nothing.
    "core/lk/reasons.cpp:7: TMutex::Lock (a lock taken by hand) (its mark gives no reason) in NoReason",
    "core/lk/reasons.cpp:12: TMutex::Lock (a lock taken by hand) (its mark gives no reason) in SaysNothing",
    "core/lk/reasons.cpp:16: TMutex::Lock (a lock taken by hand) in ReasonBelow: pass",
    # A reason is words: a dash or one word is none.
    "core/lk/reasons.cpp:18: TMutex::Lock (a lock taken by hand) (its mark gives no reason) in Dash",
    "core/lk/reasons.cpp:20: TMutex::Lock (a lock taken by hand) (its mark gives no reason) in OneWord",
    # A thread_local guard is kept past its block, in a function too.
    "core/lk/perthread.cpp:7: a unique_lock kept past its block (std::unique_lock<std::mutex>) in PerThread",
    "core/lk/perthread.cpp:13: a unique_lock kept past its block (std::unique_lock<std::mutex>) in MovedToThread",
    "core/lk/perthread.cpp:14: std::move of a unique_lock (the guard leaves the function's blocks) in "
    "MovedToThread",
    "core/lk/perthread.cpp:16: a lock_guard kept past its block (std::optional<std::lock_guard<std::mutex>>) "
    "outside any function",
    # std::lock over deferred guards passes; over a mutex it is a lock by
    # hand.
    "core/lk/deferred.cpp:14: lock (a lock taken by hand) in OneBare",
}


def self_test():
    """The check on its fixture: each form says what FIXTURE_EXPECTED says,
    and nothing else (a unique_lock's unlock before a notify, an award's
    Unlock, a door's unlock, a semaphore used as a signal, a guard's normal
    use, a lock adopted at once, guards moved between locals or returned,
    comments, strings and tests/ say nothing)."""
    return sourcecheck.fixture_self_test(
        TAG, "lockpairs", lambda root, out: check(root, FIXTURE_ALLOWED, out, jobs=2), FIXTURE_EXPECTED)


def main():
    def report(bad, passed, tree):
        read = (f"({tree.parsed} of {tree.units} units parsed, {tree.parsed_for_others} more for the other check, "
                f"the rest kept or holding no such name; "
                f"{tree.configured} read in the play and ThreadSanitizer configurations too)")
        if bad:
            print(f"tools/{TAG}: {bad} lock(s) taken or released by hand, or guard(s) kept past their block {read}")
        else:
            print(f"tools/{TAG}: every lock held by a guard ({len(passed)} use(s) by hand marked or listed with "
                  f"their reasons) {read}")
    return sourcecheck.run_main(
        TAG, self_test, lambda root: check(root, ALLOWED, sys.stdout, also=sourcecheck.other_words(TAG, root)),
        report)


if __name__ == "__main__":
    sys.exit(main())
