// voicelink_host.exe: a console host for voicelink.dll. It loads the plug-in the way a real
// host does (LoadLibrary, GetProcAddress of the exports), implements IVoicelinkCallback by
// printing each message as a line "onName <json>", and runs a script of commands:
//   voicelink_host.exe SCRIPT_FILE | voicelink_host.exe - (script on stdin) |
//   voicelink_host.exe -e "command" "command" ...
// Exit code 0 when every command succeeded, 1 when one failed, 2 when the plug-in could not
// be loaded or the script not read.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "voicelink/host/ScriptRunner.h"

namespace {

// Owns a loaded module; frees it on every path.
class CModule {
public:
    explicit CModule(HMODULE module = nullptr) : module(module) {}
    ~CModule() { reset(); }
    CModule(CModule&& other) noexcept : module(other.release()) {}
    CModule& operator=(CModule&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    HMODULE get() const { return module; }
    HMODULE release() {
        HMODULE held = module;
        module = nullptr;
        return held;
    }
    void reset(HMODULE other = nullptr) {
        if (module) {
            const DWORD error = GetLastError();
            FreeLibrary(module);
            SetLastError(error);
        }
        module = other;
    }

private:
    HMODULE module;
};

template <class Fn>
void Resolve(HMODULE module, const char* name, Fn* target) {
    *target = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

StandInControls FindControls() {
    // Loaded as the plug-in's dependency; not ours to free.
    HMODULE engine = GetModuleHandleW(L"agora_rtc_sdk.dll");
    StandInControls c;
    Resolve(engine, "StandInReset", &c.reset);
    Resolve(engine, "StandInSetResult", &c.setResult);
    Resolve(engine, "StandInSetFactoryNull", &c.setFactoryNull);
    Resolve(engine, "StandInClearDevices", &c.clearDevices);
    Resolve(engine, "StandInAddDevice", &c.addDevice);
    Resolve(engine, "StandInSetDeviceListNull", &c.setDeviceListNull);
    Resolve(engine, "StandInSetPeriodic", &c.setPeriodic);
    Resolve(engine, "StandInSetMixingDuration", &c.setMixingDuration);
    Resolve(engine, "StandInRaise", &c.raise);
    Resolve(engine, "StandInTakeCalls", &c.takeCalls);
    Resolve(engine, "StandInFlood", &c.flood);
    Resolve(engine, "StandInFloodWait", &c.floodWait);
    Resolve(engine, "StandInBurst", &c.burst);
    Resolve(engine, "StandInSetLateEvent", &c.setLateEvent);
    Resolve(engine, "StandInRaiseLate", &c.raiseLate);
    if (!c.setResult || !c.addDevice || !c.raise || !c.takeCalls || !c.flood || !c.floodWait || !c.burst ||
        !c.setFactoryNull || !c.clearDevices || !c.setDeviceListNull || !c.setPeriodic ||
        !c.setMixingDuration || !c.setLateEvent || !c.raiseLate)
        c.reset = nullptr;
    return c;
}

bool ReadLines(std::istream& in, std::vector<std::string>* lines) {
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
    }
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: voicelink_host SCRIPT | - | -e COMMAND...\n");
        return 2;
    }
    std::vector<std::string> lines;
    const std::string first = argv[1];
    if (first == "-e") {
        for (int i = 2; i < argc; ++i) lines.push_back(argv[i]);
    } else if (first == "-") {
        ReadLines(std::cin, &lines);
    } else {
        std::ifstream file(first);
        if (!file || !ReadLines(file, &lines)) {
            fprintf(stderr, "cannot read %s\n", first.c_str());
            return 2;
        }
    }
    CModule plugin(LoadLibraryW(L"voicelink.dll"));
    if (!plugin.get()) {
        fprintf(stderr, "cannot load voicelink.dll (error %lu)\n", GetLastError());
        return 2;
    }
    CreateVoicelinkInstanceFn create = nullptr;
    DestoryVoicelinkInstanceFn destroy = nullptr;
    Resolve(plugin.get(), "createVoicelinkInstance", &create);
    Resolve(plugin.get(), "destoryVoicelinkInstance", &destroy);
    if (!create || !destroy) {
        fprintf(stderr, "voicelink.dll lacks its exports\n");
        return 2;
    }
    // Lives until the process ends, like a host's callback object.
    CScriptRunner* runner = new CScriptRunner(create, destroy, FindControls());
    const bool ok = runner->Run(lines);
    // A script may end without uninit, its engine still raising events into the callback. The
    // process must not exit under them: ExitProcess stops those threads wherever they are,
    // possibly holding the lock of stdout that the exit's own flush then waits for forever.
    runner->Close();
    fflush(stdout);
    // Not unloaded: a misbehaving engine may have left a thread behind its release.
    plugin.release();
    return ok ? 0 : 1;
}
