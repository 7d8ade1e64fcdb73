#include "Objects.h"

#include <oleauto.h>

namespace addin::standin {

namespace {

// Call kinds a member answers to (DISPATCH_* bits).
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kMethod = DISPATCH_METHOD;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;

// Excel's generic "method failed" code, so clients see a familiar scode.
constexpr SCODE kExcelFailure = static_cast<SCODE>(0x800A03ECL);
// VBA_E_IGNORE: Excel's answer to a call it cannot take while its object
// model is suspended (a cell being edited); nothing was done.
constexpr HRESULT kCallIgnored = static_cast<HRESULT>(0x800AC472L);

struct Member {
    const wchar_t* name;
    WORD kinds;
    UINT minArgs;  // for get/method; a put takes exactly its value
    UINT maxArgs;
};

std::string KindWords(WORD flags)
{
    std::string words;
    auto add = [&](WORD bit, const char* word) {
        if (!(flags & bit))
            return;
        if (!words.empty())
            words += '|';
        words += word;
    };
    add(DISPATCH_METHOD, "method");
    add(DISPATCH_PROPERTYGET, "get");
    add(DISPATCH_PROPERTYPUT, "put");
    add(DISPATCH_PROPERTYPUTREF, "putref");
    return words.empty() ? "none" : words;
}

std::string FormatArg(VARIANT* arg)
{
    VARIANT value;
    VariantInit(&value);
    if (FAILED(VariantCopyInd(&value, arg)))
        return "vt=" + std::to_string(V_VT(arg));
    std::string text;
    switch (V_VT(&value)) {
    case VT_BOOL:
        text = V_BOOL(&value) ? "true" : "false";
        break;
    case VT_BSTR:
        text = "\"" + ToUtf8(V_BSTR(&value) ? V_BSTR(&value) : L"") + "\"";
        break;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8:
        if (SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I8))) {
            text = std::to_string(V_I8(&value));
            break;
        }
        [[fallthrough]];
    default:
        text = "vt=" + std::to_string(V_VT(&value));
    }
    VariantClear(&value);
    return text;
}

HRESULT Raise(EXCEPINFO* info, SCODE scode, const std::wstring& description)
{
    if (info) {
        *info = EXCEPINFO {};
        info->bstrSource = SysAllocString(L"excel-standin");
        info->bstrDescription = SysAllocString(description.c_str());
        info->scode = scode;
    }
    return DISP_E_EXCEPTION;
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The arguments of one call in declared order (rgvarg holds them reversed).
class Args {
public:
    Args(DISPPARAMS* params, UINT* argErr, UINT count)
        : params_(params)
        , argErr_(argErr)
        , count_(count)
    {
    }
    UINT Count() const { return count_; }
    VARIANT* At(UINT i) const { return &params_->rgvarg[params_->cArgs - 1 - i]; }
    HRESULT Get(UINT i, VARTYPE vt, VARIANT& out) const
    {
        VariantInit(&out);
        HRESULT hr = VariantChangeType(&out, At(i), 0, vt);
        if (FAILED(hr) && argErr_)
            *argErr_ = params_->cArgs - 1 - i;
        return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
    }

private:
    DISPPARAMS* params_;
    UINT* argErr_;
    UINT count_;
};

bool IsMissing(VARIANT* v)
{
    return V_VT(v) == VT_ERROR && V_ERROR(v) == DISP_E_PARAMNOTFOUND;
}

}  // namespace

// IUnknown and IDispatch plumbing shared by all objects: name lookup, call
// journaling, injected faults and checking call kinds and argument counts.
class DispatchObject : public IDispatch {
public:
    DispatchObject(ObjectModel& model, const char* typeName, std::vector<Member> members,
        DISPID defaultMember = DISPID_UNKNOWN)
        : model_(model)
        , typeName_(typeName)
        , members_(std::move(members))
        , default_(defaultMember)
    {
    }
    virtual ~DispatchObject() = default;

    ULONG References() const { return refs_; }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The model owns the object; reaching zero only means clients let go.
        if (refs_ == 0)
            return 0;
        if (--refs_ == 0)
            model_.host.LastReferenceReleased();
        return refs_;
    }

    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids || count == 0)
            return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        for (size_t m = 0; m < members_.size(); ++m) {
            if (SameText(members_[m].name, names[0])) {
                ids[0] = static_cast<DISPID>(m + 1);
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;  // no named parameters
            }
        }
        model_.host.Log(
            "unknown " + std::string(typeName_) + "." + ToUtf8(names[0] ? names[0] : L""));
        return DISP_E_UNKNOWNNAME;
    }

    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* info, UINT* argErr) override
    {
        if (!IsEqualIID(riid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (id == DISPID_VALUE)
            id = default_;
        if (id < 1 || static_cast<size_t>(id) > members_.size())
            return DISP_E_MEMBERNOTFOUND;
        DISPPARAMS none {};
        if (!params)
            params = &none;
        const Member& member = members_[static_cast<size_t>(id - 1)];
        std::string target = std::string(typeName_) + "." + ToUtf8(member.name);
        if (model_.host.IgnoresCalls()) {
            model_.host.Log("ignore " + target);
            return kCallIgnored;
        }
        EXCEPINFO raised {};
        if (model_.host.RaisesException(target, raised)) {
            model_.host.Log("raise " + target + (info ? "" : " without EXCEPINFO"));
            if (info) {
                *info = raised;
            } else {
                SysFreeString(raised.bstrSource);
                SysFreeString(raised.bstrDescription);
            }
            return DISP_E_EXCEPTION;
        }

        std::string line = target + " " + KindWords(flags);
        for (UINT i = params->cArgs; i-- > 0;)
            line += " " + FormatArg(&params->rgvarg[i]);
        model_.host.Log(line);
        HRESULT hr = CarryOut(id, target, flags, params, result, info, argErr);
        model_.host.CallEnded(target);
        return hr;
    }

protected:
    virtual HRESULT Call(
        size_t member, bool put, const Args& args, VARIANT* result, EXCEPINFO* info)
        = 0;

    static HRESULT Return(DispatchObject* object, VARIANT* result)
    {
        if (result) {
            V_VT(result) = VT_DISPATCH;
            V_DISPATCH(result) = object;
            object->AddRef();
        }
        return S_OK;
    }

    ObjectModel& model_;

private:
    // Everything after the journal line: injected faults, checks, the member.
    HRESULT CarryOut(DISPID id, const std::string& target, WORD flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* info, UINT* argErr)
    {
        const Member& member = members_[static_cast<size_t>(id - 1)];
        HRESULT fault = model_.host.InjectedFault(target);
        // The code a client reads from EXCEPINFO is the one it reports.
        if (fault == DISP_E_EXCEPTION)
            return Raise(info, DISP_E_EXCEPTION, L"Injected failure in " + std::wstring(member.name));
        if (FAILED(fault))
            return fault;

        bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        if (put) {
            if (!(flags & member.kinds & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
                return DISP_E_MEMBERNOTFOUND;
            if (params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTFOUND;
            return Call(static_cast<size_t>(id - 1), true, Args(params, argErr, 1), result, info);
        }
        if (!(flags & member.kinds & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
            return DISP_E_MEMBERNOTFOUND;
        if (params->cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
        UINT count = params->cArgs;  // trailing omitted optionals do not count
        while (count > 0 && IsMissing(&params->rgvarg[params->cArgs - count]))
            --count;
        if (count < member.minArgs || count > member.maxArgs)
            return DISP_E_BADPARAMCOUNT;
        if (result)
            VariantInit(result);
        return Call(static_cast<size_t>(id - 1), false, Args(params, argErr, count), result, info);
    }

    ULONG refs_ = 0;
    const char* typeName_;
    std::vector<Member> members_;
    DISPID default_;
};

class WorkbookObject final : public DispatchObject {
public:
    explicit WorkbookObject(ObjectModel& model)
        : DispatchObject(model, "Workbook", { { L"Close", kMethod, 0, 3 } })
    {
    }

protected:
    HRESULT Call(size_t, bool, const Args&, VARIANT*, EXCEPINFO*) override { return S_OK; }
};

class WorkbooksObject final : public DispatchObject {
public:
    // Add answers a property get as well, the way late-bound callers often ask.
    explicit WorkbooksObject(ObjectModel& model)
        : DispatchObject(model, "Workbooks", { { L"Add", kGet | kMethod, 0, 1 } })
    {
    }

protected:
    HRESULT Call(size_t, bool, const Args&, VARIANT* result, EXCEPINFO*) override
    {
        return Return(model_.Make<WorkbookObject>(), result);
    }
};

class AddInObject final : public DispatchObject {
public:
    AddInObject(ObjectModel& model, AddInRecord record)
        : DispatchObject(model, "AddIn",
            { { L"Name", kGet, 0, 0 }, { L"FullName", kGet, 0, 0 },
                { L"Installed", kGet | kPut, 0, 0 } },
            1)
        , record_(std::move(record))
    {
    }

    const AddInRecord& Record() const { return record_; }
    std::wstring Name() const
    {
        return record_.fullName.substr(record_.fullName.find_last_of(L"\\/") + 1);
    }

protected:
    HRESULT Call(size_t member, bool put, const Args& args, VARIANT* result, EXCEPINFO*) override
    {
        if (member == 2 && put) {
            VARIANT value;
            if (HRESULT hr = args.Get(0, VT_BOOL, value); FAILED(hr))
                return hr;
            bool installed = V_BOOL(&value) != VARIANT_FALSE;
            if (!model_.host.IgnoreInstalledPut() && installed != record_.installed) {
                if (!model_.host.SetAddInLoaded(record_.fullName, installed))
                    return S_OK;
                record_.installed = installed;
                model_.host.AddInsChanged();
            }
            return S_OK;
        }
        if (!result)
            return S_OK;
        if (member == 2) {
            V_VT(result) = VT_BOOL;
            V_BOOL(result) = record_.installed ? VARIANT_TRUE : VARIANT_FALSE;
        } else {
            V_VT(result) = VT_BSTR;
            V_BSTR(result)
                = SysAllocString(member == 0 ? Name().c_str() : record_.fullName.c_str());
        }
        return S_OK;
    }

private:
    AddInRecord record_;
};

class AddInsObject final : public DispatchObject {
public:
    AddInsObject(ObjectModel& model, const std::vector<AddInRecord>& records)
        : DispatchObject(model, "AddIns",
            { { L"Count", kGet, 0, 0 }, { L"Item", kGet, 1, 1 }, { L"Add", kMethod, 1, 2 } }, 2)
    {
        for (const auto& record : records)
            items_.push_back(model.Make<AddInObject>(record));
    }

    const std::vector<AddInObject*>& Items() const { return items_; }

protected:
    HRESULT Call(size_t member, bool, const Args& args, VARIANT* result, EXCEPINFO* info) override
    {
        switch (member) {
        case 0:
            if (result) {
                V_VT(result) = VT_I4;
                V_I4(result) = static_cast<LONG>(items_.size());
            }
            return S_OK;
        case 1:
            return Item(args, result);
        default:
            return Add(args, result, info);
        }
    }

private:
    HRESULT Item(const Args& args, VARIANT* result)
    {
        VARIANT index;
        if (HRESULT hr = args.Get(0, VT_I4, index); FAILED(hr))
            return hr;
        if (V_I4(&index) < 1 || static_cast<size_t>(V_I4(&index)) > items_.size())
            return DISP_E_BADINDEX;
        return Return(items_[static_cast<size_t>(V_I4(&index) - 1)], result);
    }

    HRESULT Add(const Args& args, VARIANT* result, EXCEPINFO* info)
    {
        VARIANT path;
        if (HRESULT hr = args.Get(0, VT_BSTR, path); FAILED(hr))
            return hr;
        std::wstring given = V_BSTR(&path) ? V_BSTR(&path) : L"";
        VariantClear(&path);
        if (args.Count() > 1) {  // CopyFile: checked for type, nothing to copy here
            VARIANT copy;
            if (HRESULT hr = args.Get(1, VT_BOOL, copy); FAILED(hr))
                return hr;
        }

        // Relative names resolve against this process's directory, not the caller's.
        std::wstring full = given;
        if (!given.empty()) {
            DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
            std::wstring buffer(size, L'\0');
            DWORD length = GetFullPathNameW(given.c_str(), size, buffer.data(), nullptr);
            if (length > 0 && length < size)
                full = buffer.substr(0, length);
        }
        for (AddInObject* item : items_)
            if (SameText(item->Record().fullName, given) || SameText(item->Record().fullName, full))
                return Return(item, result);
        const std::wstring fileName = full.substr(full.find_last_of(L"\\/") + 1);
        for (AddInObject* item : items_)
            if (model_.host.AddByName() && SameText(item->Name(), fileName))
                return Return(item, result);
        if (given.empty() || GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
            return Raise(info, kExcelFailure,
                L"Add method of AddIns class failed: cannot find '" + given + L"'");

        items_.push_back(model_.Make<AddInObject>(AddInRecord { full, false }));
        model_.host.AddInsChanged();
        return Return(items_.back(), result);
    }

    std::vector<AddInObject*> items_;
};

class ApplicationObject final : public DispatchObject, public IRunnableObject {
public:
    explicit ApplicationObject(ObjectModel& model)
        : DispatchObject(model, "Application",
            { { L"Workbooks", kGet, 0, 0 }, { L"AddIns", kGet, 0, 0 }, { L"Quit", kMethod, 0, 0 },
                { L"Visible", kGet, 0, 0 }, { L"Hwnd", kGet, 0, 0 } })
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (object && IsEqualIID(riid, IID_IDispatch) && model_.host.RefusesDispatchQuery()) {
            model_.host.Log("refuse Application.QueryInterface IDispatch");
            *object = nullptr;
            return E_NOINTERFACE;
        }
        if (object && IsEqualIID(riid, IID_IRunnableObject) && FAILED(model_.host.RunFailure())) {
            *object = static_cast<IRunnableObject*>(this);
            AddRef();
            return S_OK;
        }
        return DispatchObject::QueryInterface(riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return DispatchObject::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return DispatchObject::Release(); }

    // IRunnableObject, offered only to fail OleRun.
    STDMETHODIMP GetRunningClass(CLSID* classId) override
    {
        if (classId)
            *classId = CLSID_NULL;
        return E_UNEXPECTED;
    }
    STDMETHODIMP Run(IBindCtx*) override
    {
        model_.host.Log("refuse Application.Run");
        return model_.host.RunFailure();
    }
    STDMETHODIMP_(BOOL) IsRunning() override { return FALSE; }
    STDMETHODIMP LockRunning(BOOL, BOOL) override { return S_OK; }
    STDMETHODIMP SetContainedObject(BOOL) override { return S_OK; }

protected:
    HRESULT Call(size_t member, bool, const Args&, VARIANT* result, EXCEPINFO*) override
    {
        switch (member) {
        case 0:
            return Return(model_.workbooks, result);
        case 1:
            return Return(model_.addIns, result);
        case 3:
            if (result) {
                V_VT(result) = VT_BOOL;
                V_BOOL(result) = model_.host.MainWindowVisible() ? VARIANT_TRUE : VARIANT_FALSE;
            }
            return S_OK;
        case 4:
            // As the application gives it: the handle's 32 significant bits.
            if (result) {
                V_VT(result) = VT_I4;
                V_I4(result) = static_cast<LONG>(reinterpret_cast<LONG_PTR>(model_.host.MainWindow()));
            }
            return S_OK;
        default:
            model_.host.Quit();
            return S_OK;
        }
    }
};

// What a workbook window hands out for OBJID_NATIVEOM: its Window object,
// reduced to the way back to the application.
class WindowObject final : public DispatchObject {
public:
    explicit WindowObject(ObjectModel& model)
        : DispatchObject(model, "Window", { { L"Application", kGet, 0, 0 } })
    {
    }

protected:
    HRESULT Call(size_t, bool, const Args&, VARIANT* result, EXCEPINFO*) override
    {
        return Return(static_cast<DispatchObject*>(static_cast<ApplicationObject*>(model_.Application())), result);
    }
};

ObjectModel::ObjectModel(Host& h, const std::vector<AddInRecord>& records)
    : host(h)
{
    application_ = Make<ApplicationObject>();
    workbooks = Make<WorkbooksObject>();
    addIns = Make<AddInsObject>(records);
}

ObjectModel::~ObjectModel() = default;

IDispatch* ObjectModel::Application() const
{
    return application_;
}

IDispatch* ObjectModel::WorkbookWindow()
{
    if (!window_)
        window_ = Make<WindowObject>();
    return window_;
}

std::vector<AddInRecord> ObjectModel::AddIns() const
{
    std::vector<AddInRecord> records;
    for (const AddInObject* item : addIns->Items())
        records.push_back(item->Record());
    return records;
}

int ObjectModel::Held() const
{
    int held = 0;
    for (const auto& object : objects_)
        if (object->References() > 0)
            ++held;
    return held;
}

}  // namespace addin::standin
