#include "automation/Dispatch.h"

#include "automation/BusyRetry.h"
#include "windows/Text.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace addin {

// ---- DispatchPtr ----------------------------------------------------------

DispatchPtr::DispatchPtr(const DispatchPtr& other) noexcept : pointer(other.pointer)
{
    if (pointer != nullptr) {
        pointer->AddRef();
    }
}

DispatchPtr& DispatchPtr::operator=(const DispatchPtr& other) noexcept
{
    // AddRef first, so assigning an object to itself never drops it.
    IDispatch* const incoming = other.pointer;
    if (incoming != nullptr) {
        incoming->AddRef();
    }
    reset(incoming);
    return *this;
}

DispatchPtr& DispatchPtr::operator=(DispatchPtr&& other) noexcept
{
    if (this != &other) {
        reset(other.detach());
    }
    return *this;
}

void DispatchPtr::reset(IDispatch* adopted) noexcept
{
    IDispatch* const old = pointer;
    pointer = adopted;
    if (old != nullptr) {
        old->Release();
    }
}

IDispatch* DispatchPtr::detach() noexcept
{
    IDispatch* const held = pointer;
    pointer = nullptr;
    return held;
}

IDispatch** DispatchPtr::put() noexcept
{
    reset();
    return &pointer;
}

// ---- VariantValue ---------------------------------------------------------

VariantValue::VariantValue(VariantValue&& other) noexcept
{
    value = other.detach();
}

VariantValue& VariantValue::operator=(VariantValue&& other) noexcept
{
    if (this != &other) {
        reset();
        value = other.detach();
    }
    return *this;
}

VARIANT* VariantValue::put() noexcept
{
    reset();
    return &value;
}

void VariantValue::reset() noexcept
{
    VariantClear(&value);
    VariantInit(&value);
}

VARIANT VariantValue::detach() noexcept
{
    VARIANT held = value;
    VariantInit(&value);
    return held;
}

// ---- BstrValue ------------------------------------------------------------

BstrValue& BstrValue::operator=(BstrValue&& other) noexcept
{
    if (this != &other) {
        reset(other.detach());
    }
    return *this;
}

void BstrValue::reset(BSTR adopted) noexcept
{
    BSTR const old = text;
    text = adopted;
    if (old != nullptr) {
        SysFreeString(old);
    }
}

BSTR BstrValue::detach() noexcept
{
    BSTR const held = text;
    text = nullptr;
    return held;
}

BSTR* BstrValue::put() noexcept
{
    reset();
    return &text;
}

// ---- Calls by name --------------------------------------------------------

namespace {

HRESULT HresultFromLastError()
{
    return HRESULT_FROM_WIN32(GetLastError());
}

// Narrow text in the system ANSI code page to wide text.
std::wstring AnsiToWide(const char* text)
{
    std::wstring wide;
    try {
        if (!TryWideFromCodePage(text, wide)) {
            RaiseComError(HresultFromLastError());
        }
    } catch (const std::bad_alloc&) {
        RaiseComError(E_OUTOFMEMORY);
    }
    return wide;
}

void RequireObject(const DispatchPtr& object)
{
    if (!object) {
        RaiseComError(E_POINTER);
    }
}

// The dispatch range: a wCode n stands for 0x80040200 + n.
const unsigned long firstDispatchCode = 0x80040200UL;
const unsigned long lastDispatchCode = 0x8004FFFFUL;
// A server's description is the log's, and a log line must stay readable.
const std::size_t longestDetail = 1024;

// The server's description of a failure as the log shows it; none when it
// gave no description.
std::shared_ptr<const std::wstring> DetailOf(const BstrValue& source, const BstrValue& description)
{
    if (description.Length() == 0) {
        return nullptr;
    }
    std::wstring detail;
    if (source.Length() > 0) {
        detail.assign(source.get(), source.Length());
        detail += L": ";
    }
    detail.append(description.get(), description.Length());
    if (detail.size() > longestDetail) {
        std::size_t cut = longestDetail;
        // Never half a surrogate pair.
        if (IS_HIGH_SURROGATE(detail[cut - 1])) {
            --cut;
        }
        detail.resize(cut);
    }
    return std::make_shared<const std::wstring>(std::move(detail));
}

// The code a call failed with, and the server's description of it. Most
// failures, a busy or ignored call included, come as DISP_E_EXCEPTION with
// the application's own code in info: that code is the one that counts. The
// strings in info are freed here, whatever the answer.
HRESULT TakeException(HRESULT answer, EXCEPINFO& info, std::shared_ptr<const std::wstring>& detail)
{
    if (answer == DISP_E_EXCEPTION && info.pfnDeferredFillIn != nullptr) {
        // The server fills the rest only when asked (an in-process one may).
        info.pfnDeferredFillIn(&info);
        info.pfnDeferredFillIn = nullptr;
    }
    const BstrValue source(info.bstrSource);
    const BstrValue description(info.bstrDescription);
    const BstrValue helpFile(info.bstrHelpFile);
    info.bstrSource = info.bstrDescription = info.bstrHelpFile = nullptr;
    if (answer != DISP_E_EXCEPTION) {
        return answer;
    }
    detail = DetailOf(source, description);
    if (FAILED(info.scode)) {
        return info.scode;
    }
    if (info.wCode != 0) {
        const unsigned long code = firstDispatchCode + info.wCode;
        return static_cast<HRESULT>(code < lastDispatchCode ? code : lastDispatchCode);
    }
    return DISP_E_EXCEPTION;
}

}  // namespace

void InvokeByName(const DispatchPtr& object, const wchar_t* name, WORD flags,
                  const VARIANT* arguments, UINT argumentCount, VARIANT* result)
{
    RequireObject(object);

    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = SendRetryingBusy(
        [&] { return object.get()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &dispid); });
    if (hr == DISP_E_UNKNOWNNAME && flags == DISPATCH_PROPERTYGET) {
        // An unknown property reads as empty; puts and calls must exist.
        if (result != nullptr) {
            VariantInit(result);
        }
        return;
    }
    if (FAILED(hr)) {
        RaiseComError(hr);
    }

    // The protocol wants the arguments last to first; a shallow copy is
    // enough because the caller keeps ownership.
    std::vector<VARIANT> reversed(argumentCount);
    for (UINT i = 0; i < argumentCount; ++i) {
        reversed[argumentCount - 1 - i] = arguments[i];
    }
    DISPID putDispid = DISPID_PROPERTYPUT;
    DISPPARAMS parameters = {};
    parameters.rgvarg = argumentCount > 0 ? reversed.data() : nullptr;
    parameters.cArgs = argumentCount;
    if (flags == DISPATCH_PROPERTYPUT || flags == DISPATCH_PROPERTYPUTREF) {
        parameters.rgdispidNamedArgs = &putDispid;
        parameters.cNamedArgs = 1;
    }

    if (result != nullptr) {
        VariantInit(result);
    }
    std::shared_ptr<const std::wstring> detail;
    hr = SendRetryingBusy([&] {
        // A refused call was never carried out, but the result is cleared
        // anyway, so a sloppy server's leftovers are never leaked.
        if (result != nullptr) {
            VariantClear(result);
        }
        EXCEPINFO exception = {};
        detail.reset();
        const HRESULT answer = object.get()->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &parameters,
                                                    result, &exception, nullptr);
        return TakeException(answer, exception, detail);
    });
    if (FAILED(hr)) {
        RaiseComError(hr, std::move(detail));
    }
}

void InvokeByName(const DispatchPtr& object, const char* name, WORD flags,
                  const VARIANT* arguments, UINT argumentCount, VARIANT* result)
{
    RequireObject(object);
    const std::wstring wide = AnsiToWide(name);
    InvokeByName(object, wide.c_str(), flags, arguments, argumentCount, result);
}

VariantValue GetProperty(const DispatchPtr& object, const wchar_t* name)
{
    VariantValue result;
    InvokeByName(object, name, DISPATCH_PROPERTYGET, nullptr, 0, result.put());
    return result;
}

VariantValue GetProperty(const DispatchPtr& object, const wchar_t* name, const VariantValue& argument)
{
    VARIANT arguments[1] = {argument.get()};
    VariantValue result;
    InvokeByName(object, name, DISPATCH_PROPERTYGET, arguments, 1, result.put());
    return result;
}

void PutProperty(const DispatchPtr& object, const wchar_t* name, const VariantValue& value)
{
    VARIANT arguments[1] = {value.get()};
    InvokeByName(object, name, DISPATCH_PROPERTYPUT, arguments, 1, nullptr);
}

VariantValue CallMethod(const DispatchPtr& object, const wchar_t* name)
{
    VariantValue result;
    InvokeByName(object, name, DISPATCH_METHOD, nullptr, 0, result.put());
    return result;
}

VariantValue CallMethod(const DispatchPtr& object, const wchar_t* name, const VariantValue& first,
                        const VariantValue& second)
{
    VARIANT arguments[2] = {first.get(), second.get()};
    VariantValue result;
    InvokeByName(object, name, DISPATCH_METHOD, arguments, 2, result.put());
    return result;
}

// ---- Conversions ----------------------------------------------------------

namespace {

// Some SDK headers declare VariantChangeType's source without const; it is
// only read.
VARIANT* Source(const VariantValue& value)
{
    return const_cast<VARIANT*>(&value.get());
}

// Converts into a temporary owned by the caller; the source stays unchanged.
void ChangeType(VariantValue& converted, const VariantValue& value, VARTYPE type)
{
    const HRESULT hr = VariantChangeType(converted.put(), Source(value), 0, type);
    if (FAILED(hr)) {
        RaiseComError(hr);
    }
}

BstrValue CopyText(BSTR source)
{
    if (source == nullptr) {
        return BstrValue();
    }
    BSTR copy = SysAllocString(source);
    if (copy == nullptr) {
        RaiseComError(E_OUTOFMEMORY);
    }
    return BstrValue(copy);
}

// QueryInterface for IDispatch; a null object counts as E_NOINTERFACE.
HRESULT QueryDispatch(IUnknown* object, DispatchPtr& target)
{
    if (object == nullptr) {
        return E_NOINTERFACE;
    }
    return object->QueryInterface(IID_IDispatch, target.put_void());
}

}  // namespace

bool ToBool(const VariantValue& value)
{
    if (value.Type() == VT_BOOL) {
        return V_BOOL(&value.get()) != 0;
    }
    VariantValue converted;
    ChangeType(converted, value, VT_BOOL);
    return V_BOOL(&converted.get()) == VARIANT_TRUE;
}

std::int32_t ToInt(const VariantValue& value)
{
    if (value.Type() == VT_INT) {
        return V_INT(&value.get());
    }
    VariantValue converted;
    ChangeType(converted, value, VT_INT);
    return V_INT(&converted.get());
}

BstrValue ToBstr(const VariantValue& value)
{
    if (value.Type() == VT_BSTR) {
        return CopyText(V_BSTR(&value.get()));
    }
    VariantValue converted;
    ChangeType(converted, value, VT_BSTR);
    return CopyText(V_BSTR(&converted.get()));
}

DispatchPtr ToDispatch(const VariantValue& value)
{
    DispatchPtr result;
    HRESULT hr = E_NOINTERFACE;
    if (value.Type() == VT_DISPATCH || value.Type() == VT_UNKNOWN) {
        hr = QueryDispatch(V_UNKNOWN(&value.get()), result);
    } else {
        VariantValue converted;
        hr = VariantChangeType(converted.put(), Source(value), 0, VT_DISPATCH);
        if (SUCCEEDED(hr)) {
            hr = QueryDispatch(V_DISPATCH(&converted.get()), result);
        }
        if (hr == E_NOINTERFACE) {
            hr = VariantChangeType(converted.put(), Source(value), 0, VT_UNKNOWN);
            if (SUCCEEDED(hr)) {
                hr = QueryDispatch(V_UNKNOWN(&converted.get()), result);
            }
        }
    }
    if (hr == E_NOINTERFACE) {
        result.reset();
        return result;
    }
    if (FAILED(hr)) {
        RaiseComError(hr);
    }
    return result;
}

BstrValue AnsiToBstr(const char* text)
{
    if (text == nullptr) {
        return BstrValue();
    }
    const std::wstring wide = AnsiToWide(text);
    BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (result == nullptr) {
        RaiseComError(E_OUTOFMEMORY);
    }
    return BstrValue(result);
}

// ---- Argument kinds -------------------------------------------------------

VariantValue TextArgument(const BstrValue& text)
{
    VariantValue argument;
    VARIANT* slot = argument.put();
    BSTR copy = nullptr;
    if (text.HasString()) {
        copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text.get()), SysStringByteLen(text.get()));
        if (copy == nullptr) {
            RaiseComError(E_OUTOFMEMORY);
        }
    }
    V_VT(slot) = VT_BSTR;
    V_BSTR(slot) = copy;
    return argument;
}

VariantValue FlagArgument(bool flag) noexcept
{
    VariantValue argument;
    VARIANT* slot = argument.put();
    V_VT(slot) = VT_BOOL;
    V_BOOL(slot) = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return argument;
}

VariantValue IndexArgument(std::int32_t index) noexcept
{
    VariantValue argument;
    VARIANT* slot = argument.put();
    V_VT(slot) = VT_I4;
    V_I4(slot) = index;
    return argument;
}

}  // namespace addin
