// How a native function becomes callable from the game's Lua scripts. Three
// mechanisms, each one variadic template family over the function's
// signature:
//  1. Class methods (LuaStack::DefMethod): a member function stored in a
//     class's method table. Scripts call it with the colon syntax; the
//     dispatcher finds the object through the light userdata in the table's
//     field "this" and reports a missing one (LuaStack::ReportMissingThis),
//     as it reports one that is not a live object of the method's class
//     (LuaThis). Arguments are read from index 2 by the method rules of
//     luaconvert.h, after their kinds are checked (LuaArgNeed).
//  2. Globals (LuaStack::RegisterFunction): a free function stored as a Lua
//     global; arguments from index 1, method rules.
//  3. Object-bound closures (PushObjectClosure) and free-function closures
//     (PushFunctionClosure), pushed for their owner to store; arguments
//     from index 1 by the raw rules. An object-bound closure keeps its
//     owner's liveness key: called after the owner is gone it does nothing,
//     returns nothing and logs one line.
//
// Every closure carries its block (what to call) as upvalue 1, a full
// userdata sized with sizeof and written once. The method families void()
// and void(P1), and int(LuaStack&) and int(lua_State*), also carry the
// method's Lua name as upvalue 2 for the missing-object report; the others
// report an empty name (their upvalue 2 is nil, and upvalue 3 holds the name
// for the argument errors alone). Shapes int(LuaStack&) and int(lua_State*) read their
// own arguments and return their own result count. A call allocates nothing
// beyond the str values of its arguments and results.
#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/base/log.h"
#include "game/framework/livehandle.h"
#include "game/framework/luaconvert.h"
#include "game/framework/luastack.h"

namespace TR50 {

// How a method dispatcher turns the light userdata "this" into the object:
// a plain cast unless a class family says otherwise (luaobject.h does for
// the classes derived from baseObj, whose tables carry the base address).
template <class C, class Enable = void>
struct LuaThis {
    static C* From(void* p) { return static_cast<C*>(p); }
};

namespace LuaBindingDetail {

template <class T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

template <class A>
constexpr bool kIsStack = std::is_same_v<A, LuaStack&>;
template <class A>
constexpr bool kIsRawState = std::is_same_v<A, lua_State*>;

// int(LuaStack&) and int(lua_State*): the function returns its result count.
template <class R, class... A>
constexpr bool kOwnResults = std::is_same_v<R, int> && sizeof...(A) == 1 && (... && (kIsStack<A> || kIsRawState<A>));

template <class R, class... A>
constexpr bool kNamedFamily = kOwnResults<R, A...> || (std::is_void_v<R> && sizeof...(A) <= 1);

template <class R, class... A>
constexpr const char* FamilyLabel()
{
    constexpr int n = int(sizeof...(A));
    if constexpr (kOwnResults<R, A...>) {
        return (... && kIsStack<A>) ? "dispatch_method" : "dispatch_method_LS";
    } else if constexpr (std::is_void_v<R>) {
        constexpr const char* labels[] = {"dispatch_method_np", "dispatch_method_1p", "dispatch_method_P1P2",
                                          "dispatch_method_P1P2P3", "dispatch_method_P1P2P3P4"};
        return n < 5 ? labels[n] : "dispatch_method_P1P2P3P4";
    } else {
        constexpr const char* labels[] = {"dispatch_method_R1", "dispatch_method_R1P1", "dispatch_method_R1P1P2"};
        return n < 3 ? labels[n] : "dispatch_method_R1P1P2";
    }
}

// One argument by the method rules.
// lua-call-safe: reads a bound method's argument, inside its Lua call
template <class A>
decltype(auto) MethodArg(LuaStack& s, int index)
{
    if constexpr (kIsStack<A>) return (s);
    else if constexpr (kIsRawState<A>) return s.GetState();
    else return LuaArg<Plain<A>>::Get(s, index);
}

// One argument by the raw rules.
// lua-call-safe: reads a bound native's argument, inside its Lua call
template <class A>
decltype(auto) RawArg(lua_State* L, int index)
{
    if constexpr (kIsRawState<A>) return L;
    else return LuaRawArg<Plain<A>>::Get(L, index);
}

// Raises a Lua error for the argument at index (numbered from 1 after the
// object for methods) that is not of the kind its parameter needs.
[[noreturn]] void RaiseArgumentError(lua_State* L, int index, int number, const char* need);

// lua-call-safe: checks a bound native's argument, inside its Lua call
template <class A>
void CheckArgKind(lua_State* L, int index, int number)
{
    if constexpr (!kIsStack<A> && !kIsRawState<A>) {
        using Need = LuaArgNeed<Plain<A>>;
        if constexpr (Need::kWhat != nullptr) {
            const int type = lua_type(L, index);
            if (type != LUA_TNONE && type != LUA_TNIL && !Need::Accepts(type))
                RaiseArgumentError(L, index, number, Need::kWhat);
        }
    }
}

// Checks the kinds of every argument from index first on.
// lua-call-safe: checks a bound native's arguments, inside its Lua call
template <class... A, size_t... I>
void CheckArgKinds([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, std::index_sequence<I...>)
{
    (CheckArgKind<A>(L, first + int(I), int(I) + 1), ...);
}

// Converts the arguments from index first on, calls, pushes the result and
// answers the result count.
// lua-call-safe: reads a bound method's arguments and calls it, inside its Lua call
template <class R, class... A, class Call, size_t... I>
int InvokeMethodRules(LuaStack& s, int first, Call&& call, std::index_sequence<I...>)
{
    if constexpr (kOwnResults<R, A...>) {
        return call(MethodArg<A>(s, first + int(I))...);
    } else if constexpr (std::is_void_v<R>) {
        call(MethodArg<A>(s, first + int(I))...);
        return 0;
    } else {
        LuaResult<Plain<R>>::Push(s, call(MethodArg<A>(s, first + int(I))...));
        return 1;
    }
}

// lua-call-safe: reads a bound native's arguments and calls it, inside its Lua call
template <class R, class... A, class Call, size_t... I>
int InvokeRawRules(lua_State* L, Call&& call, std::index_sequence<I...>)
{
    if constexpr (kOwnResults<R, A...>) {
        return call(RawArg<A>(L, 1 + int(I))...);
    } else if constexpr (std::is_void_v<R>) {
        call(RawArg<A>(L, 1 + int(I))...);
        return 0;
    } else {
        LuaRawResult<Plain<R>>::Push(L, call(RawArg<A>(L, 1 + int(I))...));
        return 1;
    }
}

// The shape of a member or free function pointer.
template <class F>
struct Shape;

template <class C, class R, class... A>
struct MemberShape {
    using Class = C;
    using Result = R;
    static constexpr const char* kLabel = FamilyLabel<R, A...>();
    static constexpr bool kNamed = kNamedFamily<R, A...>;

    // lua-call-safe: checks the arguments, called only by the dispatchers inside their Lua call
    static void CheckArgs(lua_State* L, int first)
    {
        CheckArgKinds<A...>(L, first, std::index_sequence_for<A...>{});
    }
    // lua-call-safe: reads the arguments and calls, only from the dispatchers inside their Lua call
    template <class F>
    static int CallMethodRules(LuaStack& s, int first, C* object, F member)
    {
        auto call = [&](auto&&... args) -> R { return (object->*member)(std::forward<decltype(args)>(args)...); };
        return InvokeMethodRules<R, A...>(s, first, call, std::index_sequence_for<A...>{});
    }
    // lua-call-safe: reads the arguments and calls, only from the dispatchers inside their Lua call
    template <class F>
    static int CallRawRules(lua_State* L, C* object, F member)
    {
        auto call = [&](auto&&... args) -> R { return (object->*member)(std::forward<decltype(args)>(args)...); };
        return InvokeRawRules<R, A...>(L, call, std::index_sequence_for<A...>{});
    }
};

template <class C, class R, class... A>
struct Shape<R (C::*)(A...)> : MemberShape<C, R, A...> {};
template <class C, class R, class... A>
struct Shape<R (C::*)(A...) const> : MemberShape<const C, R, A...> {};

template <class R, class... A>
struct Shape<R (*)(A...)> {
    using Result = R;
    // lua-call-safe: checks the arguments, called only by the dispatchers inside their Lua call
    static void CheckArgs(lua_State* L, int first)
    {
        CheckArgKinds<A...>(L, first, std::index_sequence_for<A...>{});
    }
    // lua-call-safe: reads the arguments and calls, only from the dispatchers inside their Lua call
    static int CallMethodRules(LuaStack& s, int first, R (*function)(A...))
    {
        auto call = [&](auto&&... args) -> R { return function(std::forward<decltype(args)>(args)...); };
        return InvokeMethodRules<R, A...>(s, first, call, std::index_sequence_for<A...>{});
    }
    // lua-call-safe: reads the arguments and calls, only from the dispatchers inside their Lua call
    static int CallRawRules(lua_State* L, R (*function)(A...))
    {
        auto call = [&](auto&&... args) -> R { return function(std::forward<decltype(args)>(args)...); };
        return InvokeRawRules<R, A...>(L, call, std::index_sequence_for<A...>{});
    }
};

// Reads a block written by the closure's maker (userdata is suitably
// aligned; the copy keeps the read well defined for any member pointer).
template <class Block>
Block ReadBlock(lua_State* L)
{
    Block block;
    std::memcpy(&block, lua_touserdata(L, lua_upvalueindex(1)), sizeof block);
    return block;
}

// lua-call-safe: the dispatcher of a method closure, run only by Lua
template <class F>
int DispatchMethod(lua_State* L)
{
    using S = Shape<F>;
    LuaStack s(L);
    F member = ReadBlock<F>(L);
    s.GetFieldInLuaCall(1, "this");
    if (!s.IsLightUserdata(-1)) {
        s.Pop(1);
        return LuaStack::ReportMissingThis(s, S::kLabel);
    }
    // The object must be alive and of the method's class (a method called
    // with "." on another object, or a "this" kept after its object was
    // deleted, names no such object): else the call is reported and does
    // nothing.
    auto* object = LuaThis<typename S::Class>::From(s.ToUserdata(-1));
    s.Pop(1);
    if (!object) return LuaStack::ReportMissingThis(s, S::kLabel);
    S::CheckArgs(L, 2);
    return S::CallMethodRules(s, 2, object, member);
}

// lua-call-safe: the dispatcher of a global function closure, run only by Lua
template <class F>
int DispatchGlobal(lua_State* L)
{
    LuaStack s(L);
    Shape<F>::CheckArgs(L, 1);
    return Shape<F>::CallMethodRules(s, 1, ReadBlock<F>(L));
}

template <class F>
struct ObjectBlock {
    typename Shape<F>::Class* object;
    F member;
    TLiveKey owner;
};

// Logs the call of a closure whose owner is gone.
void ReportDeadOwner();

// lua-call-safe: the dispatcher of an object's closure, run only by Lua
template <class F>
int DispatchObjectClosure(lua_State* L)
{
    auto block = ReadBlock<ObjectBlock<F>>(L);
    if (!block.owner.IsAlive()) {
        ReportDeadOwner();
        return 0;
    }
    return Shape<F>::CallRawRules(L, block.object, block.member);
}

// lua-call-safe: the dispatcher of a function closure, run only by Lua
template <class F>
int DispatchFunctionClosure(lua_State* L)
{
    return Shape<F>::CallRawRules(L, ReadBlock<F>(L));
}

}  // namespace LuaBindingDetail

template <class F>
void LuaStack::PushMethodClosure(F member, int extra, const char* name)
{
    static_assert(std::is_member_function_pointer_v<F>, "a method closure binds a member function");
    NewUserdataCopy(sizeof member, &member);
    PushString(name);
    PushCClosure(&LuaBindingDetail::DispatchMethod<F>, extra + 2);
}

template <class F>
void LuaStack::DefMethod(F member, const char* name, int extra)
{
    static_assert(std::is_member_function_pointer_v<F>, "a method binds a member function");
    if constexpr (LuaBindingDetail::Shape<F>::kNamed) {
        PushMethodClosure(member, extra, name);
    } else {
        // Upvalue 2 stays nil (this family's missing-object report names no
        // method); upvalue 3 names it for argument errors.
        NewUserdataCopy(sizeof member, &member);
        PushNil();
        PushString(name);
        PushCClosure(&LuaBindingDetail::DispatchMethod<F>, extra + 3);
    }
    // Under protection: a "__newindex" of the method table runs as in Lua
    // (a script may watch its class tables), and an error it raises only
    // leaves the method out, whether or not this runs inside a Lua call.
    str error;
    if (!LuaProtectedSetField(m_state, -2, name, &error))
        DebugOut(StrPrintf("DefMethod %s: the method table refused it: %s", name, error.c_str()));
}

template <class F>
void LuaStack::RegisterFunction(F function, const char* name)
{
    static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>,
                  "a global binds a free function");
    NewUserdataCopy(sizeof function, &function);
    PushCClosure(&LuaBindingDetail::DispatchGlobal<F>, 1);
    // Raw: a strict "__newindex" on the globals is not run.
    RawSetGlobal(name);
}

// Pushes a closure calling the member on the object for as long as the
// owner's handle lives (usually the object's own). The owner stores it.
template <class C, class F>
void PushObjectClosure(lua_State* L, const TLiveHandle& owner, C* object, F member, int extra = 0)
{
    static_assert(std::is_member_function_pointer_v<F>, "an object closure binds a member function");
    LuaBindingDetail::ObjectBlock<F> block{object, member, owner.GetKey()};
    std::memcpy(lua_newuserdata(L, sizeof block), &block, sizeof block);
    lua_pushcclosure(L, &LuaBindingDetail::DispatchObjectClosure<F>, extra + 1);
}

// Pushes a closure calling the free function with the raw rules.
template <class F>
void PushFunctionClosure(lua_State* L, F function, int extra = 0)
{
    static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>,
                  "a function closure binds a free function");
    std::memcpy(lua_newuserdata(L, sizeof function), &function, sizeof function);
    lua_pushcclosure(L, &LuaBindingDetail::DispatchFunctionClosure<F>, extra + 1);
}

// Stores an object-bound closure as a global; SetGlobalNil removes it. Both
// set the global raw: a strict "__newindex" on the globals is not run.
template <class C, class F>
void RegisterObjectGlobal(lua_State* L, const char* name, const TLiveHandle& owner, C* object, F member)
{
    PushObjectClosure(L, owner, object, member);
    LuaRawSetGlobal(L, name);
}
void SetGlobalNil(lua_State* L, const char* name);

}  // namespace TR50
