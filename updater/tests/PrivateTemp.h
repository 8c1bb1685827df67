#pragma once
// Points this process's temporary folder (GetTempPathW: TMP first, then TEMP) at a folder of the
// test's own while the object lives, so the start folders a test makes and removes
// (StartFolder.h) are never those of an updater run beside it in the same Wine prefix, whose
// start removes every start folder of the shared temporary folder.
#include <windows.h>

#include <string>

#include "testing/TestSupport.h"

class PrivateTemp {
public:
    PrivateTemp() : folder_(scratch_ / L"temp") {
        CreateDirectoryW(folder_.c_str(), nullptr);
        Keep(L"TMP", &oldTmp_);
        Keep(L"TEMP", &oldTemp_);
        SetEnvironmentVariableW(L"TMP", folder_.c_str());
        SetEnvironmentVariableW(L"TEMP", folder_.c_str());
    }
    ~PrivateTemp() {
        // A variable that was not set is removed again.
        SetEnvironmentVariableW(L"TMP", oldTmp_.empty() ? nullptr : oldTmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", oldTemp_.empty() ? nullptr : oldTemp_.c_str());
    }
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;

    // The folder, without trailing separator.
    const std::wstring& Folder() const { return folder_; }

private:
    static void Keep(const wchar_t* name, std::wstring* value) {
        wchar_t buffer[MAX_PATH + 1] = {};
        const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH + 1);
        if (length > 0 && length <= MAX_PATH) *value = buffer;
    }

    testing_support::ScratchDir scratch_;
    std::wstring folder_;
    std::wstring oldTmp_;
    std::wstring oldTemp_;
};
