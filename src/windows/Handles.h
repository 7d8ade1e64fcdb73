#pragma once

// One owner for every kind of system resource the program holds: a handle
// type, how it is released, and which values mean "none". Named aliases below
// are what the rest of the program uses.

#include <windows.h>

#include <utility>

namespace addin {

template <typename T, typename Traits>
class UniqueResource {
public:
    // Holds nothing.
    UniqueResource() noexcept = default;
    // Adopts the value: it is released here.
    explicit UniqueResource(T adopted) noexcept : value(adopted) {}
    // One owner only.
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    // Takes over the other's value; the other holds nothing afterwards.
    UniqueResource(UniqueResource&& other) noexcept : value(other.release()) {}
    // Releases the held value, then takes over the other's.
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    // Releases the held value.
    ~UniqueResource() { reset(); }

    // Observes only: is something held?
    bool valid() const noexcept { return Traits::IsValid(value); }
    explicit operator bool() const noexcept { return valid(); }
    // Borrows the value; ownership stays here.
    T get() const noexcept { return value; }
    // Releases the held value, then adopts the given one.
    void reset(T adopted = Traits::None()) noexcept
    {
        if (Traits::IsValid(value)) {
            Traits::Close(value);
        }
        value = adopted;
    }
    // Hands the value to the caller, who must release it.
    T release() noexcept { return std::exchange(value, Traits::None()); }
    // Releases the held value and hands out the slot for an out-parameter.
    T* put() noexcept
    {
        reset();
        return &value;
    }

private:
    T value = Traits::None();  // owned unless it is a "none" value
};

// A kernel handle. The failure value differs by function (null from
// OpenProcess, INVALID_HANDLE_VALUE from CreateFile); both mean none here.
struct KernelHandleTraits {
    static HANDLE None() noexcept { return nullptr; }
    static bool IsValid(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) noexcept { CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;

// An open registry key. Predefined roots (HKEY_CURRENT_USER and the like)
// are never adopted.
struct RegistryKeyTraits {
    static HKEY None() noexcept { return nullptr; }
    static bool IsValid(HKEY key) noexcept { return key != nullptr; }
    static void Close(HKEY key) noexcept { RegCloseKey(key); }
};
using UniqueKey = UniqueResource<HKEY, RegistryKeyTraits>;

// A block from LocalAlloc, as FormatMessage's ALLOCATE_BUFFER hands out.
struct LocalBlockTraits {
    static HLOCAL None() noexcept { return nullptr; }
    static bool IsValid(HLOCAL block) noexcept { return block != nullptr; }
    static void Close(HLOCAL block) noexcept { LocalFree(block); }
};
using UniqueLocal = UniqueResource<HLOCAL, LocalBlockTraits>;

// A module from LoadLibrary.
struct ModuleTraits {
    static HMODULE None() noexcept { return nullptr; }
    static bool IsValid(HMODULE module) noexcept { return module != nullptr; }
    static void Close(HMODULE module) noexcept { FreeLibrary(module); }
};
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;

// One COM interface reference, released once.
template <typename Interface>
struct InterfaceReleaseTraits {
    static Interface* None() noexcept { return nullptr; }
    static bool IsValid(Interface* pointer) noexcept { return pointer != nullptr; }
    static void Close(Interface* pointer) noexcept { pointer->Release(); }
};
template <typename Interface>
using UniqueInterface = UniqueResource<Interface*, InterfaceReleaseTraits<Interface>>;

}  // namespace addin
