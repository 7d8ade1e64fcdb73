#pragma once

// Late-bound automation calls by member name, and the owners of the COM
// values they pass around. Every failure is raised as _com_error.

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

#include "automation/ComError.h"
#include "windows/Handles.h"

namespace addin {

// Owning reference to one IUnknown interface, or null; released once.
using UnknownPtr = UniqueInterface<IUnknown>;

// Owning reference to one IDispatch interface, or null.
class DispatchPtr {
public:
    // Holds nothing.
    DispatchPtr() noexcept = default;
    // Adopts the reference: no AddRef (the result of a query is kept as is).
    explicit DispatchPtr(IDispatch* adopted) noexcept : pointer(adopted) {}
    // Adds a reference to the same object.
    DispatchPtr(const DispatchPtr& other) noexcept;
    // Takes over the other's reference; the other is left null.
    DispatchPtr(DispatchPtr&& other) noexcept : pointer(other.detach()) {}
    // Adds a reference to the new object, then releases the old one once.
    DispatchPtr& operator=(const DispatchPtr& other) noexcept;
    // Takes over the other's reference, then releases the old one once.
    DispatchPtr& operator=(DispatchPtr&& other) noexcept;
    // Releases the held reference once.
    ~DispatchPtr() { reset(); }

    // Borrows the pointer; ownership stays here.
    IDispatch* get() const noexcept { return pointer; }
    // Observes only: is a reference held?
    explicit operator bool() const noexcept { return pointer != nullptr; }
    // Releases the held reference, then adopts the given one (no AddRef).
    void reset(IDispatch* adopted = nullptr) noexcept;
    // Gives up ownership without a Release; the caller now owns the reference.
    IDispatch* detach() noexcept;
    // Releases the held reference and hands out the slot for an out-parameter.
    IDispatch** put() noexcept;
    // As put(), typed for QueryInterface and similar.
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

private:
    IDispatch* pointer = nullptr;
};

// One owned VARIANT: VT_EMPTY at first, cleared with VariantClear when dropped.
class VariantValue {
public:
    // Holds VT_EMPTY, which owns nothing.
    VariantValue() noexcept { VariantInit(&value); }
    // One owner only: a VARIANT may hold a BSTR or a reference.
    VariantValue(const VariantValue&) = delete;
    VariantValue& operator=(const VariantValue&) = delete;
    // Takes over the other's content; the other is left VT_EMPTY.
    VariantValue(VariantValue&& other) noexcept;
    // Clears the held content, then takes over the other's.
    VariantValue& operator=(VariantValue&& other) noexcept;
    // Clears the held content.
    ~VariantValue() { reset(); }

    // Borrows the content; ownership stays here.
    const VARIANT& get() const noexcept { return value; }
    // Observes only: the type of the held content.
    VARTYPE Type() const noexcept { return V_VT(&value); }
    // Clears the held content and hands out the VARIANT for an out-parameter.
    VARIANT* put() noexcept;
    // Clears the held content (back to VT_EMPTY).
    void reset() noexcept;
    // Gives up ownership: the caller now owns (and must clear) the content.
    VARIANT detach() noexcept;

private:
    VARIANT value;
};

// Owned text as one BSTR, or no string at all (which counts as length 0).
class BstrValue {
public:
    // Holds no string.
    BstrValue() noexcept = default;
    // Adopts the BSTR: it is freed by this owner.
    explicit BstrValue(BSTR adopted) noexcept : text(adopted) {}
    // One owner only; moves hand the string over.
    BstrValue(const BstrValue&) = delete;
    BstrValue& operator=(const BstrValue&) = delete;
    // Takes over the other's BSTR; the other is left without a string.
    BstrValue(BstrValue&& other) noexcept : text(other.detach()) {}
    // Frees the held BSTR, then takes over the other's.
    BstrValue& operator=(BstrValue&& other) noexcept;
    // Frees the held BSTR.
    ~BstrValue() { reset(); }

    // Borrows the BSTR (may be null); ownership stays here.
    BSTR get() const noexcept { return text; }
    // Observes only: is a string held (an empty one counts)?
    bool HasString() const noexcept { return text != nullptr; }
    // Length in UTF-16 code units; 0 without a string.
    UINT Length() const noexcept { return SysStringLen(text); }
    // Frees the held BSTR, then adopts the given one.
    void reset(BSTR adopted = nullptr) noexcept;
    // Gives up ownership: the caller now frees the BSTR.
    BSTR detach() noexcept;
    // Frees the held BSTR and hands out the slot for an out-parameter.
    BSTR* put() noexcept;

private:
    BSTR text = nullptr;
};

// Calls a member by name. arguments are in the member's declared order and
// stay owned by the caller; result may be null when it is not wanted.
// A null object is refused with E_POINTER before anything is touched.
// A lookup or call that a busy server refuses is sent again as the retry
// scope in force allows (automation/BusyRetry.h). A call the server answers
// with DISP_E_EXCEPTION fails with the server's own code from the exception
// information (its scode; else 0x80040200 + wCode, at most 0x8004FFFF; else
// DISP_E_EXCEPTION), and that code decides whether it is sent again; the
// server's description rides along in the error (_com_error::Detail).
void InvokeByName(const DispatchPtr& object, const wchar_t* name, WORD flags,
                  const VARIANT* arguments, UINT argumentCount, VARIANT* result);
// The same, with the name as narrow text in the system ANSI code page.
void InvokeByName(const DispatchPtr& object, const char* name, WORD flags,
                  const VARIANT* arguments, UINT argumentCount, VARIANT* result);

VariantValue GetProperty(const DispatchPtr& object, const wchar_t* name);
VariantValue GetProperty(const DispatchPtr& object, const wchar_t* name, const VariantValue& argument);
void PutProperty(const DispatchPtr& object, const wchar_t* name, const VariantValue& value);
VariantValue CallMethod(const DispatchPtr& object, const wchar_t* name);
VariantValue CallMethod(const DispatchPtr& object, const wchar_t* name, const VariantValue& first,
                        const VariantValue& second);

// Conversions; the value itself is never changed.
bool ToBool(const VariantValue& value);
std::int32_t ToInt(const VariantValue& value);
BstrValue ToBstr(const VariantValue& value);
// Null (and no error) when the value holds no object or one without IDispatch.
DispatchPtr ToDispatch(const VariantValue& value);

// Narrow text in the system ANSI code page to a BSTR; null gives no string.
BstrValue AnsiToBstr(const char* text);

// Argument kinds.
// VT_BSTR holding a copy of the text with its exact byte length.
VariantValue TextArgument(const BstrValue& text);
// VT_BOOL holding VARIANT_TRUE or VARIANT_FALSE.
VariantValue FlagArgument(bool flag) noexcept;
// VT_I4.
VariantValue IndexArgument(std::int32_t index) noexcept;

}  // namespace addin
