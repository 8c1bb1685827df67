#pragma once
#include <windows.h>

#include <cstdio>

// Move-only owners for platform handles and C-runtime streams. Each closes what it holds when it
// goes out of scope, on every path, and keeps the caller's GetLastError value intact. Not thread
// safe: an owner belongs to one thread at a time.
template <typename Traits>
class ScopedResource {
public:
    using Value = typename Traits::Value;

    ScopedResource() noexcept : value_(Traits::Invalid()) {}
    explicit ScopedResource(Value value) noexcept : value_(value) {}
    ~ScopedResource() { reset(); }

    ScopedResource(const ScopedResource&) = delete;
    ScopedResource& operator=(const ScopedResource&) = delete;
    ScopedResource(ScopedResource&& other) noexcept : value_(other.release()) {}
    ScopedResource& operator=(ScopedResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Value get() const noexcept { return value_; }
    bool valid() const noexcept { return Traits::IsValid(value_); }
    explicit operator bool() const noexcept { return valid(); }

    Value release() noexcept {
        Value value = value_;
        value_ = Traits::Invalid();
        return value;
    }

    // Closes what is held, unless it is `value` itself, and holds `value`.
    void reset(Value value = Traits::Invalid()) noexcept {
        if (Traits::IsValid(value_) && value_ != value) {
            DWORD error = GetLastError();
            Traits::Close(value_);
            SetLastError(error);
        }
        value_ = value;
    }

private:
    Value value_;
};

struct KernelHandleTraits {
    using Value = HANDLE;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
    static void Close(Value v) { CloseHandle(v); }
};

struct FindHandleTraits {
    using Value = HANDLE;
    static Value Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Value v) { return v != INVALID_HANDLE_VALUE && v != nullptr; }
    static void Close(Value v) { FindClose(v); }
};

struct ModuleTraits {
    using Value = HMODULE;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr; }
    static void Close(Value v) { FreeLibrary(v); }
};

struct StreamTraits {
    using Value = FILE*;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr; }
    static void Close(Value v) { fclose(v); }
};

using ScopedHandle = ScopedResource<KernelHandleTraits>;
using ScopedFindHandle = ScopedResource<FindHandleTraits>;
using ScopedModule = ScopedResource<ModuleTraits>;
using ScopedFile = ScopedResource<StreamTraits>;
