// A movie backend whose player the test controls: it records the windows
// and calls it gets and answers from a record the test keeps (the host owns
// the backend itself).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/window/moviebackend.h"

namespace TR50Test {

// What the fake player saw and how it answers; shared with the test, since
// the host owns the backend.
struct FakePlayer {
    bool installed = true;
    // The major version sits in bits 16 to 23, so 10 << 16 reads as major version 10 with
    // everything below it zero.
    int32_t version = 10 << 16;
    bool playing = true;
    // The name of the one property PutProperty refuses; while it is empty, the puts succeed.
    std::string failProperty;
    std::map<std::string, std::string> variables;
    std::map<std::string, std::string> properties;  // texts; booleans as "true"/"false"
    bool movieWindow = false;
    bool blockerWindow = false;
    bool interactiveWindow = false;
    TR50::TRect area;
    TR50::TMovieInputSink sink;
    std::vector<std::string> calls;
};

// Keeps nothing but the pointer, so several backends can write to one FakePlayer and the record
// can still be read after a backend is gone. The record must outlive every backend made on it.
class FakeBackend : public TR50::TMovieBackend {
public:
    explicit FakeBackend(FakePlayer* player) : p(player) {}
    bool IsInstalled() override { return p->installed; }
    bool CreateMovieWindow(const TR50::TRect& area, bool interactive) override {
        p->calls.push_back("CreateMovieWindow");
        p->movieWindow = true;
        p->interactiveWindow = interactive;
        p->area = area;
        return true;
    }
    void DestroyMovieWindow() override {
        p->calls.push_back("DestroyMovieWindow");
        p->movieWindow = false;
    }
    bool CreateBlockerWindow(const TR50::TRect&, TR50::TMovieInputSink sink) override {
        p->calls.push_back("CreateBlockerWindow");
        p->blockerWindow = true;
        p->sink = std::move(sink);
        return true;
    }
    void DestroyBlockerWindow() override {
        p->calls.push_back("DestroyBlockerWindow");
        p->blockerWindow = false;
        // Emptying the sink lets a test see that the blocker is gone, and keeps it from sending
        // events to a host that has ended.
        p->sink = nullptr;
    }
    bool PutProperty(const TR50::str& name, const TR50::TMovieValue& value) override {
        // Logged before the refusal below, so a failed put still appears in calls while properties
        // stays as it was.
        p->calls.push_back(std::string("Put ") + name.c_str());
        if (p->failProperty == name.c_str()) return false;
        // Just kBool is turned into words here; a value of another kind is recorded by its text
        // field.
        p->properties[name.c_str()] =
            value.kind == TR50::TMovieValue::kBool ? (value.flag ? "true" : "false") : value.text.c_str();
        return true;
    }
    bool GetProperty(const TR50::str& name, TR50::TMovieValue* value) override {
        // "Playing" is the one readable property; other names fail and leave the value untouched.
        if (std::string(name.c_str()) != "Playing") return false;
        *value = TR50::TMovieValue::Bool(p->playing);
        return true;
    }
    // These calls are not added to the calls list, so a test can compare the list exactly without
    // counting version queries or variable traffic. An unknown name or a wrong argument count
    // falls through to false.
    bool CallMethod(const TR50::str& name, const std::vector<TR50::str>& args, TR50::TMovieValue* result) override {
        std::string method = name.c_str();
        if (method == "FlashVersion") {
            *result = TR50::TMovieValue::Int(p->version);
            return true;
        }
        if (method == "SetVariable" && args.size() == 2) {
            p->variables[args[0].c_str()] = args[1].c_str();
            return true;
        }
        if (method == "GetVariable" && args.size() == 1) {
            auto it = p->variables.find(args[0].c_str());
            *result = TR50::TMovieValue::Text(it == p->variables.end() ? "undefined" : it->second.c_str());
            return true;
        }
        return false;
    }

private:
    FakePlayer* p;
};

}  // namespace TR50Test
