// The object model (see luaobject.h): reference objects, baseObj and its
// binding, the class registry, the class and object tables, "Factory".
#include "game/framework/luaobject.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/script/luawrappers.h"

namespace TR50 {

namespace {

// A plain counter with no lock. Copying is deleted, so each reference takes its own number,
// starting at 0, when it is constructed.
int s_nextSerial = 0;

}  // namespace

// --- qzLuaObj ---

qzLuaObj::qzLuaObj(lua_State* state, const str& name)
    : m_serial(s_nextSerial++), m_name(name), m_stack(state), m_main(LuaMainThread(state)), m_mainId(LuaStateId(state))
{
    // The value arrives on top, so the address is pushed above it and Insert swaps the two into
    // the key, value order that RawSet pops. A nil value stores no entry, and Push then yields
    // nil.
    m_stack.PushLightUserdata(this);
    m_stack.Insert(-2);
    m_stack.RawSet(LUA_REGISTRYINDEX);
    // PushThread is true on the main thread, which needs no anchor. The -2 then tells the
    // destructor that there is nothing to unref. On a coroutine, Ref pops the pushed thread and
    // keeps it from being collected.
    if (m_stack.PushThread()) {
        m_stack.Pop(1);
        m_threadRef = -2;
    } else {
        m_threadRef = m_stack.Ref(LUA_REGISTRYINDEX);
    }
}

// The stack is tested first because Detach clears it. The identity number then tells this state
// from a later one at the same address.
bool qzLuaObj::IsStateOpen() const { return m_stack.IsValid() && LuaIsStateOpen(m_main, m_mainId); }

qzLuaObj::~qzLuaObj()
{
    // With the state closed or detached there is no registry left to clean, and any Lua call would
    // use a dead pointer.
    if (!IsStateOpen()) return;
    m_stack.PushLightUserdata(this);
    m_stack.PushNil();
    m_stack.RawSet(LUA_REGISTRYINDEX);
    if (m_threadRef != -2) m_stack.Unref(LUA_REGISTRYINDEX, m_threadRef);
}

// The registry is shared by all coroutines of one universe, so the target may be a different stack
// from the one the reference was made on.
void qzLuaObj::Push(LuaStack& target)
{
    target.PushLightUserdata(this);
    target.RawGet(LUA_REGISTRYINDEX);
}

bool qzLuaObj::IsTable()
{
    PushSelf();
    bool yes = m_stack.IsTable(-1);
    m_stack.Pop(1);
    return yes;
}

bool qzLuaObj::IsFunction()
{
    PushSelf();
    bool yes = m_stack.IsFunction(-1);
    m_stack.Pop(1);
    return yes;
}

void qzLuaObj::PushTableAndField(const str& key)
{
    PushSelf();
    if (!m_stack.IsTable(-1)) {
        // The nil stands in for the field, so two values are on the stack on this path too and
        // callers can pop 2 without asking which path ran.
        m_stack.PushNil();
        return;
    }
    LuaPushStr(m_stack.GetState(), key);
    ReadProtected(key);
}

void qzLuaObj::PushTableAndIndex(int i)
{
    PushSelf();
    if (!m_stack.IsTable(-1)) {
        m_stack.PushNil();
        return;
    }
    m_stack.PushInteger(i);
    ReadProtected(StrFormat("[%d]", i));
}

void qzLuaObj::ReadProtected(const str& what)
{
    str error;
    // The key is on top and the table at -2. The key is replaced by the value, or by nil on
    // failure, so the stack depth is the same either way.
    if (!LuaProtectedGetKey(m_stack.GetState(), -2, &error))
        DebugOut(StrFormat("%s.%s: script error while it was read (read as nil): %s", LogSafeName(m_name.c_str()),
                           LogSafeName(what.c_str()), error));
}

void qzLuaObj::WriteProtected(const str& key)
{
    // The table below the value.
    LuaPushStr(m_stack.GetState(), key);
    // This turns table, value, key into table, key, value, which puts the table at -3 for the
    // protected set.
    m_stack.Insert(-2);
    str error;
    if (!LuaProtectedSetKey(m_stack.GetState(), -3, &error))
        DebugOut(StrFormat("%s.%s: script error while it was set (not set): %s", LogSafeName(m_name.c_str()),
                           LogSafeName(key.c_str()), error));
}

str qzLuaObj::GetString(const str& key)
{
    PushTableAndField(key);
    str text = m_stack.ToString(-1);
    m_stack.Pop(2);
    return text;
}

float qzLuaObj::GetNumber(const str& key, float fallback)
{
    PushTableAndField(key);
    // The type is tested first so that a missing field gives the fallback instead of the 0 a plain
    // conversion would produce.
    float value = m_stack.IsNumber(-1) ? static_cast<float>(m_stack.ToNumber(-1)) : fallback;
    m_stack.Pop(2);
    return value;
}

int qzLuaObj::GetInt(const str& key)
{
    PushTableAndField(key);
    int value = m_stack.ToInt(-1);
    m_stack.Pop(2);
    return value;
}

bool qzLuaObj::HasField(const str& key)
{
    PushTableAndField(key);
    bool has = !m_stack.IsNil(-1);
    m_stack.Pop(2);
    return has;
}

qzLuaTable* qzLuaObj::GetTable(const str& key)
{
    PushTableAndField(key);
    if (!m_stack.IsTable(-1)) {
        m_stack.Pop(2);
        return nullptr;
    }
    // The constructor pops the field's value into the registry, so only the parent table is left
    // and one Pop is enough. The same holds in GetObject.
    auto* table = new qzLuaTable(m_stack.GetState(), key);
    m_stack.Pop(1);
    return table;
}

qzLuaObj* qzLuaObj::GetObject(const str& key)
{
    PushTableAndField(key);
    // Never null, even for a missing field: the new reference then stands for nil, and the caller
    // still has to delete it.
    auto* object = new qzLuaObj(m_stack.GetState(), key);
    m_stack.Pop(1);
    return object;
}

void qzLuaObj::PushField(const str& key)
{
    PushTableAndField(key);
    m_stack.Remove(-2);
}

void qzLuaObj::SetField(const str& key, qzLuaObj& value)
{
    PushSelf();
    if (!m_stack.IsTable(-1)) {
        m_stack.Pop(1);
        return;
    }
    LuaStack& other = value.GetStack();
    // Within one state, or when the other reference was detached, the value is fetched from the
    // registry straight onto this stack. Otherwise it is pushed on its own coroutine and moved
    // over. Both ways leave it just above the table, as WriteProtected expects.
    if (other.GetState() == m_stack.GetState() || !other.IsValid()) {
        value.Push(m_stack);
    } else {
        value.PushSelf();
        other.XMove(m_stack.GetState(), 1);
    }
    WriteProtected(key);
    m_stack.Pop(1);
}

void qzLuaObj::ClearField(const str& key)
{
    PushSelf();
    if (m_stack.IsTable(-1)) {
        // Assigning nil is how Lua removes an entry. This goes through the protected write, so a
        // "__newindex" may run, unlike in ClearOwnField.
        m_stack.PushNil();
        WriteProtected(key);
    }
    m_stack.Pop(1);
}

void qzLuaObj::SetInt(const str& key, int value)
{
    PushSelf();
    if (m_stack.IsTable(-1)) {
        m_stack.PushInteger(value);
        WriteProtected(key);
    }
    m_stack.Pop(1);
}

bool qzLuaObj::HasOwnField(const str& key)
{
    PushSelf();
    bool has = false;
    if (m_stack.IsTable(-1)) {
        LuaPushStr(m_stack.GetState(), key);
        // The raw read replaces the key with the entry and skips "__index", so something inherited
        // from the class does not count as the table's own.
        lua_rawget(m_stack.GetState(), -2);
        has = !m_stack.IsNil(-1);
        m_stack.Pop(1);
    }
    m_stack.Pop(1);
    return has;
}

void qzLuaObj::ClearOwnField(const str& key)
{
    PushSelf();
    if (m_stack.IsTable(-1)) {
        LuaPushStr(m_stack.GetState(), key);
        m_stack.PushNil();
        lua_rawset(m_stack.GetState(), -3);
    }
    m_stack.Pop(1);
}

void qzLuaObj::PushAt(int i)
{
    PushTableAndIndex(i);
    m_stack.Remove(-2);
}

str qzLuaObj::GetStringAt(int i)
{
    PushTableAndIndex(i);
    str text = m_stack.ToString(-1);
    m_stack.Pop(2);
    return text;
}

float qzLuaObj::GetNumberAt(int i, float fallback)
{
    PushTableAndIndex(i);
    float value = m_stack.IsNumber(-1) ? static_cast<float>(m_stack.ToNumber(-1)) : fallback;
    m_stack.Pop(2);
    return value;
}

bool qzLuaObj::GetBoolAt(int i)
{
    PushTableAndIndex(i);
    bool value = m_stack.ToBoolean(-1);
    m_stack.Pop(2);
    return value;
}

TVec2 qzLuaObj::GetVec2(const str& key, const TVec2& fallback)
{
    // GetTable allocates a new reference, so it has to be deleted on the path that reads it.
    qzLuaTable* table = GetTable(key);
    if (!table) return fallback;
    TVec2 v(table->GetNumber("x", 0.0f), table->GetNumber("y", 0.0f));
    delete table;
    return v;
}

TRect qzLuaObj::GetRect(const str& key)
{
    TRect r(0, 0, 0, 0);
    qzLuaTable* table = GetTable(key);
    if (!table) return r;
    // Wrapping sums, as 32-bit arithmetic does, without undefined overflow.
    auto add = [](int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); };
    // Later fields override earlier ones, and "w" and "h" come last because they build on the
    // final left and top. With left = 10, right = 50, x = 20 and w = 5, left becomes 20 and right
    // 20 + 5 = 25. HasField keeps an absent field from overwriting an edge with 0.
    if (table->HasField("left")) r.left = table->GetInt("left");
    if (table->HasField("right")) r.right = table->GetInt("right");
    if (table->HasField("x")) r.left = table->GetInt("x");
    if (table->HasField("top")) r.top = table->GetInt("top");
    if (table->HasField("bottom")) r.bottom = table->GetInt("bottom");
    if (table->HasField("y")) r.top = table->GetInt("y");
    if (table->HasField("w")) r.right = add(r.left, table->GetInt("w"));
    if (table->HasField("h")) r.bottom = add(r.top, table->GetInt("h"));
    delete table;
    return r;
}

TColor qzLuaObj::GetColor(const str& key)
{
    qzLuaTable* table = GetTable(key);
    if (!table) return TColor(0.0f, 0.0f, 0.0f, 0.0f);
    TColor c(table->GetNumber("r", 0.0f), table->GetNumber("g", 0.0f), table->GetNumber("b", 0.0f),
             table->GetNumber("a", 0.0f));
    delete table;
    return c;
}

int qzLuaTable::GetLength()
{
    PushSelf();
    int length = static_cast<int>(GetStack().ObjLen(-1));
    GetStack().Pop(1);
    return length;
}

// --- Class registry ---

std::vector<const LuaClassRecord*>& GetLuaClassRegistry()
{
    // Built on first use, so registrars in other source files can append before main whatever
    // order static objects are initialized in.
    static std::vector<const LuaClassRecord*> registry;
    return registry;
}

void AddLuaClass(const LuaClassRecord* record) { GetLuaClassRegistry().push_back(record); }

const LuaClassRecord* FindLuaClass(const str& name)
{
    if (name.IsEmpty()) return nullptr;
    size_t length = static_cast<size_t>(name.Length());
    for (const LuaClassRecord* record : GetLuaClassRegistry()) {
        // The lengths are compared first, so memcmp stays inside both texts and a prefix does not
        // match: "base" has 4 characters and "baseObj" 7.
        if (std::strlen(record->name) == length && std::memcmp(record->name, name.c_str(), length) == 0)
            return record;
    }
    return nullptr;
}

LuaClassRegistrar::LuaClassRegistrar(LuaClassRecord& record, const LuaClassRecord* base)
{
    // A null base leaves the record's own base as it was. The registry keeps the pointer, so the
    // record must live as long as the registry is used.
    if (base) record.base = base;
    AddLuaClass(&record);
}

// --- baseObj ---

LuaClassRecord& baseObj::StaticClassRecord()
{
    // The address of this one record is the class's identity: IsKindOf compares pointers, not
    // names.
    static LuaClassRecord record{"baseObj", &baseObj::Create, nullptr, nullptr};
    return record;
}

namespace {

const LuaClassRegistrar s_baseObjRegistrar(baseObj::StaticClassRecord());

// The addresses of the live objects. Objects are made on the main thread;
// the lock keeps the set sound should one be made or deleted elsewhere.
struct LiveObjects {
    std::mutex lock;
    std::unordered_set<const baseObj*> objects;
};

LiveObjects& Live()
{
    static LiveObjects* live = new LiveObjects();  // outlives every static object
    return *live;
}

}  // namespace

// The record stays baseObj's own until SetClassRecord is called. Until then the object fails
// IsKindOf for a derived class, and the typed FindLive returns null for it.
baseObj::baseObj() : m_classRecord(&StaticClassRecord())
{
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.objects.insert(this);
}

namespace {

// Erasing an address that is not listed does nothing, so a deleted object can pass here twice:
// from operator delete, then from ~baseObj.
void Unlist(const baseObj* object)
{
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.objects.erase(object);
}

}  // namespace

baseObj::~baseObj()
{
    Unlist(this);
    ReleaseLuaTable();
}

void baseObj::operator delete(baseObj* object, std::destroying_delete_t)
{
    Unlist(object);
    // The start of the block the object was made in (the most derived
    // object), known only before its destruction.
    void* block = dynamic_cast<void*>(object);
    // The virtual call runs the derived destructors first and ~baseObj last. Afterwards the
    // object's type can no longer be asked, which is why the block was found beforehand.
    object->~baseObj();
    ::operator delete(block);
}

// The address is only compared with the set and never read through, so a stale or arbitrary
// pointer can be passed in.
baseObj* baseObj::FindLive(const void* address)
{
    if (!address) return nullptr;
    LiveObjects& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    auto it = live.objects.find(static_cast<const baseObj*>(address));
    return it == live.objects.end() ? nullptr : const_cast<baseObj*>(*it);
}

baseObj* baseObj::FindLive(const void* address, const LuaClassRecord& record)
{
    baseObj* object = FindLive(address);
    // The class record is read only after the address was found in the live set.
    return object && object->IsKindOf(record) ? object : nullptr;
}

bool baseObj::IsKindOf(const LuaClassRecord& record) const
{
    // The chain is short and acyclic unless a record names itself; the
    // bound keeps a faulty chain from looping.
    int depth = 0;
    // The object's own record is compared first, then each base in turn. For a class directly
    // under baseObj, asking for baseObj's record succeeds on the second step.
    for (const LuaClassRecord* r = m_classRecord; r && depth < 64; r = r->base, ++depth) {
        if (r == &record) return true;
    }
    return false;
}

void baseObj::SetLuaTable(qzLuaTable* table)
{
    // Without this test, setting the same table again would delete it and then store the dangling
    // pointer. The object owns the table it is given.
    if (table == m_luaTable) return;
    ReleaseLuaTable();
    m_luaTable = table;
}

void baseObj::ReleaseLuaTable()
{
    if (!m_luaTable) return;
    LuaStack& stack = m_luaTable->GetStack();
    // "this" must be cleared before the delete, because the reference's registry entry is the way
    // to the table. The stack also belongs to the reference. The raw write keeps script code from
    // running here.
    if (m_luaTable->IsStateOpen()) {
        m_luaTable->PushSelf();
        if (stack.IsTable(-1)) {
            stack.PushNil();
            LuaRawSetField(stack.GetState(), -2, "this");
        }
        stack.Pop(1);
    }
    delete m_luaTable;
    m_luaTable = nullptr;
}

void baseObj::AbandonLuaTable()
{
    if (!m_luaTable) return;
    // Detaching makes the reference's destructor return early, so the table's "this" and the
    // registry entry stay as they are.
    m_luaTable->Detach();
    delete m_luaTable;
    m_luaTable = nullptr;
}

void baseObj::BindToLua(LuaStack& stack)
{
    stack.PushNewObject(str(m_classRecord->name), this);
    // The reference's constructor pops the new table, which restores the stack. SetLuaTable then
    // releases any earlier binding, whose table loses its "this".
    SetLuaTable(new qzLuaTable(stack.GetState(), str(m_classRecord->name)));
}

// --- Lua side ---

void LuaStack::DefineClass(const str& name, const str& baseName)
{
    LuaRawLookupGlobal(m_state, "vtable");
    if (IsNil(-1)) {
        Pop(1);
        NewTable();
        PushValue(-1);
        LuaRawSetGlobal(m_state, "vtable");
    }
    // A "vtable" that a script replaced with a non-table is replaced again:
    // indexing it would raise an error outside any protected call.
    if (!IsTable(-1)) {
        Pop(1);
        NewTable();
        PushValue(-1);
        LuaRawSetGlobal(m_state, "vtable");
    }
    LuaRawLookup(m_state, -1, name.c_str());
    // A class that is already defined keeps its metatable and method table, so existing objects
    // see methods that are added again.
    if (IsTable(-1)) {
        Remove(-2);
        LuaRawLookup(m_state, -1, "__index");
        Remove(-2);
        if (!IsTable(-1)) {
            // A metatable whose "__index" was lost gets a new method table.
            Pop(1);
            LuaRawLookupGlobal(m_state, "vtable");
            LuaRawLookup(m_state, -1, name.c_str());
            Remove(-2);
            NewTable();
            PushValue(-1);
            LuaRawSetField(m_state, -3, "__index");
            Remove(-2);
        }
    } else {
        Pop(1);
        NewTable();
        PushValue(-1);
        // The copy is consumed by the store, leaving "vtable" and the metatable; Remove then drops
        // "vtable". The method table below is stored under "__index" in the same way.
        LuaRawSetField(m_state, -3, name.c_str());
        Remove(-2);
        NewTable();
        PushValue(-1);
        LuaRawSetField(m_state, -3, "__index");
        Remove(-2);
    }
    if (!baseName.IsEmpty()) {
        // Defining the base here makes the registration order irrelevant. The empty base name ends
        // the recursion after one level and leaves a link the base already has untouched. A missed
        // method is then looked up from the object to the class's methods, and on through the base
        // metatable's "__index".
        DefineClass(baseName, str());
        Pop(1);
        LuaRawLookupGlobal(m_state, "vtable");
        LuaRawLookup(m_state, -1, baseName.c_str());
        Remove(-2);
        if (IsTable(-1)) SetMetatable(-2);
        else Pop(1);
    }
}

void LuaStack::PushNewObject(const str& className, void* object)
{
    NewTable();
    LuaRawLookupGlobal(m_state, "vtable");
    // If "vtable" is no table it stays on top itself, so both failures reach the same Pop below.
    // The result is then a plain table without "this", for which LuaToObject gives null.
    if (IsTable(-1)) {
        LuaRawLookup(m_state, -1, className.c_str());
        Remove(-2);
    }
    if (IsTable(-1)) {
        SetMetatable(-2);
        PushLightUserdata(object);
        LuaRawSetField(m_state, -2, "this");
    } else {
        Pop(1);
    }
}

void RegisterLuaClasses(LuaStack& stack)
{
    for (const LuaClassRecord* record : GetLuaClassRegistry()) {
        str baseName = record->base ? str(record->base->name) : str();
        stack.DefineClass(str(record->name), baseName);
        // The callback runs with the class's method table on top and must leave the stack as it
        // found it, since the Pop below removes that table.
        if (record->registerMethods) record->registerMethods(stack);
        stack.Pop(1);
    }
    stack.PushCClosure(&lf_Factory, 0);
    LuaRawSetGlobal(stack.GetState(), "Factory");
}

void LuaPushObject(LuaStack& stack, baseObj* object)
{
    if (!object) {
        stack.PushNil();
        return;
    }
    // A bound object always gives the same table, so scripts can compare objects and keep their
    // own fields on them.
    if (qzLuaTable* table = object->GetLuaTable()) {
        table->Push(stack);
        return;
    }
    stack.PushNewObject(str(object->GetClassRecord()->name), object);
    // The reference's constructor pops one value, so the copy is bound and the original stays as
    // the result.
    stack.PushValue(-1);
    object->SetLuaTable(new qzLuaTable(stack.GetState(), "baseObj"));
}

void* LuaToObject(LuaStack& stack, int index)
{
    if (stack.IsLightUserdata(index)) return stack.ToUserdata(index);
    if (!stack.IsTable(index)) return nullptr;
    // The engine's own entry: found without running script code.
    stack.GetHook(index, "this");
    // This is an address only, possibly of a deleted object. LuaArg passes it through FindLive
    // before anything is read from it.
    void* object = stack.IsLightUserdata(-1) ? stack.ToUserdata(-1) : nullptr;
    stack.Pop(1);
    return object;
}

int lf_Factory(lua_State* L)
{
    LuaStack stack(L);
    // The length is checked first because index -1 means nothing on an empty stack. With several
    // arguments the last one is the name.
    if (stack.GetTop() < 1 || !stack.IsString(-1)) {
        stack.DumpStack("lf_Factory");
        return 0;
    }
    const LuaClassRecord* record = FindLuaClass(stack.ToString(-1));
    if (!record) {
        stack.DumpStack("lf_Factory");
        return 0;
    }
    // A class without a create function (the sound manager is made by the
    // game itself) or whose create gives nothing yields no results.
    baseObj* object = record->create ? record->create() : nullptr;
    if (!object) {
        DebugOut(StrFormat("Factory: class %s made no object", str(record->name)));
        return 0;
    }
    // Binding leaves the stack unchanged, so the table is pushed separately as the single result.
    object->BindToLua(stack);
    object->GetLuaTable()->Push(stack);
    return 1;
}

}  // namespace TR50
