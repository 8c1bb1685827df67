/*
 * Writes a minidump when an unhandled exception reaches the process-wide filter. The filter builds
 * a name from the module's file name, its file version and the local time, makes a Dump folder
 * beside the module, and writes there the dump with the faulting thread's exception. Every failure
 * is silent and still lets the process end.
 */
#include "support/CrashDump.h"

#include <dbghelp.h>

#include <string>

#include "support/PathHelpers.h"
#include "support/ScopedHandle.h"
#include "support/VersionText.h"

namespace {

// The limit on the dump file name, counting its terminator, so at most 259 units are kept.
constexpr size_t kNameUnits = 260;

// Pads with leading zeros up to `width` and never cuts a number short. Digits(7, 2) gives "07",
// while Digits(123, 2) gives "123".
std::wstring Digits(unsigned value, int width) {
    std::wstring text = std::to_wstring(value);
    if (text.size() < static_cast<size_t>(width)) text.insert(0, width - text.size(), L'0');
    return text;
}

}  // namespace

void InstallCrashHandler() {
    // Registering replaces whatever filter was set before; the earlier one is not kept or chained.
    SetUnhandledExceptionFilter(&CrashDumpFilter);
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* exception) {
    SYSTEMTIME now = {};
    // The clock is read before any other work, so the name gives the moment the filter started.
    GetLocalTime(&now);
    try {
        const std::wstring modulePath = GetModulePath(GetOwnModuleHandle());
        if (modulePath.empty()) return EXCEPTION_EXECUTE_HANDLER;
        const std::wstring version = GetFileVersionString(modulePath, VersionChoice::File);
        const std::wstring folder = GetDirectoryPart(modulePath) + L"\\Dump";
        // The result is ignored because the folder usually exists already. If it could not be
        // made, the CreateFileW below fails and no dump is written.
        CreateDirectoryW(folder.c_str(), nullptr);

        std::wstring name = GetFileNamePart(modulePath) + L"_v" + version + L"_" + Digits(now.wYear, 4) +
                            Digits(now.wMonth, 2) + Digits(now.wDay, 2) + L"_" + Digits(now.wHour, 2) + L"_" +
                            Digits(now.wMinute, 2) + L"_" + Digits(now.wSecond, 2) + L".dmp";
        // The name is bounded like a 260-unit buffer; an over-long one loses its tail.
        if (name.size() > kNameUnits - 1) name.resize(kNameUnits - 1);
        const std::wstring path = folder + L"\\" + name;

        ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            MINIDUMP_EXCEPTION_INFORMATION info = {};
            info.ThreadId = GetCurrentThreadId();
            info.ExceptionPointers = exception;
            // The exception pointers are addresses in the dumped process, which here is this same
            // process.
            info.ClientPointers = TRUE;
            // The result is ignored, and the file created above is kept even if writing fails.
            MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpNormal, &info,
                              nullptr, nullptr);
        }
    } catch (...) {
        // Out of memory while naming the dump: the process ends without one.
    }
    return EXCEPTION_EXECUTE_HANDLER;
}
