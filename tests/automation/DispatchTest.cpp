#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/BusyRetry.h"
#include "automation/Dispatch.h"
#include "support/FakeDispatch.h"

namespace addin {
namespace {

using test::Call;
using test::FakeDispatch;
using test::FakeUnknown;
using test::FakeVariant;
using test::Hold;
using test::NameLookup;
using test::RaisedBy;

constexpr LCID kSystemDefaultLcid = 0x0800;
constexpr DISPID kMemberId = 42;

VariantValue Owned(const FakeVariant& value)
{
    VariantValue owned;
    value.CopyTo(owned.put());
    return owned;
}

FakeVariant Seen(const VARIANT& value)
{
    return FakeVariant::Capture(value);
}

BstrValue Bstr(const std::wstring& text)
{
    return BstrValue(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// By length, not by terminator: Wine's UTF-8 converter can swallow the
// terminator after a cut-off sequence.
std::wstring SystemWide(const char* text)
{
    return WideFromCodePage(text);
}

// The source of a conversion must come out bit for bit as it went in.
void ExpectUnchanged(const VariantValue& value, const VARIANT& before)
{
    EXPECT_EQ(std::memcmp(&value.get(), &before, sizeof before), 0) << "the converted value was changed";
}

void ExpectLookupOf(const FakeDispatch& object, const std::wstring& name)
{
    ASSERT_EQ(object.Lookups().size(), 1u);
    const NameLookup& lookup = object.Lookups()[0];
    EXPECT_EQ(lookup.names, std::vector<std::wstring>{name});
    EXPECT_EQ(lookup.count, 1u);
    EXPECT_EQ(lookup.lcid, kSystemDefaultLcid);
    EXPECT_TRUE(IsEqualIID(lookup.iid, IID_NULL));
}

// ---- The shape of each call ------------------------------------------------

struct ShapeCase {
    const char* label;
    WORD flags;
    // Makes the call on the member "Member"; gives back the result it got.
    VariantValue (*call)(const DispatchPtr& object);
    // As Invoke must see them: the last declared argument first.
    std::vector<FakeVariant> (*rgvarg)();
    bool resultWanted;
    // The call's result already held a value, which must be gone before Invoke.
    bool resultFilled = false;
};

// Calls InvokeByName with a result that holds a number already; a number
// owns nothing, so dropping it unreleased leaks nothing.
VariantValue InvokeIntoFilledResult(const DispatchPtr& object, WORD flags, VARIANT* arguments, UINT count)
{
    VARIANT filled;
    VariantInit(&filled);
    V_VT(&filled) = VT_I4;
    V_I4(&filled) = 7;
    InvokeByName(object, L"Member", flags, arguments, count, &filled);
    VariantValue result;
    *result.put() = filled;
    return result;
}

void PrintTo(const ShapeCase& c, std::ostream* out)
{
    *out << c.label;
}

class CallShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(CallShape, ReachesInvokeExactlyAsTheProtocolWants)
{
    const ShapeCase& c = GetParam();
    FakeDispatch object;
    object.Declare(L"Member", kMemberId).Expect(L"Member", c.flags, FakeVariant::Text(L"answer"));
    {
        const DispatchPtr held = Hold(&object);
        const VariantValue result = c.call(held);
        EXPECT_EQ(Seen(result.get()), c.resultWanted ? FakeVariant::Text(L"answer") : FakeVariant::Empty());
    }
    EXPECT_EQ(object.RefCount(), 1u);

    ExpectLookupOf(object, L"Member");
    ASSERT_EQ(object.Calls().size(), 1u);
    const Call& call = object.Calls()[0];
    EXPECT_EQ(call.dispid, kMemberId);
    EXPECT_TRUE(IsEqualIID(call.iid, IID_NULL));
    EXPECT_EQ(call.lcid, kSystemDefaultLcid);
    EXPECT_EQ(call.flags, c.flags);
    const std::vector<FakeVariant> expected = c.rgvarg();
    EXPECT_EQ(call.argCount, expected.size());
    EXPECT_EQ(call.args, expected);
    // No arguments: no array at all.
    EXPECT_EQ(call.argsNull, expected.empty());
    const bool put = c.flags == DISPATCH_PROPERTYPUT || c.flags == DISPATCH_PROPERTYPUTREF;
    if (put) {
        EXPECT_EQ(call.namedArgCount, 1u);
        EXPECT_EQ(call.namedArgs, std::vector<DISPID>{DISPID_PROPERTYPUT});
    } else {
        EXPECT_EQ(call.namedArgCount, 0u);
        EXPECT_TRUE(call.namedArgsNull);
    }
    EXPECT_EQ(call.resultNull, !c.resultWanted);
    if (c.resultFilled) {
        EXPECT_EQ(call.resultTypeOnEntry, VT_EMPTY);
    }
    EXPECT_FALSE(call.excepInfoNull);
    EXPECT_TRUE(call.argErrNull);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallShape,
    testing::Values(
        ShapeCase{"GetProperty", DISPATCH_PROPERTYGET,
                  [](const DispatchPtr& o) { return GetProperty(o, L"Member"); },
                  [] { return std::vector<FakeVariant>{}; }, true},
        ShapeCase{"GetProperty with an index", DISPATCH_PROPERTYGET,
                  [](const DispatchPtr& o) {
                      VariantValue index = IndexArgument(3);
                      return GetProperty(o, L"Member", index);
                  },
                  [] { return std::vector<FakeVariant>{FakeVariant::I4(3)}; }, true},
        ShapeCase{"PutProperty", DISPATCH_PROPERTYPUT,
                  [](const DispatchPtr& o) {
                      VariantValue flag = FlagArgument(true);
                      PutProperty(o, L"Member", flag);
                      return VariantValue();
                  },
                  [] { return std::vector<FakeVariant>{FakeVariant::Bool(true)}; }, false},
        ShapeCase{"CallMethod", DISPATCH_METHOD, [](const DispatchPtr& o) { return CallMethod(o, L"Member"); },
                  [] { return std::vector<FakeVariant>{}; }, true},
        ShapeCase{"CallMethod with two arguments", DISPATCH_METHOD,
                  [](const DispatchPtr& o) {
                      VariantValue first = TextArgument(Bstr(L"C:\\first.xll"));
                      VariantValue second = FlagArgument(false);
                      return CallMethod(o, L"Member", first, second);
                  },
                  [] {
                      return std::vector<FakeVariant>{FakeVariant::Bool(false), FakeVariant::Text(L"C:\\first.xll")};
                  },
                  true},
        ShapeCase{"InvokeByName PROPERTYPUTREF", DISPATCH_PROPERTYPUTREF,
                  [](const DispatchPtr& o) {
                      VariantValue value = IndexArgument(7);
                      VARIANT arguments[1] = {value.get()};
                      InvokeByName(o, L"Member", DISPATCH_PROPERTYPUTREF, arguments, 1, nullptr);
                      return VariantValue();
                  },
                  [] { return std::vector<FakeVariant>{FakeVariant::I4(7)}; }, false},
        ShapeCase{"InvokeByName METHOD|PROPERTYGET with three arguments", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                  [](const DispatchPtr& o) {
                      VariantValue a = IndexArgument(1);
                      VariantValue b = IndexArgument(2);
                      VariantValue c = IndexArgument(3);
                      VARIANT arguments[3] = {a.get(), b.get(), c.get()};
                      VariantValue result;
                      InvokeByName(o, L"Member", DISPATCH_METHOD | DISPATCH_PROPERTYGET, arguments, 3, result.put());
                      return result;
                  },
                  [] {
                      return std::vector<FakeVariant>{FakeVariant::I4(3), FakeVariant::I4(2), FakeVariant::I4(1)};
                  },
                  true},
        ShapeCase{"InvokeByName PROPERTYGET into a filled result", DISPATCH_PROPERTYGET,
                  [](const DispatchPtr& o) { return InvokeIntoFilledResult(o, DISPATCH_PROPERTYGET, nullptr, 0); },
                  [] { return std::vector<FakeVariant>{}; }, true, true},
        ShapeCase{"InvokeByName METHOD with an argument into a filled result", DISPATCH_METHOD,
                  [](const DispatchPtr& o) {
                      VariantValue flag = FlagArgument(true);
                      VARIANT arguments[1] = {flag.get()};
                      return InvokeIntoFilledResult(o, DISPATCH_METHOD, arguments, 1);
                  },
                  [] { return std::vector<FakeVariant>{FakeVariant::Bool(true)}; }, true, true}));

TEST(CallArguments, StayWithTheCaller)
{
    FakeDispatch object;
    object.Expect(L"Add", DISPATCH_METHOD);
    VariantValue first = TextArgument(Bstr(L"C:\\x.xll"));
    VariantValue second = FlagArgument(true);
    const VARIANT firstBefore = first.get();
    const VARIANT secondBefore = second.get();
    CallMethod(Hold(&object), L"Add", first, second);
    ExpectUnchanged(first, firstBefore);
    ExpectUnchanged(second, secondBefore);
    EXPECT_EQ(Seen(first.get()), FakeVariant::Text(L"C:\\x.xll"));
    EXPECT_EQ(object.RefCount(), 1u);
}

// ---- Failures ----------------------------------------------------------------

struct FailureCase {
    const char* label;
    WORD flags;
    // S_OK: the name is known; DISP_E_UNKNOWNNAME: never declared; else the lookup fails so.
    HRESULT lookup;
    HRESULT invoke;  // what Invoke answers, when reached
    HRESULT raised;  // S_OK: nothing raised
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.label;
}

class CallFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CallFailure, RaisesTheHresultUnlessAnUnknownPropertyIsRead)
{
    const FailureCase& c = GetParam();
    const bool put = c.flags == DISPATCH_PROPERTYPUT || c.flags == DISPATCH_PROPERTYPUTREF;
    FakeDispatch object;
    object.Declare(L"Other", 1);
    if (c.lookup == S_OK) {
        object.Expect(L"Member", c.flags, FakeVariant::Text(L"answer"), c.invoke);
    } else if (c.lookup != DISP_E_UNKNOWNNAME) {
        object.FailLookup(L"Member", c.lookup);
    }
    VariantValue argument = IndexArgument(5);
    VARIANT arguments[1] = {argument.get()};
    // A result that already holds something, to see what the call leaves in it.
    VARIANT result;
    VariantInit(&result);
    V_VT(&result) = VT_I4;
    V_I4(&result) = 7;
    {
        const DispatchPtr held = Hold(&object);
        EXPECT_EQ(RaisedBy([&] { InvokeByName(held, L"Member", c.flags, arguments, 1, put ? nullptr : &result); }),
                  c.raised);
    }
    EXPECT_EQ(object.Lookups().size(), 1u);
    EXPECT_EQ(object.Calls().size(), c.lookup == S_OK ? 1u : 0u);
    if (!put && c.raised == S_OK) {
        EXPECT_EQ(Seen(result), c.lookup == S_OK ? FakeVariant::Text(L"answer") : FakeVariant::Empty());
    }
    VariantClear(&result);
    EXPECT_EQ(object.RefCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Hresults, CallFailure,
    testing::Values(
        FailureCase{"unknown property read is empty", DISPATCH_PROPERTYGET, DISP_E_UNKNOWNNAME, S_OK, S_OK},
        FailureCase{"unknown property put", DISPATCH_PROPERTYPUT, DISP_E_UNKNOWNNAME, S_OK, DISP_E_UNKNOWNNAME},
        FailureCase{"unknown property putref", DISPATCH_PROPERTYPUTREF, DISP_E_UNKNOWNNAME, S_OK, DISP_E_UNKNOWNNAME},
        FailureCase{"unknown method", DISPATCH_METHOD, DISP_E_UNKNOWNNAME, S_OK, DISP_E_UNKNOWNNAME},
        FailureCase{"unknown method or property", DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISP_E_UNKNOWNNAME, S_OK,
                    DISP_E_UNKNOWNNAME},
        FailureCase{"lookup out of memory", DISPATCH_PROPERTYGET, E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY},
        FailureCase{"lookup with an unknown locale", DISPATCH_PROPERTYGET, DISP_E_UNKNOWNLCID, S_OK,
                    DISP_E_UNKNOWNLCID},
        FailureCase{"member not found on a get", DISPATCH_PROPERTYGET, S_OK, DISP_E_MEMBERNOTFOUND,
                    DISP_E_MEMBERNOTFOUND},
        FailureCase{"exception in a method", DISPATCH_METHOD, S_OK, DISP_E_EXCEPTION, DISP_E_EXCEPTION},
        FailureCase{"type mismatch on a put", DISPATCH_PROPERTYPUT, S_OK, DISP_E_TYPEMISMATCH, DISP_E_TYPEMISMATCH},
        FailureCase{"S_FALSE from a get is success", DISPATCH_PROPERTYGET, S_OK, S_FALSE, S_OK},
        FailureCase{"S_FALSE from a method is success", DISPATCH_METHOD, S_OK, S_FALSE, S_OK}));

// A server may fill the result and still fail; the layer owns that result
// and must not keep the reference in it.
struct RaisingCall {
    const char* label;
    WORD flags;
    void (*call)(const DispatchPtr& object);
};

void PrintTo(const RaisingCall& c, std::ostream* out)
{
    *out << c.label;
}

class RaisingCallReferences : public testing::TestWithParam<RaisingCall> {};

TEST_P(RaisingCallReferences, AreAllReleased)
{
    FakeDispatch object;
    FakeDispatch handedOut;
    object.Expect(L"Member", GetParam().flags, FakeVariant::Object(&handedOut), DISP_E_EXCEPTION);
    {
        const DispatchPtr held = Hold(&object);
        EXPECT_EQ(RaisedBy([&] { GetParam().call(held); }), DISP_E_EXCEPTION);
        EXPECT_EQ(object.RefCount(), 2u);
    }
    EXPECT_EQ(handedOut.AddRefCalls(), 1u) << "the fake hands out one reference";
    EXPECT_EQ(handedOut.RefCount(), 1u);
    EXPECT_EQ(object.RefCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RaisingCallReferences,
    testing::Values(RaisingCall{"GetProperty", DISPATCH_PROPERTYGET,
                                [](const DispatchPtr& o) { GetProperty(o, L"Member"); }},
                    RaisingCall{"GetProperty with an index", DISPATCH_PROPERTYGET,
                                [](const DispatchPtr& o) {
                                    VariantValue index = IndexArgument(1);
                                    GetProperty(o, L"Member", index);
                                }},
                    RaisingCall{"CallMethod", DISPATCH_METHOD, [](const DispatchPtr& o) { CallMethod(o, L"Member"); }},
                    RaisingCall{"CallMethod with two arguments", DISPATCH_METHOD, [](const DispatchPtr& o) {
                                    VariantValue first = IndexArgument(1);
                                    VariantValue second = FlagArgument(true);
                                    CallMethod(o, L"Member", first, second);
                                }}));

// ---- Narrow names ------------------------------------------------------------

class NarrowName : public testing::TestWithParam<const char*> {};

TEST_P(NarrowName, ReachesTheObjectInTheAnsiCodePage)
{
    SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
    const std::wstring wide = SystemWide(GetParam());
    FakeDispatch object;
    object.Expect(wide, DISPATCH_PROPERTYGET, FakeVariant::I4(9));
    VariantValue result;
    InvokeByName(Hold(&object), GetParam(), DISPATCH_PROPERTYGET, nullptr, 0, result.put());
    ExpectLookupOf(object, wide);
    EXPECT_EQ(Seen(result.get()), FakeVariant::I4(9));
    EXPECT_EQ(object.RefCount(), 1u);
}

// 0x80 is where the common ANSI code pages differ from plain widening.
INSTANTIATE_TEST_SUITE_P(Names, NarrowName, testing::Values("AddIns", "Nam\x80", "\xE9t\xE9"));

TEST(NarrowNameNull, RaisesTheConversionFailureBeforeAnyLookup)
{
    SetLastError(ERROR_SUCCESS);
    MultiByteToWideChar(CP_ACP, 0, nullptr, -1, nullptr, 0);
    const HRESULT expected = HRESULT_FROM_WIN32(GetLastError());
    ASSERT_TRUE(FAILED(expected));
    FakeDispatch object;
    VariantValue result;
    EXPECT_EQ(RaisedBy([&] {
                  InvokeByName(Hold(&object), static_cast<const char*>(nullptr), DISPATCH_PROPERTYGET, nullptr, 0,
                               result.put());
              }),
              expected);
    EXPECT_TRUE(object.Lookups().empty());
    EXPECT_EQ(object.RefCount(), 1u);
}

// ---- No object -----------------------------------------------------------------

struct NullObjectCase {
    const char* label;
    // Calls with a null object, passing result where the entry point takes one.
    void (*call)(VARIANT* result);
};

void PrintTo(const NullObjectCase& c, std::ostream* out)
{
    *out << c.label;
}

class NullObject : public testing::TestWithParam<NullObjectCase> {};

TEST_P(NullObject, IsRefusedWithEPointerBeforeAnythingIsTouched)
{
    VARIANT result;
    VariantInit(&result);
    V_VT(&result) = VT_I4;
    V_I4(&result) = 7;
    EXPECT_EQ(RaisedBy([&] { GetParam().call(&result); }), E_POINTER);
    EXPECT_EQ(Seen(result), FakeVariant::I4(7));
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, NullObject,
    testing::Values(
        NullObjectCase{"InvokeByName wide",
                       [](VARIANT* r) { InvokeByName(DispatchPtr(), L"Name", DISPATCH_PROPERTYGET, nullptr, 0, r); }},
        NullObjectCase{"InvokeByName narrow",
                       [](VARIANT* r) { InvokeByName(DispatchPtr(), "Name", DISPATCH_PROPERTYGET, nullptr, 0, r); }},
        NullObjectCase{"GetProperty", [](VARIANT*) { GetProperty(DispatchPtr(), L"Name"); }},
        NullObjectCase{"GetProperty with an index",
                       [](VARIANT*) {
                           VariantValue index = IndexArgument(1);
                           GetProperty(DispatchPtr(), L"Item", index);
                       }},
        NullObjectCase{"PutProperty",
                       [](VARIANT*) {
                           VariantValue flag = FlagArgument(true);
                           PutProperty(DispatchPtr(), L"Installed", flag);
                       }},
        NullObjectCase{"CallMethod", [](VARIANT*) { CallMethod(DispatchPtr(), L"Quit"); }},
        NullObjectCase{"CallMethod with two arguments", [](VARIANT*) {
                           VariantValue first = IndexArgument(1);
                           VariantValue second = FlagArgument(true);
                           CallMethod(DispatchPtr(), L"Add", first, second);
                       }}));

// ---- Conversions ---------------------------------------------------------------

// What VariantChangeType makes of a value on this system.
HRESULT SystemConversion(const FakeVariant& source, VARTYPE type, FakeVariant& converted)
{
    VARIANT target;
    VariantInit(&target);
    const HRESULT hr = VariantChangeType(&target, const_cast<VARIANT*>(&source.get()), 0, type);
    if (SUCCEEDED(hr)) {
        converted = FakeVariant::Capture(target);
    }
    VariantClear(&target);
    return hr;
}

// A row whose outcome the system decides has no fixed expectation.
struct BoolCase {
    const char* label;
    FakeVariant (*source)();
    int expected;  // 1 true, 0 false, -1 as VariantChangeType to VT_BOOL says
};

void PrintTo(const BoolCase& c, std::ostream* out)
{
    *out << c.label;
}

class ToBoolConversion : public testing::TestWithParam<BoolCase> {};

TEST_P(ToBoolConversion, GivesTheTruthOfTheValue)
{
    const FakeVariant source = GetParam().source();
    HRESULT expectedError = S_OK;
    bool expected = GetParam().expected == 1;
    if (GetParam().expected < 0) {
        FakeVariant converted;
        expectedError = SystemConversion(source, VT_BOOL, converted);
        expected = SUCCEEDED(expectedError) && V_BOOL(&converted.get()) != VARIANT_FALSE;
    }
    const VariantValue value = Owned(source);
    const VARIANT before = value.get();
    bool result = !expected;
    EXPECT_EQ(RaisedBy([&] { result = ToBool(value); }), expectedError);
    if (SUCCEEDED(expectedError)) {
        EXPECT_EQ(result, expected);
    }
    ExpectUnchanged(value, before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ToBoolConversion,
    testing::Values(BoolCase{"VT_BOOL VARIANT_TRUE", [] { return FakeVariant::Bool(true); }, 1},
                    BoolCase{"VT_BOOL 1", [] { return FakeVariant::BoolBits(1); }, 1},
                    BoolCase{"VT_BOOL VARIANT_FALSE", [] { return FakeVariant::Bool(false); }, 0},
                    BoolCase{"VT_I4 2", [] { return FakeVariant::I4(2); }, 1},
                    BoolCase{"VT_I4 -1", [] { return FakeVariant::I4(-1); }, 1},
                    BoolCase{"VT_I4 0", [] { return FakeVariant::I4(0); }, 0},
                    BoolCase{"VT_EMPTY", [] { return FakeVariant::Empty(); }, 0},
                    BoolCase{"VT_BSTR true", [] { return FakeVariant::Text(L"true"); }, -1},
                    BoolCase{"VT_BSTR false", [] { return FakeVariant::Text(L"false"); }, -1},
                    BoolCase{"VT_BSTR maybe", [] { return FakeVariant::Text(L"maybe"); }, -1}));

struct IntCase {
    const char* label;
    FakeVariant (*source)();
    bool fromSystem;    // as VariantChangeType to VT_I4 says
    std::int32_t expected;
};

void PrintTo(const IntCase& c, std::ostream* out)
{
    *out << c.label;
}

class ToIntConversion : public testing::TestWithParam<IntCase> {};

TEST_P(ToIntConversion, GivesTheNumberOrRaisesTheConversionFailure)
{
    const FakeVariant source = GetParam().source();
    HRESULT expectedError = S_OK;
    std::int32_t expected = GetParam().expected;
    if (GetParam().fromSystem) {
        FakeVariant converted;
        expectedError = SystemConversion(source, VT_I4, converted);
        expected = SUCCEEDED(expectedError) ? V_I4(&converted.get()) : 0;
    }
    const VariantValue value = Owned(source);
    const VARIANT before = value.get();
    std::int32_t result = expected + 1;
    EXPECT_EQ(RaisedBy([&] { result = ToInt(value); }), expectedError);
    if (SUCCEEDED(expectedError)) {
        EXPECT_EQ(result, expected);
    }
    ExpectUnchanged(value, before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ToIntConversion,
    testing::Values(IntCase{"VT_INT", [] { return FakeVariant::Int(7); }, false, 7},
                    IntCase{"VT_INT lowest", [] { return FakeVariant::Int(INT_MIN); }, false, INT_MIN},
                    IntCase{"VT_I4", [] { return FakeVariant::I4(123456); }, false, 123456},
                    IntCase{"VT_I4 highest", [] { return FakeVariant::I4(INT32_MAX); }, false, INT32_MAX},
                    IntCase{"VT_I4 negative", [] { return FakeVariant::I4(-5); }, false, -5},
                    IntCase{"VT_EMPTY", [] { return FakeVariant::Empty(); }, false, 0},
                    IntCase{"VT_BSTR 12", [] { return FakeVariant::Text(L"12"); }, true, 0},
                    IntCase{"VT_BSTR twelve", [] { return FakeVariant::Text(L"twelve"); }, true, 0},
                    IntCase{"VT_R8 too large", [] { return FakeVariant::R8(1e12); }, true, 0},
                    IntCase{"VT_BOOL true", [] { return FakeVariant::Bool(true); }, true, 0}));

struct BstrCase {
    const char* label;
    FakeVariant (*source)();
    bool fromSystem;        // as VariantChangeType to VT_BSTR says, up to the first NUL
    const wchar_t* expected;  // else this text; nullptr: no string
};

void PrintTo(const BstrCase& c, std::ostream* out)
{
    *out << c.label;
}

class ToBstrConversion : public testing::TestWithParam<BstrCase> {};

TEST_P(ToBstrConversion, GivesANewStringUpToTheFirstNul)
{
    const FakeVariant source = GetParam().source();
    HRESULT expectedError = S_OK;
    bool expectString = GetParam().expected != nullptr;
    std::wstring expected = expectString ? GetParam().expected : L"";
    if (GetParam().fromSystem) {
        FakeVariant converted;
        expectedError = SystemConversion(source, VT_BSTR, converted);
        expectString = SUCCEEDED(expectedError) && !converted.IsNullText();
        expected = converted.TextValue().c_str();
    }
    const VariantValue value = Owned(source);
    const VARIANT before = value.get();
    BstrValue result;
    EXPECT_EQ(RaisedBy([&] { result = ToBstr(value); }), expectedError);
    EXPECT_EQ(result.HasString(), expectString);
    EXPECT_EQ(std::wstring(result.get(), result.Length()), expected);
    if (source.Type() == VT_BSTR && result.HasString()) {
        EXPECT_NE(result.get(), V_BSTR(&value.get())) << "a copy must be a new BSTR";
    }
    ExpectUnchanged(value, before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ToBstrConversion,
    testing::Values(
        BstrCase{"VT_BSTR", [] { return FakeVariant::Text(L"C:\\Add-ins\\Tool.xll"); }, false, L"C:\\Add-ins\\Tool.xll"},
        BstrCase{"VT_BSTR with an embedded NUL", [] { return FakeVariant::Text(std::wstring(L"ab\0cd", 5)); }, false,
                 L"ab"},
        BstrCase{"VT_BSTR empty", [] { return FakeVariant::Text(L""); }, false, L""},
        BstrCase{"VT_BSTR null", [] { return FakeVariant::NullText(); }, false, nullptr},
        BstrCase{"VT_I4", [] { return FakeVariant::I4(42); }, true, nullptr},
        BstrCase{"VT_EMPTY", [] { return FakeVariant::Empty(); }, true, nullptr},
        BstrCase{"VT_BOOL", [] { return FakeVariant::Bool(true); }, true, nullptr},
        BstrCase{"VT_R8", [] { return FakeVariant::R8(1.5); }, true, nullptr}));

TEST(ToBstrOfEmpty, HasLengthZero)
{
    const BstrValue text = ToBstr(VariantValue());
    EXPECT_TRUE(text.HasString());
    EXPECT_EQ(text.Length(), 0u);
}

// Objects a ToDispatch row can refer to.
struct ObjectSet {
    FakeDispatch object;
    FakeUnknown plain;     // no IDispatch
    FakeDispatch refusing;  // QueryInterface for IDispatch fails with E_FAIL

    ObjectSet() { refusing.FailDispatchQuery(E_FAIL); }
    ULONG Total() const { return object.RefCount() + plain.RefCount() + refusing.RefCount(); }
};

enum class Gives { TheObject, Null, AsTheSystem, Raises };

struct ObjectCase {
    const char* label;
    FakeVariant (*source)(ObjectSet& objects);
    Gives gives;
    HRESULT raised;  // for Raises
};

void PrintTo(const ObjectCase& c, std::ostream* out)
{
    *out << c.label;
}

class ToDispatchConversion : public testing::TestWithParam<ObjectCase> {};

TEST_P(ToDispatchConversion, GivesAQueriedReferenceOrNull)
{
    const ObjectCase& c = GetParam();
    ObjectSet objects;
    const FakeVariant source = c.source(objects);
    HRESULT expectedError = c.gives == Gives::Raises ? c.raised : S_OK;
    if (c.gives == Gives::AsTheSystem) {
        expectedError = test::SystemNoObjectConversion(source.get());
    }
    const VariantValue value = Owned(source);
    const VARIANT before = value.get();
    const ULONG total = objects.Total();
    const ULONG objectCount = objects.object.RefCount();
    {
        DispatchPtr result;
        EXPECT_EQ(RaisedBy([&] { result = ToDispatch(value); }), expectedError);
        if (c.gives == Gives::TheObject) {
            EXPECT_EQ(result.get(), static_cast<IDispatch*>(&objects.object));
            EXPECT_EQ(objects.object.RefCount(), objectCount + 1);
            ASSERT_FALSE(objects.object.Queries().empty());
            EXPECT_TRUE(IsEqualIID(objects.object.Queries().back(), IID_IDispatch));
            EXPECT_EQ(objects.Total(), total + 1);
        } else {
            EXPECT_FALSE(result);
            EXPECT_EQ(objects.Total(), total);
        }
    }
    EXPECT_EQ(objects.Total(), total);
    ExpectUnchanged(value, before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ToDispatchConversion,
    testing::Values(
        ObjectCase{"VT_DISPATCH", [](ObjectSet& o) { return FakeVariant::Object(&o.object); }, Gives::TheObject, S_OK},
        ObjectCase{"VT_UNKNOWN of an object with IDispatch",
                   [](ObjectSet& o) { return FakeVariant::Unknown(static_cast<IUnknown*>(&o.object)); },
                   Gives::TheObject, S_OK},
        ObjectCase{"VT_UNKNOWN of an object without IDispatch",
                   [](ObjectSet& o) { return FakeVariant::Unknown(&o.plain); }, Gives::Null, S_OK},
        ObjectCase{"VT_DISPATCH null", [](ObjectSet&) { return FakeVariant::Object(nullptr); }, Gives::Null, S_OK},
        ObjectCase{"VT_UNKNOWN null", [](ObjectSet&) { return FakeVariant::Unknown(nullptr); }, Gives::Null, S_OK},
        ObjectCase{"VT_EMPTY", [](ObjectSet&) { return FakeVariant::Empty(); }, Gives::AsTheSystem, S_OK},
        ObjectCase{"VT_I4", [](ObjectSet&) { return FakeVariant::I4(5); }, Gives::AsTheSystem, S_OK},
        ObjectCase{"VT_BSTR", [](ObjectSet&) { return FakeVariant::Text(L"C:\\x.xll"); }, Gives::AsTheSystem, S_OK},
        ObjectCase{"VT_DISPATCH whose query fails",
                   [](ObjectSet& o) { return FakeVariant::Object(&o.refusing); }, Gives::Raises, E_FAIL},
        ObjectCase{"VT_UNKNOWN whose query fails",
                   [](ObjectSet& o) { return FakeVariant::Unknown(static_cast<IUnknown*>(&o.refusing)); },
                   Gives::Raises, E_FAIL}));

// ---- Text from narrow strings ----------------------------------------------------

struct AnsiCase {
    const char* text;
    const wchar_t* literal;  // when the code page cannot matter
};

void PrintTo(const AnsiCase& c, std::ostream* out)
{
    *out << (c.text == nullptr ? "null" : "\"" + std::string(c.text) + "\"");
}

class AnsiText : public testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiText, ConvertsAsTheAnsiCodePageDoes)
{
    SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
    const BstrValue result = AnsiToBstr(GetParam().text);
    if (GetParam().text == nullptr) {
        EXPECT_FALSE(result.HasString());
        return;
    }
    ASSERT_TRUE(result.HasString());
    const std::wstring text(result.get(), result.Length());
    EXPECT_EQ(text, SystemWide(GetParam().text));
    if (GetParam().literal != nullptr) {
        EXPECT_EQ(text, GetParam().literal);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, AnsiText,
                         testing::Values(AnsiCase{nullptr, nullptr}, AnsiCase{"", L""},
                                         AnsiCase{"C:\\Add-ins\\Tool.xll", L"C:\\Add-ins\\Tool.xll"},
                                         AnsiCase{"caf\xE9 \x80", nullptr}, AnsiCase{"caf\xE9", nullptr}));

// ---- Argument kinds ------------------------------------------------------------

struct TextCase {
    const char* label;
    BSTR (*make)();
};

void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.label;
}

class TextArgumentCopy : public testing::TestWithParam<TextCase> {};

TEST_P(TextArgumentCopy, KeepsEveryByte)
{
    const BstrValue text(GetParam().make());
    const BSTR original = text.get();
    const FakeVariant expected = FakeVariant::Capture([&] {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = original;
        return v;
    }());
    const VariantValue argument = TextArgument(text);
    EXPECT_EQ(argument.Type(), VT_BSTR);
    EXPECT_EQ(Seen(argument.get()), expected);
    if (original != nullptr) {
        EXPECT_NE(V_BSTR(&argument.get()), original) << "the argument must own a copy";
    }
    EXPECT_EQ(text.get(), original);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextArgumentCopy,
    testing::Values(TextCase{"plain", [] { return SysAllocString(L"C:\\x.xll"); }},
                    TextCase{"odd byte length", [] { return SysAllocStringByteLen("abcde", 5); }},
                    TextCase{"embedded NUL", [] { return SysAllocStringLen(L"ab\0cd", 5); }},
                    TextCase{"empty", [] { return SysAllocString(L""); }},
                    TextCase{"null", []() -> BSTR { return nullptr; }}));

TEST(FlagArguments, AreVariantTrueOrFalse)
{
    for (const bool flag : {true, false}) {
        const VariantValue argument = FlagArgument(flag);
        EXPECT_EQ(Seen(argument.get()), FakeVariant::BoolBits(flag ? VARIANT_BOOL(-1) : VARIANT_BOOL(0))) << flag;
    }
}

TEST(IndexArguments, AreVtI4)
{
    for (const std::int32_t index : {0, 1, -1, INT32_MAX, INT32_MIN}) {
        const VariantValue argument = IndexArgument(index);
        EXPECT_EQ(argument.Type(), VT_I4);
        EXPECT_EQ(V_I4(&argument.get()), index);
    }
}

// ---- Owners --------------------------------------------------------------------

class DispatchPtrOwnership : public testing::Test {
protected:
    FakeDispatch a;
    FakeDispatch b;
};

TEST_F(DispatchPtrOwnership, AdoptingTakesNoReference)
{
    {
        const DispatchPtr held = Hold(&a);
        EXPECT_EQ(a.AddRefCalls(), 1u);
        EXPECT_EQ(a.RefCount(), 2u);
        EXPECT_TRUE(held);
    }
    EXPECT_EQ(a.ReleaseCalls(), 1u);
    EXPECT_FALSE(DispatchPtr());
}

TEST_F(DispatchPtrOwnership, CopyAddsOneReference)
{
    const DispatchPtr held = Hold(&a);
    {
        const DispatchPtr copy(held);
        EXPECT_EQ(copy.get(), held.get());
        EXPECT_EQ(a.RefCount(), 3u);
    }
    EXPECT_EQ(a.RefCount(), 2u);
    const DispatchPtr none;
    const DispatchPtr copyOfNone(none);
    EXPECT_FALSE(copyOfNone);
}

TEST_F(DispatchPtrOwnership, CopyAssignmentReleasesTheOldObjectOnce)
{
    DispatchPtr first = Hold(&a);
    const DispatchPtr second = Hold(&b);
    first = second;
    EXPECT_EQ(first.get(), static_cast<IDispatch*>(&b));
    EXPECT_EQ(a.RefCount(), 1u);
    EXPECT_EQ(a.ReleaseCalls(), 1u);
    EXPECT_EQ(b.RefCount(), 3u);
    first = DispatchPtr();
    EXPECT_EQ(b.RefCount(), 2u);
}

// The test hands its own reference over, so a Release before the AddRef
// would reach 0 and the fake would report the AddRef on a released object.
TEST_F(DispatchPtrOwnership, SelfAssignmentKeepsTheLastReference)
{
    DispatchPtr only(&a);
    const DispatchPtr& same = only;
    only = same;
    EXPECT_EQ(only.get(), static_cast<IDispatch*>(&a));
    EXPECT_EQ(a.RefCount(), 1u);
    DispatchPtr& sameMovable = only;
    only = std::move(sameMovable);
    EXPECT_EQ(only.get(), static_cast<IDispatch*>(&a));
    EXPECT_EQ(a.RefCount(), 1u);
    only.detach();  // the test's reference again
}

TEST_F(DispatchPtrOwnership, MoveTransfersWithoutCounting)
{
    DispatchPtr first = Hold(&a);
    const ULONG addRefs = a.AddRefCalls();
    DispatchPtr second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), static_cast<IDispatch*>(&a));
    DispatchPtr third = Hold(&b);
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.get(), static_cast<IDispatch*>(&a));
    EXPECT_EQ(a.AddRefCalls(), addRefs);
    EXPECT_EQ(a.ReleaseCalls(), 0u);
    EXPECT_EQ(a.RefCount(), 2u);
    EXPECT_EQ(b.RefCount(), 1u);
    EXPECT_EQ(b.ReleaseCalls(), 1u);
}

TEST_F(DispatchPtrOwnership, ResetReleasesOnceAndAdoptsWithoutAddRef)
{
    DispatchPtr held = Hold(&a);
    b.AddRef();
    held.reset(&b);
    EXPECT_EQ(a.RefCount(), 1u);
    EXPECT_EQ(a.ReleaseCalls(), 1u);
    EXPECT_EQ(b.RefCount(), 2u);
    EXPECT_EQ(b.AddRefCalls(), 1u);
    held.reset();
    EXPECT_FALSE(held);
    EXPECT_EQ(b.RefCount(), 1u);
}

TEST_F(DispatchPtrOwnership, DetachHandsTheReferenceOver)
{
    DispatchPtr held = Hold(&a);
    IDispatch* const detached = held.detach();
    EXPECT_FALSE(held);
    EXPECT_EQ(detached, static_cast<IDispatch*>(&a));
    EXPECT_EQ(a.RefCount(), 2u);
    EXPECT_EQ(a.ReleaseCalls(), 0u);
    detached->Release();
}

TEST_F(DispatchPtrOwnership, PutReleasesFirstAndFillsTheSlot)
{
    DispatchPtr held = Hold(&a);
    IDispatch** slot = held.put();
    EXPECT_EQ(a.RefCount(), 1u);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    ASSERT_EQ(b.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(slot)), S_OK);
    EXPECT_EQ(held.get(), static_cast<IDispatch*>(&b));
    ASSERT_EQ(a.QueryInterface(IID_IDispatch, held.put_void()), S_OK);
    EXPECT_EQ(held.get(), static_cast<IDispatch*>(&a));
    EXPECT_EQ(b.RefCount(), 1u);
    EXPECT_EQ(a.RefCount(), 2u);
}

TEST(VariantValueOwnership, ClearsWhatItHolds)
{
    FakeDispatch a;
    FakeDispatch b;
    {
        const VariantValue value = Owned(FakeVariant::Object(&a));
        EXPECT_EQ(a.RefCount(), 2u);
    }
    EXPECT_EQ(a.RefCount(), 1u);

    VariantValue value = Owned(FakeVariant::Object(&a));
    value.reset();
    EXPECT_EQ(value.Type(), VT_EMPTY);
    EXPECT_EQ(a.RefCount(), 1u);

    value = Owned(FakeVariant::Object(&a));
    VARIANT* slot = value.put();
    EXPECT_EQ(a.RefCount(), 1u);
    EXPECT_EQ(V_VT(slot), VT_EMPTY);
    FakeVariant::Object(&b).CopyTo(slot);
    EXPECT_EQ(V_DISPATCH(&value.get()), static_cast<IDispatch*>(&b));

    VariantValue moved(std::move(value));
    EXPECT_EQ(value.Type(), VT_EMPTY);
    EXPECT_EQ(b.RefCount(), 2u);
    EXPECT_EQ(b.AddRefCalls(), 1u);

    VariantValue other = Owned(FakeVariant::Object(&a));
    other = std::move(moved);
    EXPECT_EQ(a.RefCount(), 1u);
    EXPECT_EQ(moved.Type(), VT_EMPTY);
    EXPECT_EQ(b.RefCount(), 2u);

    VARIANT detached = other.detach();
    EXPECT_EQ(other.Type(), VT_EMPTY);
    EXPECT_EQ(b.RefCount(), 2u);
    VariantClear(&detached);
    EXPECT_EQ(b.RefCount(), 1u);
    EXPECT_EQ(b.ReleaseCalls(), 1u);
}

TEST(BstrValueOwnership, HoldsOneStringOrNone)
{
    BstrValue none;
    EXPECT_FALSE(none.HasString());
    EXPECT_EQ(none.Length(), 0u);

    const BSTR text = SysAllocStringLen(L"ab\0c", 4);
    BstrValue held(text);
    EXPECT_EQ(held.get(), text);
    EXPECT_EQ(held.Length(), 4u);

    BstrValue moved(std::move(held));
    EXPECT_FALSE(held.HasString());
    EXPECT_EQ(moved.get(), text);

    none = std::move(moved);
    EXPECT_EQ(none.get(), text);
    EXPECT_FALSE(moved.HasString());

    BSTR* slot = none.put();
    EXPECT_FALSE(none.HasString());
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(L"x");
    EXPECT_EQ(none.Length(), 1u);

    const BSTR detached = none.detach();
    EXPECT_FALSE(none.HasString());
    none.reset(detached);
    EXPECT_EQ(none.get(), detached);
    none.reset();
    EXPECT_FALSE(none.HasString());
}


// ---- The server's own account of a failure ----------------------------------

struct ExceptionCase {
    const char* label;
    SCODE scode;
    WORD wCode;
    std::wstring source;       // empty: none
    std::wstring description;  // empty: none
    bool deferred;             // filled only through pfnDeferredFillIn
    HRESULT raised;
    std::optional<std::wstring> detail;
};

void PrintTo(const ExceptionCase& c, std::ostream* out)
{
    *out << c.label;
}

// Fills the exception information the way the case says; one call at a time.
const ExceptionCase* filling = nullptr;

void Fill(EXCEPINFO& info)
{
    info.scode = filling->scode;
    info.wCode = filling->wCode;
    info.bstrSource = filling->source.empty() ? nullptr : SysAllocString(filling->source.c_str());
    info.bstrDescription = filling->description.empty() ? nullptr : SysAllocString(filling->description.c_str());
}

HRESULT STDMETHODCALLTYPE FillLater(EXCEPINFO* info)
{
    info->pfnDeferredFillIn = nullptr;
    Fill(*info);
    return S_OK;
}

// Answers DISP_E_EXCEPTION with its exception information, as a server that
// reports its own failures does.
class RaisingDispatch final : public FakeDispatch {
public:
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override
    {
        const HRESULT hr = FakeDispatch::Invoke(dispid, iid, lcid, flags, parameters, result, excepInfo, argErr);
        if (hr == DISP_E_EXCEPTION && excepInfo != nullptr) {
            *excepInfo = EXCEPINFO{};
            if (filling->deferred) {
                excepInfo->pfnDeferredFillIn = &FillLater;
            } else {
                Fill(*excepInfo);
            }
        }
        return hr;
    }
};

class ServerException : public testing::TestWithParam<ExceptionCase> {};

TEST_P(ServerException, GivesTheServersCodeAndKeepsItsWordsApart)
{
    const ExceptionCase& c = GetParam();
    filling = &c;
    RaisingDispatch object;
    object.Expect(L"Member", DISPATCH_METHOD, FakeVariant(), DISP_E_EXCEPTION);
    {
        const DispatchPtr held = Hold(&object);
        try {
            CallMethod(held, L"Member");
            ADD_FAILURE() << "nothing raised";
        } catch (const _com_error& error) {
            EXPECT_EQ(error.Error(), c.raised);
            if (c.detail) {
                ASSERT_NE(error.Detail(), nullptr);
                EXPECT_EQ(*error.Detail(), *c.detail);
            } else {
                EXPECT_EQ(error.Detail(), nullptr);
            }
            // The printed text is the code's alone.
            EXPECT_STREQ(error.ErrorMessage(), _com_error(c.raised).ErrorMessage());
        }
    }
    EXPECT_EQ(object.RefCount(), 1u);
    filling = nullptr;
}

// Past 1,024 characters, the 1,024th the first half of a surrogate pair.
std::wstring CutInAPair()
{
    std::wstring text(1023, L'x');
    text += L"\xD834\xDD1E tail";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ServerException,
    testing::Values(
        ExceptionCase{"scode", static_cast<SCODE>(0x800A03ECL), 0, L"Microsoft Excel", L"Unable to set the property",
                      false, static_cast<HRESULT>(0x800A03ECL), L"Microsoft Excel: Unable to set the property"},
        ExceptionCase{"scode over wCode", E_ACCESSDENIED, 7, L"", L"", false, E_ACCESSDENIED, std::nullopt},
        ExceptionCase{"wCode", 0, 1004, L"", L"", false, static_cast<HRESULT>(0x800405ECL), std::nullopt},
        ExceptionCase{"the last wCode in range", 0, 0xFDFF, L"", L"", false, static_cast<HRESULT>(0x8004FFFFL),
                      std::nullopt},
        ExceptionCase{"a wCode past the range", 0, 0xFFFF, L"", L"", false, static_cast<HRESULT>(0x8004FFFFL),
                      std::nullopt},
        ExceptionCase{"neither", 0, 0, L"App", L"Went wrong", false, DISP_E_EXCEPTION, L"App: Went wrong"},
        ExceptionCase{"filled on demand", E_ACCESSDENIED, 0, L"App", L"Denied", true, E_ACCESSDENIED, L"App: Denied"},
        ExceptionCase{"a description without a source", RPC_E_DISCONNECTED, 0, L"", L"Gone", false,
                      RPC_E_DISCONNECTED, L"Gone"},
        ExceptionCase{"a source without a description", RPC_E_DISCONNECTED, 0, L"App", L"", false,
                      RPC_E_DISCONNECTED, std::nullopt},
        ExceptionCase{"a long description", E_FAIL, 0, L"App", std::wstring(2000, L'y'), false, E_FAIL,
                      L"App: " + std::wstring(1019, L'y')},
        ExceptionCase{"a cut inside a surrogate pair", E_FAIL, 0, L"", CutInAPair(), false, E_FAIL,
                      std::wstring(1023, L'x')}),
    [](const testing::TestParamInfo<ExceptionCase>& info) {
        std::string name;
        for (const char* p = info.param.label; *p != '\0'; ++p) {
            name += (*p == ' ') ? '_' : *p;
        }
        return name;
    });

// A busy or ignored answer can come as the server's own code: it is sent
// again like any other refusal.
TEST(ServerExceptionRetry, SendsABusyAnswerAgain)
{
    const ExceptionCase busy{"busy", RPC_E_CALL_REJECTED, 0, L"", L"", false, RPC_E_CALL_REJECTED, std::nullopt};
    filling = &busy;
    RaisingDispatch object;
    object.Expect(L"Member", DISPATCH_METHOD, FakeVariant(), DISP_E_EXCEPTION)
        .Expect(L"Member", DISPATCH_METHOD, FakeVariant::I4(5));
    {
        BusyRetry scope(5000);
        const DispatchPtr held = Hold(&object);
        const VariantValue result = CallMethod(held, L"Member");
        EXPECT_EQ(Seen(result.get()), FakeVariant::I4(5));
    }
    EXPECT_EQ(object.Calls().size(), 2u);
    filling = nullptr;
}

}  // namespace
}  // namespace addin
