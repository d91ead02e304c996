/*
 * Ties a Windows handle to a scope: the destructor releases it unless it was moved out or given up
 * first. Copying is deleted, since two owners would release the same handle twice. The general
 * template takes its release function and empty value as template arguments, while files get a
 * class of their own.
 */
#pragma once
// One owner per Windows resource: released on every way out of the scope that holds it.
#include <windows.h>

#include <utility>

template <typename Handle, auto Release, Handle Invalid = Handle{}>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) : handle_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    // The source is left empty, so its destructor releases nothing.
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, Invalid)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        // Without this test, moving an object onto itself would release the handle it is meant to
        // keep.
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, Invalid);
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle_; }
    // For functions that return a handle through a pointer, such as RegOpenKeyExA. The old handle
    // is released first, because the call overwrites it.
    Handle* put() { reset(); return &handle_; }
    // Gives the handle up without closing it; the caller must release it from then on.
    Handle release() { return std::exchange(handle_, Invalid); }
    explicit operator bool() const { return handle_ != Invalid; }
    void reset(Handle h = Invalid)
    {
        if (handle_ != Invalid)
            Release(handle_);
        handle_ = h;
    }

private:
    Handle handle_ = Invalid;
};

inline void closeFileHandle(HANDLE h) { CloseHandle(h); }
inline void closeRegistryKey(HKEY k) { RegCloseKey(k); }
inline void freeModule(HMODULE m) { FreeLibrary(m); }
inline void destroyWindowHandle(HWND w) { DestroyWindow(w); }

// INVALID_HANDLE_VALUE is not a constant expression; CreateFile's failure value is (HANDLE)-1.
class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(HANDLE h) : handle_(h) {}
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    UniqueFile(UniqueFile&& o) noexcept : handle_(std::exchange(o.handle_, INVALID_HANDLE_VALUE)) {}
    ~UniqueFile() { if (*this) CloseHandle(handle_); }
    HANDLE get() const { return handle_; }
    // Null counts as empty too, so the destructor closes neither value.
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using UniqueKey = UniqueHandle<HKEY, closeRegistryKey>;
using UniqueModule = UniqueHandle<HMODULE, freeModule>;
using UniqueWindow = UniqueHandle<HWND, destroyWindowHandle>;
