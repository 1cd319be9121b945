// TMovieBackend: what the movie host (flashhost.h) needs of a movie player:
// whether one is installed, the movie window and the blocker window over an
// area of the game window, writing and reading the player's properties,
// calling its methods with texts, and handing the blocker window's input on
// to the game. No movie player exists on this platform: the backend made by
// default answers that none is installed. Tests install their own through
// SetMovieBackendMaker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/platformevent.h"
#include "core/base/rect.h"
#include "core/base/str.h"

namespace TR50 {

// A property value or a method's answer: a text, a boolean or an integer.
struct TMovieValue {
    enum Kind : int { kNone = 0, kText, kBool, kInt };
    Kind kind = kNone;
    str text;
    bool flag = false;
    int32_t number = 0;

    static TMovieValue Text(const str& t) { TMovieValue v; v.kind = kText; v.text = t; return v; }
    static TMovieValue Bool(bool b) { TMovieValue v; v.kind = kBool; v.flag = b; return v; }
    static TMovieValue Int(int32_t n) { TMovieValue v; v.kind = kInt; v.number = n; return v; }
};

// Takes an input event the blocker window received; true when the game
// handled it.
using TMovieInputSink = std::function<bool(const TPlatformEvent& event)>;

class TMovieBackend {
public:
    virtual ~TMovieBackend() = default;

    // A movie player is present and can be created.
    virtual bool IsInstalled() = 0;
    // The window that shows the movie, over the area of the game window (in
    // the game window's coordinates). An interactive movie window swallows
    // the right mouse button and takes everything else itself. False when
    // the window or its player cannot be made.
    virtual bool CreateMovieWindow(const TRect& area, bool interactive) = 0;
    virtual void DestroyMovieWindow() = 0;
    // A plain window over the area that keeps the movie from the mouse and
    // hands key presses, characters, mouse moves, left presses and releases
    // and the mouse leaving to the sink.
    virtual bool CreateBlockerWindow(const TRect& area, TMovieInputSink sink) = 0;
    virtual void DestroyBlockerWindow() = 0;
    // Writes a property of the player; false when it cannot.
    virtual bool PutProperty(const str& name, const TMovieValue& value) = 0;
    // Reads a property; false when it cannot.
    virtual bool GetProperty(const str& name, TMovieValue* value) = 0;
    // Calls a method with text arguments; false when the call fails. The
    // answer may be of kind kNone.
    virtual bool CallMethod(const str& name, const std::vector<str>& args, TMovieValue* result) = 0;
};

using TMovieBackendMaker = std::function<std::unique_ptr<TMovieBackend>()>;
// Null puts the platform's backend back.
void SetMovieBackendMaker(TMovieBackendMaker maker);
// The installed maker's backend, else the platform's (none installed).
std::unique_ptr<TMovieBackend> CreateMovieBackend();

}  // namespace TR50
