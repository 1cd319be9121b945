// The game's object model: native objects (baseObj and the classes derived
// from it) that scripts see as Lua tables. An object's table carries the
// object's address as the light userdata "this" and takes its methods from
// the class's metatable, kept under the class name in the global table
// "vtable"; each class's method table has its base class's metatable as its
// own, so lookups fall through to the base. Native code owns the objects;
// no metatable has "__gc", so collecting a table never frees an object.
//
// qzLuaObj keeps one Lua value alive in the registry, keyed by the
// reference object's own address; qzLuaTable is the one used for tables
// (an object's binding). A reference made on a coroutine also anchors that
// coroutine, so its borrowed state stays valid while the reference lives.
//
// The class registry lists the Lua-creatable classes: each class has a
// static LuaClassRegistrar that appends its record before main runs; the
// Lua global "Factory"(name) creates an object of a registered class and
// returns its table. Main thread only.
//
// Every baseObj is listed in a set of live objects from its construction to
// its destruction (to the delete that begins it, for an object deleted). Whatever a script hands over as an object (an argument,
// or the "this" a method runs on) is looked up there before it is used, so
// a "this" kept in a table after its object was deleted natively, or an
// address that was never an object, is caught instead of dereferenced; the
// class check then compares the object's own class record. Deleting an
// object is all it takes to make every table naming it dead.
#pragma once

#include <new>
#include <type_traits>
#include <vector>

#include "core/base/color.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/script/luawrappers.h"
#include "game/framework/luabinding.h"
#include "game/framework/luastack.h"

namespace TR50 {

class qzLuaObj {
public:
    // Takes the value on top of the state's stack (popping it).
    qzLuaObj(lua_State* state, const str& name);
    // Removes the registry entry and the coroutine anchor, unless detached.
    virtual ~qzLuaObj();
    qzLuaObj(const qzLuaObj&) = delete;
    qzLuaObj& operator=(const qzLuaObj&) = delete;

    // Pushes the value onto a stack of the same Lua universe.
    void Push(LuaStack& target);
    void PushSelf() { Push(m_stack); }
    LuaStack& GetStack() { return m_stack; }
    // Forgets the state: the destructor then leaves Lua alone (the state is
    // going away).
    void Detach() { m_stack.Clear(); }
    // False once detached or once the state was closed: nothing may then
    // touch it.
    bool IsStateOpen() const;
    bool IsTable();
    bool IsFunction();

    int GetSerial() const { return m_serial; }
    const str& GetName() const { return m_name; }
    // -2 on a main state, else the registry reference of the coroutine.
    int GetThreadRef() const { return m_threadRef; }

    // --- Field and array accessors (the value is a table; the stack is left
    // as it was unless stated). Missing or mistyped fields give the
    // accessor's default and never raise an error: metamethods run as in
    // Lua but under protection, and a failing one is logged, reads as nil
    // and leaves a write undone. ---
    // A number gives its text; other non-strings the empty text.
    str GetString(const str& key);
    // Numbers and numeric strings; else the default.
    float GetNumber(const str& key, float fallback);
    // LuaStack::ToInt of the field.
    int GetInt(const str& key);
    bool HasField(const str& key);
    // A new reference to the field when it is a table, else null. The
    // caller deletes it.
    class qzLuaTable* GetTable(const str& key);
    // A new reference to the field whatever it holds. The caller deletes it.
    qzLuaObj* GetObject(const str& key);
    // Leaves the field's value on the object's stack.
    void PushField(const str& key);
    // table[key] = the other reference's value (moved over from another
    // coroutine of the same universe when needed).
    void SetField(const str& key, qzLuaObj& value);
    void ClearField(const str& key);
    void SetInt(const str& key, int value);
    // The table's own entry, read or cleared raw (the engine's own data: no
    // script code runs).
    bool HasOwnField(const str& key);
    void ClearOwnField(const str& key);
    // Leaves table[i] on the object's stack.
    void PushAt(int i);
    str GetStringAt(int i);
    float GetNumberAt(int i, float fallback);
    bool GetBoolAt(int i);
    // The default when the field is not a table; else its "x" and "y", a
    // missing component being 0.
    TVec2 GetVec2(const str& key, const TVec2& fallback);
    // Read in the order "left", "right", "x", "top", "bottom", "y", "w"
    // (right = left + w), "h" (bottom = top + h); the zero rectangle when
    // the field is not a table.
    TRect GetRect(const str& key);
    // (0, 0, 0, 0) when the field is not a table; else "r", "g", "b", "a"
    // with default 0 each.
    TColor GetColor(const str& key);

protected:
    // Pushes the table, then its field: two values on the stack.
    void PushTableAndField(const str& key);
    void PushTableAndIndex(int i);

private:
    // table, key on top -> table, value (metamethods protected).
    void ReadProtected(const str& what);
    // table, value on top -> table: table[key] = value (protected).
    void WriteProtected(const str& key);

    int m_serial = 0;
    str m_name;
    LuaStack m_stack;
    int m_threadRef = -2;
    // The main thread of the value's state and that state's identity
    // number, to learn whether it was closed (a later state may get the
    // same address).
    lua_State* m_main = nullptr;
    TLuaStateId m_mainId = 0;
};

class qzLuaTable : public qzLuaObj {
public:
    qzLuaTable(lua_State* state, const str& name) : qzLuaObj(state, name) {}
    ~qzLuaTable() override = default;
    int GetLength();
};

class baseObj;

// One per class, static data.
struct LuaClassRecord {
    const char* name;
    baseObj* (*create)();
    void (*registerMethods)(LuaStack&);
    const LuaClassRecord* base;
};

// Appends a record to the class registry (after setting its base, when
// one is given); one static instance per class.
class LuaClassRegistrar {
public:
    explicit LuaClassRegistrar(LuaClassRecord& record, const LuaClassRecord* base = nullptr);
};

class baseObj {
public:
    baseObj();
    // Unbinds: the table's "this" becomes nil.
    virtual ~baseObj();
    // Deleting an object takes it out of the live set before any of its
    // destructors runs, then destroys and frees it: a method that a
    // destructor (or anything it deletes) calls through the object's table
    // is reported as missing its object instead of running on a partly
    // destroyed one.
    void operator delete(baseObj* object, std::destroying_delete_t);
    baseObj(const baseObj&) = delete;
    baseObj& operator=(const baseObj&) = delete;

    static baseObj* Create() { return new baseObj(); }
    static LuaClassRecord& StaticClassRecord();

    const LuaClassRecord* GetClassRecord() const { return m_classRecord; }
    void SetClassRecord(const LuaClassRecord* record) { m_classRecord = record; }
    // True when the object's class is the record's class or derives from it.
    bool IsKindOf(const LuaClassRecord& record) const;

    qzLuaTable* GetLuaTable() const { return m_luaTable; }
    // Releases the current binding first unless it is the same one.
    void SetLuaTable(qzLuaTable* table);
    // Clears the table's "this" and drops the binding; nothing when unbound.
    void ReleaseLuaTable();
    // Drops the binding without touching Lua (the state is going away).
    void AbandonLuaTable();
    // Creates the object's table and binds it; the stack is unchanged.
    void BindToLua(LuaStack& stack);

    // The live object at that address, or null when none lives there (it
    // was deleted, or the address never held a baseObj).
    static baseObj* FindLive(const void* address);
    // The live object at that address when it is of the record's class or
    // derives from it; else null.
    static baseObj* FindLive(const void* address, const LuaClassRecord& record);

private:
    qzLuaTable* m_luaTable = nullptr;
    const LuaClassRecord* m_classRecord = nullptr;
};

// The records in registration order.
std::vector<const LuaClassRecord*>& GetLuaClassRegistry();
void AddLuaClass(const LuaClassRecord* record);
// The first record of exactly that name (case-sensitive); null for the
// empty name or no match.
const LuaClassRecord* FindLuaClass(const str& name);
// Defines every registered class in the state and installs "Factory".
// Running it again finds the classes defined and replaces the closures.
void RegisterLuaClasses(LuaStack& stack);
// Pushes the object's table, binding one on first use; nil for null.
void LuaPushObject(LuaStack& stack, baseObj* object);
// A table gives its "this" (null when that is not a light userdata); a
// light userdata its own pointer; anything else null.
void* LuaToObject(LuaStack& stack, int index);
// Lua "Factory"(name): the name is the top value.
int lf_Factory(lua_State* L);

// Objects derived from baseObj convert by their tables: an argument gives
// the object when it is alive and of the class (or derives from it) by its
// class record and by its type as it is now (see LuaThis), else null; a
// result pushes the object's table (nil for null). Each class names its
// record through a static StaticClassRecord().
// A value that can name no object (not a table, light userdata or nil) is
// refused by the dispatchers before the call.
template <class T>
struct LuaArg<T*, std::enable_if_t<std::is_base_of_v<baseObj, T>>> {
    static T* Get(LuaStack& s, int i)
    {
        return dynamic_cast<T*>(baseObj::FindLive(LuaToObject(s, i), T::StaticClassRecord()));
    }
};
template <class T>
struct LuaArgNeed<T*, std::enable_if_t<std::is_base_of_v<baseObj, T>>> {
    static constexpr const char* kWhat = "an object";
    static bool Accepts(int type) { return type == LUA_TTABLE || type == LUA_TLIGHTUSERDATA; }
};
template <class T>
struct LuaResult<T*, std::enable_if_t<std::is_base_of_v<baseObj, T>>> {
    static void Push(LuaStack& s, T* v) { LuaPushObject(s, v); }
};
// "this" of an object table holds the baseObj address: the object when it
// is alive and of the method's class, else null (the call is then reported
// as one without its object). The cast goes by the object's type as it is
// now: an object that is not deleted but destroyed in place (a member, a
// static) stops being of its derived class once that class's destructor
// has run, though it stays listed until the last one.
template <class C>
struct LuaThis<C, std::enable_if_t<std::is_base_of_v<baseObj, C>>> {
    static C* From(void* p) { return dynamic_cast<C*>(baseObj::FindLive(p, C::StaticClassRecord())); }
};

}  // namespace TR50
