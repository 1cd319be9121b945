// The game-state board, its handler list, its Lua functions and the
// game-state modules: values and "++" counting, the order in which handlers
// are told and asked, rewritten reports, shutdown, module loading through
// the start-up sequence (test modules built beside this program), and the
// window procedure's "windowmessage".
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/application_fixture.h"
#include "engine/platformimpl_fixture.h"
#include "core/engine/enginemain.h"
#include "core/file/folders.h"
#include "core/engine/gamemodule.h"
#include "core/script/gamestate.h"
#include "core/script/luagamestate.h"
#include "core/file/path.h"
#include "platform/messages.h"
#include "support/buildpaths.h"

using namespace TR50;

namespace {

const std::string kModuleDir = std::string(TR50Test::kBuildDir) + "/testmodules";

std::string ModulePath(const std::string& id) { return kModuleDir + "/" + id + ".cvmod"; }

// A handler that writes what it is told and asked into a shared journal and
// answers as configured.
struct Recorder : public TGameStateHandler {
    // The journal belongs to the test and must outlive the recorder, whose destructor still writes
    // to it.
    Recorder(std::string id, std::vector<std::string>* journal) : id(std::move(id)), journal(journal) {}
    // The entry tells whether the handler was finished when it was deleted, so a test can tell a
    // proper shutdown from a bare deletion.
    ~Recorder() override { journal->push_back(id + " deleted" + (IsFinished() ? " finished" : "")); }

    // The entry is written before the claim is decided, so a claimed change appears in the journal
    // too. Returning true ends the walk over the handlers.
    bool OnSetState(const char* name, const char* value) override {
        journal->push_back(id + " " + name + "=" + value);
        return claims.count(name) > 0;
    }
    // Returning the given value passes the report on unchanged. A replacement points into the
    // string held by the map, so it is valid only until that entry is changed or removed.
    const char* OnGetState(const char* name, const char* value) override {
        auto it = rewrites.find(name);
        if (it == rewrites.end()) return value;
        return it->second ? it->second->c_str() : nullptr;
    }
    bool QueryRestartMode() override { return Ask("restart", restart); }
    bool QueryJumpToMenu() override { return Ask("menu", menu); }
    bool QueryMuteGame() override { return Ask("mute", mute); }
    // The call goes on to the base class as well, so that its own part of the shutdown is not
    // lost.
    void OnShutdown() override {
        journal->push_back(id + " shutdown");
        TGameStateHandler::OnShutdown();
    }

    // Each question is journaled whatever the answer, which lets a test count how many handlers
    // were asked.
    bool Ask(const char* what, bool answer) {
        journal->push_back(id + " asked " + what);
        return answer;
    }

    std::string id;
    std::vector<std::string>* journal;
    std::set<std::string> claims;
    // name -> reported value (null: the handler answers nothing)
    std::map<std::string, std::shared_ptr<std::string>> rewrites;
    bool restart = false, menu = false, mute = false;
};

class GameStateTest : public TR50Test::ApplicationFixture {
protected:
    void TearDown() override {
        // The handler list outlives a board that was never made: make one so
        // that its deletion empties the list.
        TGameState::Get();
        // This must run while the journal still exists, since the recorders write to it when
        // deleted. It also comes before the base teardown, because a board can only be made while
        // there is an application object.
        DeleteGameState();
        // The script state is kept outside the board. Taking it back keeps a closed Lua state from
        // being used by a later test.
        TGameState::SetScriptState(nullptr);
        ApplicationFixture::TearDown();
    }

    // A recorder appended to the handler list (which owns it).
    Recorder* AddRecorder(const std::string& id) {
        // The list deletes the recorder, so the returned pointer is good only until
        // DeleteGameState.
        auto* r = new Recorder(id, &journal);
        AddGameStateHandler(r);
        return r;
    }

    std::vector<std::string> journal;
};

// Get answers null until the application object exists, then the same board on each call. A
// handler added before that time is kept in the list and hears the first change.
TEST_F(GameStateTest, NoBoardWithoutTheApplicationObjectHandlersWaitForIt) {
    EXPECT_EQ(TGameState::Get(), nullptr);
    AddRecorder("early");
    Build();
    TGameState* board = TGameState::Get();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(TGameState::Get(), board);
    board->SetState("hero", "Tilly");
    EXPECT_EQ(journal, (std::vector<std::string>{"early hero=Tilly"}));
}

// A name with "++" in front means: take what GetState would report for the rest of the name, add
// one and store the sum.
TEST_F(GameStateTest, PlusPlusCountsFromTheReportedValue) {
    Build();
    TGameState* board = TGameState::Get();
    // An absent name counts 1, 2, 3; the given value is ignored.
    for (const char* expected : {"1", "2", "3"}) {
        board->SetState("++clicks", "40");
        EXPECT_STREQ(board->GetState("clicks").c_str(), expected);
    }
    // Text that is no number counts from 0; the count stops at the largest
    // int instead of turning negative.
    board->SetState("word", "many");
    board->SetState("++word", "");
    EXPECT_STREQ(board->GetState("word").c_str(), "1");
    board->SetStateInt("big", INT_MAX);
    board->SetState("++big", "");
    EXPECT_STREQ(board->GetState("big").c_str(), "2147483647");

    // A handler that reports another value: GetState shows it, the stored
    // value stays, and "++" counts from the reported one.
    Recorder* r = AddRecorder("rw");
    r->rewrites["score"] = std::make_shared<std::string>("10");
    board->SetStateInt("score", 3);
    EXPECT_STREQ(board->GetState("score").c_str(), "10");
    board->SetState("++score", "");
    // The handler hears the plain name and the finished count: 3 is stored, 10 is reported, so
    // "score=11" is told and stored.
    EXPECT_EQ(journal.back(), "rw score=11");
    // Without the rewrite, GetState shows what is really stored, here the 11 written by the count.
    r->rewrites.clear();
    EXPECT_STREQ(board->GetState("score").c_str(), "11");
    r->rewrites["score"] = std::make_shared<std::string>("10");
    board->SetStateInt("score", 3);
    // This time no count came between, so the stored 3 shows again: a rewritten report does not
    // reach the store.
    r->rewrites.clear();
    EXPECT_STREQ(board->GetState("score").c_str(), "3");
}

// A is told first and claims "pause", so B has no entry for it. Numbers reach the handlers as
// text, -7 as "-7".
TEST_F(GameStateTest, HandlersAreToldInOrderUntilOneClaims) {
    Recorder* first = AddRecorder("A");
    AddRecorder("B");
    first->claims.insert("pause");
    Build();
    TGameState* board = TGameState::Get();
    board->SetState("level", "2");
    board->SetState("pause", "1");
    board->SetStateInt("sublevel", -7);
    EXPECT_EQ(journal, (std::vector<std::string>{"A level=2", "B level=2", "A pause=1", "A sublevel=-7",
                                                 "B sublevel=-7"}));
    // The claimed value is stored all the same.
    EXPECT_STREQ(board->GetState("pause").c_str(), "1");
}

// The report passes through the handlers one after another, each one given the result of the one
// before. The last handler to answer therefore wins.
TEST_F(GameStateTest, ReportsAreRewrittenInHandlerOrder) {
    Recorder* a = AddRecorder("A");
    Recorder* b = AddRecorder("B");
    Build();
    TGameState* board = TGameState::Get();
    board->SetState("mode", "story");
    a->rewrites["mode"] = std::make_shared<std::string>("A-mode");
    b->rewrites["mode"] = std::make_shared<std::string>("B-mode");
    EXPECT_STREQ(board->GetState("mode").c_str(), "B-mode");
    // A handler that answers nothing leaves the report as it was.
    b->rewrites["mode"] = nullptr;
    EXPECT_STREQ(board->GetState("mode").c_str(), "A-mode");
}

// Restart and menu depend on the handlers alone. Mute falls back on the reported text when no
// handler says yes, and that text counts when it starts with a number other than 0: " 12" mutes,
// "on" and "0" do not.
TEST_F(GameStateTest, QuestionsStopAtTheFirstTrueAnswer) {
    struct Case {
        const char* label;
        bool firstAnswers, secondAnswers;
        const char* mute;  // the stored "mute" (null: never set)
        bool expected;
        int asked;  // handlers asked
    };
    const Case cases[] = {
        {"no handler answers, mute digits", false, false, "1", true, 2},
        {"no handler answers, mute letters", false, false, "on", false, 2},
        {"no handler answers, mute zero", false, false, "0", false, 2},
        {"no handler answers, mute never set", false, false, nullptr, false, 2},
        {"no handler answers, mute with spaces", false, false, " 12", true, 2},
        {"first answers", true, false, "0", true, 1},
        {"second answers", false, true, "0", true, 2},
    };
    Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The old recorders are deleted first and write their farewell into the journal, so it is
        // cleared after that.
        DeleteGameState();
        journal.clear();
        Recorder* first = AddRecorder("A");
        Recorder* second = AddRecorder("B");
        // All three questions get the same answer in a row, so one expected count serves for each
        // of them.
        first->mute = first->restart = first->menu = c.firstAnswers;
        second->mute = second->restart = second->menu = c.secondAnswers;
        TGameState* board = TGameState::Get();
        if (c.mute) board->SetState("mute", c.mute);
        // Setting "mute" was told to the recorders too; those entries must not be counted as
        // questions.
        journal.clear();
        EXPECT_EQ(board->QueryMuteGame(), c.expected);
        EXPECT_EQ(int(journal.size()), c.asked);
        journal.clear();
        EXPECT_EQ(board->QueryRestartMode(), c.firstAnswers || c.secondAnswers);
        EXPECT_EQ(int(journal.size()), c.asked);
        journal.clear();
        EXPECT_EQ(board->QueryJumpToMenu(), c.firstAnswers || c.secondAnswers);
        EXPECT_EQ(int(journal.size()), c.asked);
    }
    // A handler's report of "mute" counts, not the stored value.
    DeleteGameState();
    Recorder* r = AddRecorder("R");
    // Nothing was ever stored under "mute" on this board, so the answer can only come from the
    // rewritten report.
    r->rewrites["mute"] = std::make_shared<std::string>("1");
    EXPECT_TRUE(TGameState::Get()->QueryMuteGame());
}

// The sink is a plain function pointer and cannot carry the test's vector, so it finds it here.
// The pointer is valid only while the test that set it runs.
std::vector<bool>* g_muteCalls = nullptr;
void RecordMute(bool muted) { g_muteCalls->push_back(muted); }

// The sink is told of a change of state, not of each write. The first "0" changes nothing, "1"
// gives true, the second "1" and "2" nothing, the next "0" false. True comes once more by the time
// "7" is written, and the closing 0 gives the last false.
TEST_F(GameStateTest, MuteSinkHearsOnlyChangesBetweenMutedAndNot) {
    Build();
    std::vector<bool> calls;
    g_muteCalls = &calls;
    SetGameMuteSink(&RecordMute);
    TGameState* board = TGameState::Get();
    // Repeated writes of either state, other texts for "not 0", "++mute"
    // and unrelated names.
    for (const char* value : {"0", "1", "1", "2", "0", "0", "letters", "7"}) board->SetState("mute", value);
    board->SetState("++mute", "");
    board->SetState("muted", "0");
    board->SetStateInt("mute", 0);
    // With the sink taken away, the following change to muted must leave no call.
    SetGameMuteSink(nullptr);
    board->SetStateInt("mute", 1);
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false}));
    g_muteCalls = nullptr;
}

// Each handler is told and deleted before the next one is told; there are no separate rounds for
// telling and deleting.
TEST_F(GameStateTest, DeletionTellsAndDeletesEachHandlerInOrder) {
    AddRecorder("A");
    AddRecorder("B");
    Build();
    TGameState::Get()->SetState("kept", "yes");
    journal.clear();
    DeleteGameState();
    EXPECT_EQ(journal, (std::vector<std::string>{"A shutdown", "A deleted finished", "B shutdown",
                                                 "B deleted finished"}));
    DeleteGameState();  // nothing left: no effect
    // A new board starts empty and without handlers.
    journal.clear();
    TGameState* board = TGameState::Get();
    ASSERT_NE(board, nullptr);
    EXPECT_STREQ(board->GetState("kept").c_str(), "");
    board->SetState("x", "1");
    EXPECT_TRUE(journal.empty());
}

// Growing the list moves its storage, so a walk that held on to iterators or references would read
// freed memory.
TEST_F(GameStateTest, HandlerThatAddsAHandlerWhileToldKeepsTheWalkValid) {
    struct Adder : public TGameStateHandler {
        explicit Adder(std::vector<std::string>* j) : journal(j) {}
        bool OnSetState(const char* name, const char*) override {
            // Enough additions to make the list grow its storage.
            for (int i = 0; i < 20; ++i) AddGameStateHandler(new Recorder("late" + std::to_string(i), journal));
            journal->push_back(std::string("adder ") + name);
            return false;
        }
        std::vector<std::string>* journal;
    };
    AddGameStateHandler(new Adder(&journal));
    Build();
    TGameState::Get()->SetState("go", "1");
    // The twenty handlers appended during the offering are told too.
    ASSERT_EQ(journal.size(), 21u);
    EXPECT_EQ(journal.front(), "adder go");
    EXPECT_EQ(journal.back(), "late19 go=1");
}

// --- Lua ---

struct LuaState {
    LuaState() : L(luaL_newstate()) { luaL_openlibs(L); }
    // A state that was handed to SetScriptState has to be taken back before this runs.
    ~LuaState() { lua_close(L); }
    // Runs the chunk; its one result as text, or "error: " and the message.
    std::string Run(const std::string& chunk) {
        // A chunk that does not compile is not called. Either failure leaves its message on top of
        // the stack, so one branch serves both. Exactly one result is asked for, so a chunk that
        // returns nothing yields nil.
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            std::string message = std::string("error: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return message;
        }
        std::string result = lua_isnil(L, -1) ? "nil" : luaL_tolstring_compat();
        lua_pop(L, 1);
        return result;
    }
    // Converts the value on top of the stack and leaves it there; the caller pops it. Using the
    // script's own tostring also covers booleans, which lua_tostring would answer with null.
    std::string luaL_tolstring_compat() {
        lua_getglobal(L, "tostring");
        // The function now lies on top, so the value to convert has moved to -2.
        lua_pushvalue(L, -2);
        lua_call(L, 1, 1);
        // The text is copied before the pop, because Lua may free the string once it is off the
        // stack.
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }
    lua_State* L;
};

TEST_F(GameStateTest, LuaFunctions) {
    struct Case {
        const char* label;
        const char* chunk;
        const char* expected;  // result text, or a part of the error
        // The defaults let most rows leave both flags out; they set up the one recorder that each
        // row gets.
        bool rewriteScore = false, handlerRestarts = false;
    };
    const Case cases[] = {
        {"set then get", "_SetState('hero', 'Tilly') return GetState('hero')", "Tilly"},
        {"absent name", "return GetState('nothing')", ""},
        {"numbers are taken as text", "_SetState(7, 2.5) return GetState('7')", "2.5"},
        {"nil value stores empty", "_SetState('a', 'x') _SetState('a') return GetState('a')", ""},
        {"nothing returned", "return _SetState('a', 'x')", "nil"},
        {"plus plus ignores the value", "_SetState('++n', '50') _SetState('++n') return GetState('n')", "2"},
        {"mute digits", "_SetState('mute', '1') return QueryMuteGame()", "true"},
        {"mute letters", "_SetState('mute', 'on') return QueryMuteGame()", "false"},
        {"questions default false", "return tostring(QueryRestartMode()) .. tostring(QueryJumpToMenu())",
         "falsefalse"},
        {"handler asks to restart", "return QueryRestartMode()", "true", false, true},
        {"handler rewrites the report", "_SetState('score', '1') return GetState('score')", "99", true},
        {"name must be text", "return GetState(nil)", "bad argument #1 to 'GetState'"},
        {"value must be text or nil", "_SetState('a', {})", "bad argument #2 to '_SetState'"},
        {"boolean name", "_SetState(true, 'x')", "bad argument #1 to '_SetState'"},
    };
    Build();
    LuaState lua;
    // The functions are registered once while the board is replaced for each row, so they must
    // look up the current board at every call.
    RegisterGameStateFunctions(lua.L);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteGameState();
        Recorder* r = AddRecorder("R");
        if (c.rewriteScore) r->rewrites["score"] = std::make_shared<std::string>("99");
        r->restart = c.handlerRestarts;
        std::string result = lua.Run(c.chunk);
        // Lua puts the place of the error before its message, so an expected "bad argument" text
        // is searched for within the result. Other results must match in full.
        if (std::string(c.expected).rfind("bad argument", 0) == 0)
            EXPECT_NE(result.find(c.expected), std::string::npos) << result;
        else
            EXPECT_EQ(result, c.expected);
    }
}

// No application is built here, so there is no board. The write is dropped and the questions
// answer false, and no Lua error is raised.
TEST_F(GameStateTest, LuaFunctionsWithoutABoardAnswerEmptyAndFalse) {
    LuaState lua;
    RegisterGameStateFunctions(lua.L);
    EXPECT_EQ(lua.Run("_SetState('a', 'b') return GetState('a')"), "");
    EXPECT_EQ(lua.Run("return tostring(QueryMuteGame()) .. tostring(QueryRestartMode()) .. "
                      "tostring(QueryJumpToMenu())"),
              "falsefalsefalse");
}

TEST_F(GameStateTest, ScriptStateGetsTheFunctionsWhenTheBoardIsCreated) {
    Build();
    // Both states live to the end of the test, and each stands for one order of events: handed
    // over before the board is made, or after.
    LuaState early, late;
    // Handed over before the board exists: registered when it is created.
    TGameState::SetScriptState(early.L);
    EXPECT_EQ(early.Run("return type(GetState)"), "nil");
    TGameState::Get()->SetState("k", "v");
    EXPECT_EQ(early.Run("return GetState('k')"), "v");
    // Handed over while it exists: registered at once.
    TGameState::SetScriptState(late.L);
    EXPECT_EQ(late.Run("return GetState('k')"), "v");
    // The pointer is withdrawn before the two states are closed at the end of the scope.
    TGameState::SetScriptState(nullptr);
}

// --- Modules ---

// A handle on a test module of our own, so that its counters stay readable
// after the engine has released it.
struct ModuleProbe {
    // Loading the same file twice gives the same library with a higher use count, so the probe
    // reads the very counters the engine's calls change. The path must therefore be that of the
    // copy the engine loads, since another copy has counters of its own.
    explicit ModuleProbe(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~ModuleProbe() {
        // The destructor also runs when the library could not be opened, and dlclose needs a valid
        // handle.
        if (handle) dlclose(handle);
    }
    int Destroyed() const {
        auto count = reinterpret_cast<int (*)()>(dlsym(handle, "DestroyedCount"));
        // -1 marks a module without the counter, so that it cannot be taken for one with no
        // destroyed handlers.
        return count ? count() : -1;
    }
    void* handle;
};

// A name counts when it contains ".cvmod", has no folder or prefix and is not exactly
// "glintmark.cvmod". With a suffix, as in "glintmark.cvmod.old", it counts again.
TEST_F(GameStateTest, ModuleNamesAtTheTopOfTheAssetFolder) {
    // The name has 250 + 6 = 256 characters, one too many. The last row, with 249 + 6 = 255, is
    // the longest that still passes.
    const std::string longName = std::string(250, 'm') + ".cvmod";
    struct Case {
        std::string key;
        bool loads;
    };
    const Case cases[] = {
        {"portal.cvmod", true},
        {"portal.cvmod.old", true},  // ".cvmod" anywhere counts
        {"x.cvmodule", true},
        {"glintmark.cvmod", false},
        {"glintmark.cvmod.old", true},
        {"portal.dll", false},
        {"portal.cvmo", false},
        {"user:portal.cvmod", false},  // the data folders never supply code
        {"common:portal.cvmod", false},
        {"mods/portal.cvmod", false},
        {"", false},
        {longName, false},
        {std::string(249, 'm') + ".cvmod", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsGameStateModuleName(str(c.key.c_str())), c.loads) << c.key;
}

// Each refused row lacks one thing the loader needs: the file itself, a library format, the export
// that destroys the handler, the handler, or a place on disk.
TEST_F(GameStateTest, ModuleLoadNeedsALibraryWithBothExportsAndAHandler) {
    WriteFile(root + "/prog/assets/text.cvmod", "not a library");
    for (const char* id : {"first", "nodestroy", "nohandler"})
        std::filesystem::copy_file(ModulePath(id), root + "/prog/assets/" + id + ".cvmod");
    Build();
    // The bytes are static so that they stay valid for as long as the file is registered.
    static const char kBytes[] = "\x7f" "ELF";
    RegisterMemoryFile("memory.cvmod", kBytes, sizeof kBytes);
    struct Case {
        const char* name;
        bool loads;
    };
    const Case cases[] = {
        {"first.cvmod", true},
        {"FIRST.CVMOD", true},  // names match without regard to case
        {"missing.cvmod", false},
        {"text.cvmod", false},
        {"nodestroy.cvmod", false},  // its CreateHandler works, but it cannot be undone
        {"nohandler.cvmod", false},
        {"memory.cvmod", false},  // only files on disk are loaded
    };
    for (const Case& c : cases) {
        // A fresh wrapper for each row keeps a library loaded by one row from affecting the next.
        TDllGameState module;
        EXPECT_EQ(module.Load(c.name), c.loads) << c.name;
    }
    RegisterMemoryFile("memory.cvmod", nullptr, 0);
}

TEST_F(GameStateTest, ModuleHandlerAnswersThroughItsWrapperAndIsDestroyedWithIt) {
    std::filesystem::copy_file(ModulePath("first"), root + "/prog/assets/first.cvmod");
    Build();
    // The probe opens the library before the engine does and holds it to the end, so the count can
    // still be read after the wrapper is gone.
    ModuleProbe probe(root + "/prog/assets/first.cvmod");
    ASSERT_NE(probe.handle, nullptr) << dlerror();
    // The wrapper is made with new because the handler list takes it over and deletes it.
    auto* module = new TDllGameState;
    ASSERT_TRUE(module->Load("first.cvmod"));
    AddGameStateHandler(module);
    AddRecorder("after");
    TGameState* board = TGameState::Get();
    board->SetState("claim:first", "1");
    board->SetState("restart:first", "1");
    board->SetState("mute:first", "1");
    // The module answers its "trace:first" name with the changes it has heard, in order and joined
    // by "|". The claimed one is among them.
    EXPECT_STREQ(board->GetState("trace:first").c_str(), "claim:first=1|restart:first=1|mute:first=1");
    // The module claimed its change: the recorder after it was not told.
    EXPECT_EQ(journal, (std::vector<std::string>{"after restart:first=1", "after mute:first=1"}));
    journal.clear();
    // The module answers first, so the recorder is not asked.
    EXPECT_TRUE(board->QueryRestartMode());
    EXPECT_TRUE(board->QueryMuteGame());
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(board->QueryJumpToMenu());
    EXPECT_EQ(journal, (std::vector<std::string>{"after asked menu"}));
    // The host's pause question is put to the wrapper directly, not through the board.
    EXPECT_FALSE(module->QueryHostPause());
    board->SetState("pause:first", "1");
    EXPECT_TRUE(module->QueryHostPause());
    EXPECT_EQ(probe.Destroyed(), 0);
    DeleteGameState();
    // The wrapper gives the handler back to its module once, when the board's deletion deletes the
    // wrapper.
    EXPECT_EQ(probe.Destroyed(), 1);

    // A wrapper without a handler answers as the base does.
    TDllGameState empty;
    EXPECT_FALSE(empty.OnSetState("a", "b"));
    EXPECT_STREQ(empty.OnGetState("a", "b"), "b");
    EXPECT_FALSE(empty.QueryMuteGame());
}

// Two files more than the limit are placed, m00 to m65. The two-digit numbers make the order by
// name the same as the order by number, so m00 to m63 load and m64 is the first one refused.
TEST_F(GameStateTest, AtMostSixtyFourModulesLoadInOneStart) {
    for (int i = 0; i < kMaxGameModules + 2; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/prog/assets/m%02d.cvmod", i);
        // The copies have different paths, so each is loaded as a library of its own.
        std::filesystem::copy_file(ModulePath("first"), root + name);
    }
    Build();
    EXPECT_EQ(LoadGameStateModules(), kMaxGameModules);
    // Each loaded module adds its id and a comma to "order", so the text must be "first," once per
    // loaded module.
    EXPECT_STREQ(TGameState::Get()->GetState("order").c_str(), [] {
        std::string all;
        for (int i = 0; i < kMaxGameModules; ++i) all += "first,";
        return all;
    }().c_str());
    EXPECT_NE(ReadLog().find("Too many game-state modules: m64.cvmod and later ones are not loaded"),
              std::string::npos);
}

// --- Start-up ---

// What the game's init callback found on the board.
struct StartUpView {
    // The texts are copies, because the board is already deleted when the test looks at them.
    std::string traceFirst, traceSecond, order, third;
    bool sawBoard = false;
};
// The init callback gets no pointer to the test, so it finds the place for its results here.
StartUpView* g_view = nullptr;

bool ReadBoardAtInit(const char*) {
    // If there is no board, sawBoard stays false and the test stops there instead of comparing
    // empty texts.
    if (TGameState* board = TGameState::Get()) {
        g_view->sawBoard = true;
        g_view->traceFirst = board->GetState("trace:first").c_str();
        g_view->traceSecond = board->GetState("trace:second").c_str();
        g_view->third = board->GetState("trace:third").c_str();
        g_view->order = board->GetState("order").c_str();
    }
    return false;  // straight to shutdown
}
bool IgnoreEvent(TPlatformEvent*) { return true; }
void Nothing() {}
void NoUpdate(float) {}

class GameStateStartUpTest : public TR50Test::EngineStateFixture {
protected:
    GameStateStartUpTest() : EngineStateFixture("tr50gsmod.", "modtest") {}

    void SetUp() override {
        EngineStateFixture::SetUp();
        // The old values are saved with a flag for whether they existed, so that an absent
        // variable can be removed again and not left empty.
        for (const char* name : kEnvironment) {
            const char* value = getenv(name);
            saved.emplace_back(value ? value : "", value != nullptr);
        }
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (root + "/desktop").c_str(), 1);
        // The system root is used for common data only when it is writable, so it has to exist
        // before the engine starts.
        std::filesystem::create_directories(root + "/common");
        SetSystemDataRoot((root + "/common").c_str());
        TFramework::Get().SetDisplay(std::make_unique<TNullDisplay>());
        g_view = &view;
    }

    void TearDown() override {
        g_view = nullptr;
        SetSystemDataRoot("/var/lib");
        // The saved values stand in the same order as kEnvironment, which lets one index serve
        // both.
        for (size_t i = 0; i < saved.size(); ++i) {
            if (saved[i].second) setenv(kEnvironment[i], saved[i].first.c_str(), 1);
            else unsetenv(kEnvironment[i]);
        }
        EngineStateFixture::TearDown();
    }

    // The target name is free, so one module can stand under several names. The copy throws if the
    // target exists already, so a path can be used once per test.
    void Place(const std::string& id, const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(ModulePath(id), path);
    }

    static constexpr const char* kEnvironment[] = {"XDG_DATA_HOME", "XDG_DESKTOP_DIR"};
    std::vector<std::pair<std::string, bool>> saved;
    StartUpView view;
};

// Runs the whole start-up with modules in each place a file could be picked up from, and lets the
// init callback read the board before it ends the run.
TEST_F(GameStateStartUpTest, ModulesLoadInIndexOrderAndSeeTheStartUpValuesInOrder) {
    const std::string assets = root + "/prog/assets/";
    const std::string user = root + "/data/Corvane/modtest";
    const std::string common = root + "/common/Corvane/modtest";
    // The name tests the order: compared as written, 'B' would sort before 'a' and the second
    // module would load first.
    Place("second", assets + "B_Second.cvmod");  // index keys are lower case
    Place("first", assets + "a_first.cvmod");
    Place("third", assets + "c.cvmod.disabled");
    Place("nodestroy", assets + "d.cvmod");
    Place("nohandler", assets + "e.cvmod");
    Place("fourth", assets + "glintmark.cvmod");
    Place("fourth", assets + "mods/f.cvmod");
    Place("fourth", user + "/g.cvmod");
    Place("fourth", common + "/h.cvmod");
    // The probes are opened on the exact files the engine will see, before it starts, so that the
    // counts survive the shutdown.
    ModuleProbe first(assets + "a_first.cvmod"), second(assets + "B_Second.cvmod"),
        fourth(assets + "glintmark.cvmod");
    ASSERT_NE(first.handle, nullptr);

    const char* line = "--multiple options=lang=en";
    EXPECT_EQ(EngineMain(nullptr, nullptr, line, 1, ReadBoardAtInit, IgnoreEvent, Nothing, NoUpdate, Nothing,
                         false),
              1);
    ASSERT_TRUE(view.sawBoard);
    // Each module reports the three start-up values in the order it heard them: the command line,
    // then the common folder, then the user folder. The folders are given without a trailing
    // separator.
    const std::string expected =
        std::string("cmdline=") + line + "|commondatadir=" + common + "|userdatadir=" + user;
    EXPECT_EQ(view.traceFirst, expected);
    EXPECT_EQ(view.traceSecond, expected);
    EXPECT_EQ(view.third, expected);
    // Index order; "glintmark.cvmod", sub-folders and the data folders are
    // never loaded; the two refused modules were dropped.
    EXPECT_EQ(view.order, "first,second,third,");

    // Shutdown deleted the board and handed each handler back once.
    EXPECT_EQ(TGameState::Get(), nullptr);
    EXPECT_EQ(first.Destroyed(), 1);
    EXPECT_EQ(second.Destroyed(), 1);
    EXPECT_EQ(fourth.Destroyed(), 0);
}

// --- The window procedure ---

class GameStateWindowTest : public TR50Test::PlatformFixture {
protected:
    // The board goes while the platform objects of the base fixture still exist.
    void TearDown() override {
        DeleteGameState();
        PlatformFixture::TearDown();
    }
};

// The number sent with the message becomes the text of "windowmessage". SendMessage delivers at
// once, so the value can be read on the next line.
TEST_F(GameStateWindowTest, UserMessageBecomesWindowMessageValue) {
    UseNullDisplay();
    Build();
    TFramework& fw = TFramework::Get();
    fw.SendMessage(TWinMessage{fw.GetWindowHandle(), kWmUser, 42, 0});
    EXPECT_STREQ(TGameState::Get()->GetState("windowmessage").c_str(), "42");
    // The parameter is unsigned, so -3 travels as 2 to the power of 64 minus 3 and must be read as
    // a signed number again to give "-3".
    fw.SendMessage(TWinMessage{fw.GetWindowHandle(), kWmUser, uint64_t(-3), 0});
    EXPECT_STREQ(TGameState::Get()->GetState("windowmessage").c_str(), "-3");
}

}  // namespace
