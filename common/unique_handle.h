#pragma once
// One owner per Windows resource: released on every way out of the scope that holds it. One
// template for every kind of handle, and one line per kind below.
#include <windows.h>

#include <utility>

namespace orvantelle {

template <typename Handle>
constexpr bool isNullHandle(Handle h)
{
    return h == Handle{};
}

// CreateFile fails with INVALID_HANDLE_VALUE, not null, and that value is no constant
// expression: a file owner asks this instead. Null is never a file either.
inline bool isNoFile(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

// Release is called with the handle once, unless IsEmpty says there is none.
template <typename Handle, auto Release, auto IsEmpty = &isNullHandle<Handle>>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) : handle_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle_; }
    Handle* put()
    {
        reset();
        return &handle_;
    }
    Handle release() { return std::exchange(handle_, Handle{}); }
    explicit operator bool() const { return !IsEmpty(handle_); }
    void reset(Handle h = Handle{})
    {
        const Handle old = std::exchange(handle_, h);
        if (!IsEmpty(old))
            Release(old);
    }

private:
    Handle handle_ = Handle{};
};

inline void releaseScreenDc(HDC dc) { ReleaseDC(nullptr, dc); }
inline void freeVirtualMemory(void* memory) { VirtualFree(memory, 0, MEM_RELEASE); }

using UniqueFile = UniqueHandle<HANDLE, CloseHandle, isNoFile>;
using UniqueKernelHandle = UniqueHandle<HANDLE, CloseHandle>;   // processes, threads, events
using UniqueKey = UniqueHandle<HKEY, RegCloseKey>;
using UniqueModule = UniqueHandle<HMODULE, FreeLibrary>;
using UniqueWindow = UniqueHandle<HWND, DestroyWindow>;
using UniqueGdiObject = UniqueHandle<HGDIOBJ, DeleteObject>;
using UniqueHook = UniqueHandle<HHOOK, UnhookWindowsHookEx>;
using UniqueScreenDc = UniqueHandle<HDC, releaseScreenDc>;
using UniqueVirtualMemory = UniqueHandle<void*, freeVirtualMemory>;
}   // namespace orvantelle
