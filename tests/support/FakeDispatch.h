#pragma once

// In-process automation objects for the tests. Each fake is owned by the test
// (on the stack, or in a container that never moves it) and starts with the
// test's own reference, so RefCount() is 1 at rest; Release never deletes.
// A fake that ends with any other count, or with a declared call never made,
// fails the running test when it is destroyed. Declare fakes before the
// owners that refer to them, so the owners are gone first.

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "automation/ComError.h"
#include "automation/Dispatch.h"
#include "windows/Text.h"

namespace addin::test {

// Every member call the fakes sharing one journal received, in order.
using Journal = std::vector<std::string>;

inline std::string Utf8(const wchar_t* text, std::size_t length)
{
    return ToUtf8(std::wstring(text, length));
}

// A VARIANT as the fakes keep it: a BSTR is an exact private copy (every
// byte, embedded NULs and odd lengths included); an object is borrowed, so a
// configured or recorded value holds no reference and counts stay exact.
class FakeVariant {
public:
    FakeVariant() noexcept { std::memset(&value, 0, sizeof value); }
    FakeVariant(const FakeVariant& other) : FakeVariant() { Assign(other.value); }
    FakeVariant(FakeVariant&& other) noexcept : value(other.value) { std::memset(&other.value, 0, sizeof other.value); }
    FakeVariant& operator=(FakeVariant other) noexcept
    {
        std::swap(value, other.value);
        return *this;
    }
    ~FakeVariant() { Clear(); }

    static FakeVariant Empty() { return FakeVariant(); }
    static FakeVariant Bool(bool flag) { return BoolBits(flag ? VARIANT_TRUE : VARIANT_FALSE); }
    // Any 16-bit value, e.g. 1 instead of VARIANT_TRUE.
    static FakeVariant BoolBits(VARIANT_BOOL bits)
    {
        FakeVariant v(VT_BOOL);
        V_BOOL(&v.value) = bits;
        return v;
    }
    static FakeVariant I4(std::int32_t number)
    {
        FakeVariant v(VT_I4);
        V_I4(&v.value) = number;
        return v;
    }
    static FakeVariant Int(int number)
    {
        FakeVariant v(VT_INT);
        V_INT(&v.value) = number;
        return v;
    }
    static FakeVariant R8(double number)
    {
        FakeVariant v(VT_R8);
        V_R8(&v.value) = number;
        return v;
    }
    // The whole string, embedded NULs included.
    static FakeVariant Text(const std::wstring& text)
    {
        return TextBytes(reinterpret_cast<const char*>(text.data()), static_cast<UINT>(text.size() * sizeof(wchar_t)));
    }
    static FakeVariant TextBytes(const char* bytes, UINT byteLength)
    {
        FakeVariant v(VT_BSTR);
        V_BSTR(&v.value) = SysAllocStringByteLen(bytes, byteLength);
        return v;
    }
    static FakeVariant NullText() { return FakeVariant(VT_BSTR); }
    static FakeVariant Object(IDispatch* object)
    {
        FakeVariant v(VT_DISPATCH);
        V_DISPATCH(&v.value) = object;
        return v;
    }
    static FakeVariant Unknown(IUnknown* object)
    {
        FakeVariant v(VT_UNKNOWN);
        V_UNKNOWN(&v.value) = object;
        return v;
    }
    static FakeVariant Capture(const VARIANT& source)
    {
        FakeVariant v;
        v.Assign(source);
        return v;
    }

    const VARIANT& get() const noexcept { return value; }
    VARTYPE Type() const noexcept { return V_VT(&value); }
    bool IsNullText() const noexcept { return Type() == VT_BSTR && V_BSTR(&value) == nullptr; }
    // For VT_BSTR: every code unit, up to an odd trailing byte.
    std::wstring TextValue() const
    {
        if (Type() != VT_BSTR || V_BSTR(&value) == nullptr) {
            return std::wstring();
        }
        return std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value)));
    }
    UINT ByteLength() const noexcept { return Type() == VT_BSTR ? SysStringByteLen(V_BSTR(&value)) : 0; }

    // Fills target as a server fills a result: a new BSTR, a new reference.
    void CopyTo(VARIANT* target) const
    {
        *target = value;
        if (Type() == VT_BSTR && V_BSTR(&value) != nullptr) {
            V_BSTR(target) =
                SysAllocStringByteLen(reinterpret_cast<const char*>(V_BSTR(&value)), SysStringByteLen(V_BSTR(&value)));
        } else if ((Type() == VT_DISPATCH || Type() == VT_UNKNOWN) && V_UNKNOWN(&value) != nullptr) {
            V_UNKNOWN(&value)->AddRef();
        }
    }

    // As the journal writes an argument: 1, true, "text", null, object...
    std::string Describe() const
    {
        switch (Type()) {
        case VT_EMPTY:
            return "empty";
        case VT_BOOL:
            return V_BOOL(&value) == VARIANT_TRUE    ? "true"
                   : V_BOOL(&value) == VARIANT_FALSE ? "false"
                                                     : "bool " + std::to_string(V_BOOL(&value));
        case VT_I4:
            return std::to_string(V_I4(&value));
        case VT_INT:
            return "int " + std::to_string(V_INT(&value));
        case VT_R8:
            return "r8 " + std::to_string(V_R8(&value));
        case VT_BSTR:
            return IsNullText() ? "null" : "\"" + Utf8(V_BSTR(&value), SysStringLen(V_BSTR(&value))) + "\"";
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return V_UNKNOWN(&value) == nullptr ? "null object" : "object";
        default:
            return "vt " + std::to_string(Type());
        }
    }

    friend bool operator==(const FakeVariant& a, const FakeVariant& b)
    {
        if (a.Type() != b.Type()) {
            return false;
        }
        const VARIANT& x = a.value;
        const VARIANT& y = b.value;
        switch (a.Type()) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_BOOL:
            return V_BOOL(&x) == V_BOOL(&y);
        case VT_I2:
            return V_I2(&x) == V_I2(&y);
        case VT_I4:
        case VT_INT:
        case VT_ERROR:
            return V_I4(&x) == V_I4(&y);
        case VT_R8:
            return V_R8(&x) == V_R8(&y);
        case VT_BSTR:
            return a.IsNullText() == b.IsNullText() && a.ByteLength() == b.ByteLength() &&
                   std::memcmp(V_BSTR(&x), V_BSTR(&y), a.ByteLength()) == 0;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return V_UNKNOWN(&x) == V_UNKNOWN(&y);
        default:
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
    }
    friend bool operator!=(const FakeVariant& a, const FakeVariant& b) { return !(a == b); }
    friend void PrintTo(const FakeVariant& v, std::ostream* out) { *out << v.Describe(); }

private:
    explicit FakeVariant(VARTYPE type) noexcept : FakeVariant() { V_VT(&value) = type; }

    void Assign(const VARIANT& source)
    {
        value = source;
        if (V_VT(&source) == VT_BSTR && V_BSTR(&source) != nullptr) {
            V_BSTR(&value) =
                SysAllocStringByteLen(reinterpret_cast<const char*>(V_BSTR(&source)), SysStringByteLen(V_BSTR(&source)));
        }
    }
    void Clear() noexcept
    {
        if (Type() == VT_BSTR) {
            SysFreeString(V_BSTR(&value));
        }
        std::memset(&value, 0, sizeof value);
    }

    VARIANT value;
};

// Reference counting and QueryInterface shared by the fakes.
template <class Interface>
class FakeComObject : public Interface {
public:
    FakeComObject() = default;
    FakeComObject(const FakeComObject&) = delete;
    FakeComObject& operator=(const FakeComObject&) = delete;
    ~FakeComObject()
    {
        if (references != 1) {
            ADD_FAILURE() << "fake object destroyed with " << references << " references instead of the test's 1";
        }
    }

    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ++addRefCalls;
        if (references == 0) {
            ADD_FAILURE() << "AddRef of a fake object whose last reference was released";
        }
        return ++references;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ++releaseCalls;
        if (references == 0) {
            ADD_FAILURE() << "Release of a fake object without a reference";
            return 0;
        }
        return --references;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        queries.push_back(iid);
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
        } else if (IsEqualIID(iid, IID_IDispatch)) {
            if (FAILED(dispatchQuery)) {
                return dispatchQuery;
            }
            if constexpr (std::is_base_of_v<IDispatch, Interface>) {
                *out = static_cast<IDispatch*>(this);
            }
        }
        if (*out == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    // The test's own reference counts as 1.
    ULONG RefCount() const noexcept { return references; }
    ULONG AddRefCalls() const noexcept { return addRefCalls; }
    ULONG ReleaseCalls() const noexcept { return releaseCalls; }
    // Every interface asked for, in order.
    const std::vector<IID>& Queries() const noexcept { return queries; }
    // QueryInterface for IDispatch fails with hr (not for IUnknown).
    void FailDispatchQuery(HRESULT hr) noexcept { dispatchQuery = hr; }

private:
    ULONG references = 1;
    ULONG addRefCalls = 0;
    ULONG releaseCalls = 0;
    HRESULT dispatchQuery = S_OK;
    std::vector<IID> queries;
};

// An object with IUnknown only.
class FakeUnknown final : public FakeComObject<IUnknown> {};

// One GetIDsOfNames as received.
struct NameLookup {
    std::vector<std::wstring> names;
    UINT count = 0;
    LCID lcid = 0;
    IID iid = {};
};

// One Invoke as received.
struct Call {
    std::wstring member;  // empty for a DISPID the object never handed out
    DISPID dispid = 0;
    IID iid = {};
    LCID lcid = 0;
    WORD flags = 0;
    UINT argCount = 0;
    UINT namedArgCount = 0;
    bool namedArgsNull = true;
    std::vector<DISPID> namedArgs;
    bool argsNull = true;  // rgvarg
    std::vector<FakeVariant> args;  // rgvarg order: args[0] is the last declared argument
    bool resultNull = true;
    VARTYPE resultTypeOnEntry = VT_EMPTY;
    bool excepInfoNull = true;
    bool argErrNull = true;

    // The argument as the member declares it (0 = first).
    const FakeVariant& Declared(std::size_t index) const { return args[args.size() - 1 - index]; }
};

// Decides one call of a member: fills result and gives the HRESULT.
using Handler = std::function<HRESULT(const Call& call, FakeVariant& result)>;

// An automation object whose members the test declares. A member either
// answers a queue of expected calls (flags, result, HRESULT), one per call,
// or is handled by a function. Names match exactly; an unknown name gives
// DISP_E_UNKNOWNNAME. A call nobody declared fails the test.
class FakeDispatch : public FakeComObject<IDispatch> {
public:
    FakeDispatch() = default;
    ~FakeDispatch()
    {
        for (const Member& member : members) {
            if (!member.expected.empty()) {
                ADD_FAILURE() << Utf8(member.name.data(), member.name.size()) << ": " << member.expected.size()
                              << " expected call(s) never made";
            }
        }
    }

    // Members get DISPIDs 1000, 1001... unless declared first.
    FakeDispatch& Declare(const std::wstring& name, DISPID dispid)
    {
        Find(name, dispid);
        return *this;
    }
    FakeDispatch& Expect(const std::wstring& name, WORD flags, FakeVariant result = FakeVariant(), HRESULT hr = S_OK)
    {
        Find(name).expected.push_back(Expected{flags, std::move(result), hr});
        return *this;
    }
    FakeDispatch& On(const std::wstring& name, Handler handler)
    {
        Find(name).handler = std::move(handler);
        return *this;
    }
    // GetIDsOfNames for this name fails with hr.
    FakeDispatch& FailLookup(const std::wstring& name, HRESULT hr)
    {
        Find(name).lookupFailure = hr;
        return *this;
    }
    // Every Invoke of this member fails with hr (after being recorded).
    FakeDispatch& Fail(const std::wstring& name, HRESULT hr)
    {
        Find(name).failure = hr;
        return *this;
    }
    // Runs before each Invoke is answered, e.g. to check counts meanwhile.
    void BeforeEachCall(std::function<void(const Call&)> hook) { beforeCall = std::move(hook); }
    // Writes each call to journal as "<objectName>.<member> <get|put|method> <args in declared order>".
    void JournalTo(Journal& journal, std::string objectName)
    {
        this->journal = &journal;
        this->objectName = std::move(objectName);
    }

    const std::vector<NameLookup>& Lookups() const noexcept { return lookups; }
    const std::vector<Call>& Calls() const noexcept { return calls; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        ADD_FAILURE() << "unexpected GetTypeInfoCount";
        if (count != nullptr) {
            *count = 0;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        ADD_FAILURE() << "unexpected GetTypeInfo";
        if (info != nullptr) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        NameLookup lookup;
        lookup.count = count;
        lookup.lcid = lcid;
        lookup.iid = iid;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            lookup.names.push_back(names[i] != nullptr ? std::wstring(names[i]) : std::wstring());
            ids[i] = DISPID_UNKNOWN;
            const Member* member = Named(lookup.names.back());
            if (member == nullptr) {
                hr = DISP_E_UNKNOWNNAME;
                Write(objectName + "." + Utf8(lookup.names.back().data(), lookup.names.back().size()) + " unknown name");
            } else if (FAILED(member->lookupFailure)) {
                hr = member->lookupFailure;
            } else {
                ids[i] = member->dispid;
            }
        }
        lookups.push_back(std::move(lookup));
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override
    {
        Call call;
        call.dispid = dispid;
        call.iid = iid;
        call.lcid = lcid;
        call.flags = flags;
        call.resultNull = result == nullptr;
        call.resultTypeOnEntry = result != nullptr ? V_VT(result) : VARTYPE(VT_EMPTY);
        call.excepInfoNull = excepInfo == nullptr;
        call.argErrNull = argErr == nullptr;
        if (parameters == nullptr) {
            ADD_FAILURE() << "Invoke without DISPPARAMS";
            return E_INVALIDARG;
        }
        call.argCount = parameters->cArgs;
        call.namedArgCount = parameters->cNamedArgs;
        call.namedArgsNull = parameters->rgdispidNamedArgs == nullptr;
        call.argsNull = parameters->rgvarg == nullptr;
        for (UINT i = 0; i < parameters->cNamedArgs && parameters->rgdispidNamedArgs != nullptr; ++i) {
            call.namedArgs.push_back(parameters->rgdispidNamedArgs[i]);
        }
        for (UINT i = 0; i < parameters->cArgs && parameters->rgvarg != nullptr; ++i) {
            call.args.push_back(FakeVariant::Capture(parameters->rgvarg[i]));
        }
        Member* member = Numbered(dispid);
        if (member != nullptr) {
            call.member = member->name;
        }
        calls.push_back(call);
        Write(Describe(call));
        if (member == nullptr) {
            ADD_FAILURE() << "Invoke of DISPID " << dispid << ", never handed out";
            return DISP_E_MEMBERNOTFOUND;
        }
        if (beforeCall) {
            beforeCall(call);
        }
        if (FAILED(member->failure)) {
            return member->failure;
        }
        FakeVariant answer;
        HRESULT hr = S_OK;
        if (member->handler) {
            hr = member->handler(call, answer);
        } else if (!member->expected.empty()) {
            Expected next = std::move(member->expected.front());
            member->expected.pop_front();
            if (next.flags != flags) {
                ADD_FAILURE() << Describe(call) << ": expected flags " << next.flags;
                return DISP_E_MEMBERNOTFOUND;
            }
            answer = std::move(next.result);
            hr = next.hr;
        } else {
            ADD_FAILURE() << "unexpected call " << Describe(call);
            return DISP_E_MEMBERNOTFOUND;
        }
        // Like a careless server, a failing call may still have filled the result.
        if (result != nullptr) {
            answer.CopyTo(result);
        }
        return hr;
    }

    // "<objectName>.<member> get 1" etc.
    std::string Describe(const Call& call) const
    {
        std::string text = objectName + "." +
                           (call.member.empty() ? "#" + std::to_string(call.dispid)
                                                : Utf8(call.member.data(), call.member.size()));
        switch (call.flags) {
        case DISPATCH_PROPERTYGET:
            text += " get";
            break;
        case DISPATCH_PROPERTYPUT:
            text += " put";
            break;
        case DISPATCH_METHOD:
            text += " method";
            break;
        default:
            text += " flags " + std::to_string(call.flags);
            break;
        }
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            text += " " + call.Declared(i).Describe();
        }
        return text;
    }

private:
    struct Expected {
        WORD flags;
        FakeVariant result;
        HRESULT hr;
    };
    struct Member {
        std::wstring name;
        DISPID dispid = DISPID_UNKNOWN;
        HRESULT lookupFailure = S_OK;
        HRESULT failure = S_OK;
        std::deque<Expected> expected;
        Handler handler;
    };

    Member& Find(const std::wstring& name, std::optional<DISPID> dispid = std::nullopt)
    {
        for (Member& member : members) {
            if (member.name == name) {
                if (dispid) {
                    member.dispid = *dispid;
                }
                return member;
            }
        }
        members.emplace_back();
        members.back().name = name;
        members.back().dispid = dispid.value_or(static_cast<DISPID>(1000 + members.size() - 1));
        return members.back();
    }
    const Member* Named(const std::wstring& name) const
    {
        for (const Member& member : members) {
            if (member.name == name) {
                return &member;
            }
        }
        return nullptr;
    }
    Member* Numbered(DISPID dispid)
    {
        for (Member& member : members) {
            if (member.dispid == dispid) {
                return &member;
            }
        }
        return nullptr;
    }
    void Write(const std::string& entry)
    {
        if (journal != nullptr) {
            journal->push_back(entry);
        }
    }

    std::deque<Member> members;
    std::vector<NameLookup> lookups;
    std::vector<Call> calls;
    std::function<void(const Call&)> beforeCall;
    Journal* journal = nullptr;
    std::string objectName = "Object";
};

// Fails the test unless the call has this shape; true when it does.
inline bool CallShaped(const Call& call, WORD flags, UINT argCount)
{
    const bool put = flags == DISPATCH_PROPERTYPUT;
    const bool shaped = call.flags == flags && call.argCount == argCount &&
                        call.namedArgCount == (put ? 1u : 0u) &&
                        (!put || (!call.namedArgsNull && call.namedArgs[0] == DISPID_PROPERTYPUT));
    if (!shaped) {
        ADD_FAILURE() << "call of " << Utf8(call.member.data(), call.member.size()) << " with flags " << call.flags
                      << ", " << call.argCount << " argument(s), " << call.namedArgCount << " named";
    }
    return shaped;
}

// One add-in: Name and FullName (get), Installed (get and put), journalled
// as "AddIn.<member> ...".
class FakeAddIn : public FakeDispatch {
public:
    FakeAddIn(Journal& journal, std::wstring name, std::wstring fullName, bool installed = false)
        : name(std::move(name)), fullName(std::move(fullName)), installed(installed)
    {
        JournalTo(journal, "AddIn");
        On(L"Name", [this](const Call& call, FakeVariant& result) { return Text(call, this->name, result); });
        On(L"FullName", [this](const Call& call, FakeVariant& result) { return Text(call, this->fullName, result); });
        On(L"Installed", [this](const Call& call, FakeVariant& result) {
            if (call.flags == DISPATCH_PROPERTYGET) {
                if (!CallShaped(call, DISPATCH_PROPERTYGET, 0)) {
                    return DISP_E_BADPARAMCOUNT;
                }
                result = reportInstalled ? *reportInstalled : FakeVariant::Bool(this->installed);
                return S_OK;
            }
            if (!CallShaped(call, DISPATCH_PROPERTYPUT, 1) || call.args[0].Type() != VT_BOOL) {
                ADD_FAILURE() << "Installed put wants one VT_BOOL";
                return DISP_E_TYPEMISMATCH;
            }
            if (!ignorePuts) {
                this->installed = V_BOOL(&call.args[0].get()) != VARIANT_FALSE;
            }
            return S_OK;
        });
    }

    std::wstring name;
    std::wstring fullName;
    bool installed;
    // The state stays as it was whatever is put.
    bool ignorePuts = false;
    // Installed get hands out this value instead of the state as VT_BOOL.
    std::optional<FakeVariant> reportInstalled;

private:
    static HRESULT Text(const Call& call, const std::wstring& text, FakeVariant& result)
    {
        if (!CallShaped(call, DISPATCH_PROPERTYGET, 0)) {
            return DISP_E_MEMBERNOTFOUND;
        }
        result = FakeVariant::Text(text);
        return S_OK;
    }
};

// The add-ins collection: Count (get), Item(VT_I4 from 1) (get) and
// Add(text, flag) (method), journalled as "AddIns.<member> ...".
class FakeAddIns : public FakeDispatch {
public:
    explicit FakeAddIns(Journal& journal)
    {
        JournalTo(journal, "AddIns");
        On(L"Count", [this](const Call& call, FakeVariant& result) {
            if (!CallShaped(call, DISPATCH_PROPERTYGET, 0)) {
                return DISP_E_MEMBERNOTFOUND;
            }
            result = FakeVariant::I4(static_cast<std::int32_t>(items.size()));
            return S_OK;
        });
        On(L"Item", [this](const Call& call, FakeVariant& result) {
            if (!CallShaped(call, DISPATCH_PROPERTYGET, 1) || call.args[0].Type() != VT_I4) {
                return DISP_E_TYPEMISMATCH;
            }
            const std::int32_t index = V_I4(&call.args[0].get());
            if (index < 1 || static_cast<std::size_t>(index) > items.size()) {
                ADD_FAILURE() << "Item(" << index << ") of " << items.size();
                return DISP_E_BADINDEX;
            }
            result = items[static_cast<std::size_t>(index) - 1];
            return S_OK;
        });
        On(L"Add", [this](const Call& call, FakeVariant& result) {
            if (!CallShaped(call, DISPATCH_METHOD, 2) || call.Declared(0).Type() != VT_BSTR ||
                call.Declared(1).Type() != VT_BOOL) {
                ADD_FAILURE() << "Add wants (VT_BSTR, VT_BOOL)";
                return DISP_E_TYPEMISMATCH;
            }
            result = added;
            return S_OK;
        });
    }

    void Append(FakeAddIn& item) { items.push_back(FakeVariant::Object(&item)); }

    // What Item(i) hands out: items[i - 1]; Count is their number.
    std::vector<FakeVariant> items;
    // What Add hands out.
    FakeVariant added;
};

// A reference for the layer: DispatchPtr adopts, so this adds the one it takes.
inline DispatchPtr Hold(IDispatch* object)
{
    object->AddRef();
    return DispatchPtr(object);
}

// The HRESULT of the _com_error the action raises; S_OK when it raises none.
template <class Action>
HRESULT RaisedBy(Action&& action)
{
    try {
        action();
    } catch (const _com_error& error) {
        return error.Error();
    }
    return S_OK;
}

// What converting a value without an object to an object gives on this
// system: S_OK when VariantChangeType, to IDispatch and then to IUnknown,
// yields no object or E_NOINTERFACE, else the first other failure.
inline HRESULT SystemNoObjectConversion(const VARIANT& source)
{
    for (VARTYPE type : {VARTYPE(VT_DISPATCH), VARTYPE(VT_UNKNOWN)}) {
        VARIANT converted;
        VariantInit(&converted);
        const HRESULT hr = VariantChangeType(&converted, const_cast<VARIANT*>(&source), 0, type);
        const bool object = SUCCEEDED(hr) && V_UNKNOWN(&converted) != nullptr;
        VariantClear(&converted);
        if (object) {
            ADD_FAILURE() << "the system made an object of a plain value";
            return E_UNEXPECTED;
        }
        if (FAILED(hr) && hr != E_NOINTERFACE) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace addin::test
