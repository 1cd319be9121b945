// A window-script link that records what the window manager hands it: the
// messages nobody handled ("<kind>:<name>"), resumptions and the current
// window. Optionally backed by a real script for the Lua-side calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/script/luawrappers.h"
#include "core/base/message.h"
#include "core/script/script.h"
#include "core/window/windowscriptlink.h"

namespace TR50Test {

class FakeScriptLink : public TR50::TWindowScriptLink {
public:
    bool ReceiveMessage(TR50::TMessage* message, TR50::TLuaFunction* command) override {
        std::string entry = message ? std::to_string(message->GetKind()) + ":" + message->GetName().c_str() : "-";
        if (command) entry += "+command";
        received.push_back(entry);
        delete message;
        delete command;
        return true;
    }
    int Resume(int count) override {
        resumes.push_back(count);
        return 0;
    }
    void PushWindow(TR50::TWindow* window) override {
        ++pushes;
        stack.push_back(window);
    }
    // Never pops the last entry.
    void PopWindow() override {
        ++pops;
        if (stack.size() > 1) stack.pop_back();
    }
    void SetCurrentModal(TR50::TWindow* window) override {
        stack.clear();
        if (window) stack.push_back(window);
        currentModal = window;
    }
    bool SetTranslateLabels(bool on) override {
        bool previous = translate;
        translate = on;
        return previous;
    }
    void RegisterWindowClass(const TR50::str& name, TR50::TWindowCreator) override {
        classes.push_back(name.c_str());
    }
    TR50::TScript* GetScript() override { return script; }

    std::vector<std::string> received;
    std::vector<int> resumes;
    std::vector<TR50::TWindow*> stack;
    int pushes = 0;
    int pops = 0;
    std::vector<std::string> classes;
    TR50::TWindow* currentModal = nullptr;
    bool translate = false;
    TR50::TScript* script = nullptr;
};

}  // namespace TR50Test
