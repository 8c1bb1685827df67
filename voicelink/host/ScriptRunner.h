// CScriptRunner: runs the demo host's script, one command per line, against voicelink.dll
// (loaded like any host loads it) and, when present, the stand-in engine's controls.
//
// Commands (words separated by blanks; '#' starts a comment line):
//   create | destroy | init APPID [nocallback] | uninit | queryDevices | selectMic ID |
//   selectSpeaker ID | setSpeakerVolume N | setMicVolume N | muteMic 0|1 | reserved |
//   setRole N | join TOKEN CHANNEL INFO UID | leave | startMixing PATH | stopMixing |
//   pauseMixing | resumeMixing | setMixingVolume N | getMixingDuration | getMixingPosition |
//   enableLoopback 0|1                         - the IVoicelink operations ("-" = empty text)
//   wait NAME [COUNT [TIMEOUT_MS]]             - wait for COUNT more NAME messages (1, 5000)
//   repeat N COMMAND...                        - run COMMAND N times
//   for MS COMMAND[;COMMAND...]                - run the commands in rounds for MS, then
//                                                print "rounds N"
//   spin COMMAND[;COMMAND...]                  - run the commands in rounds on a second host
//                                                thread, racing the script's own commands
//   spin stop                                  - let the second thread finish one more whole
//                                                round, stop it and print "spin rounds N"
//   inside NAME COMMAND[;COMMAND...]           - run the commands once from inside the next
//                                                NAME message, on the thread delivering it
//   echo TEXT                                  - print TEXT
//   engine reset | result CALL N | factory null|ok | clear playback|recording |
//          device playback|recording ID RESULT NAME... | listnull playback|recording 0|1 |
//          periodic on|off | duration MS | raise EVENT ARGS... | calls | flood THREADS MS |
//          floodwait | burst N | late EVENT ARGS... | raiselate
//                                              - script the stand-in engine
// Returned values print as "operation value"; problems print as "error ..." and make Run
// return false. Host thread only, apart from the commands of spin (on the second thread) and
// of inside (on the thread delivering the message); blocks only in "wait", "floodwait",
// "burst" and "spin stop".
// While a spin runs, create and destroy are refused: the second thread uses the object.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "voicelink/IVoicelink.h"
#include "voicelink/host/PrintingCallback.h"

// The stand-in engine's control exports, resolved by name; all null with a real engine.
struct StandInControls {
    void (*reset)() = nullptr;
    void (*setResult)(const char*, int) = nullptr;
    void (*setFactoryNull)(int) = nullptr;
    void (*clearDevices)(int) = nullptr;
    void (*addDevice)(int, const char*, const char*, int) = nullptr;
    void (*setDeviceListNull)(int, int) = nullptr;
    void (*setPeriodic)(int) = nullptr;
    void (*setMixingDuration)(int) = nullptr;
    int (*raise)(const char*, const char*) = nullptr;
    int (*takeCalls)(char*, int) = nullptr;
    int (*flood)(int, int) = nullptr;
    int (*floodWait)() = nullptr;
    int (*burst)(int) = nullptr;
    int (*setLateEvent)(const char*, const char*) = nullptr;
    int (*raiseLate)() = nullptr;
};

class CScriptRunner {
public:
    CScriptRunner(CreateVoicelinkInstanceFn create, DestoryVoicelinkInstanceFn destroy,
                  const StandInControls& controls);

    // Runs every line; false if any command failed or a wait timed out. A spin still running
    // at the end is stopped and counts as a failure.
    bool Run(const std::vector<std::string>& lines);
    // Runs one command line.
    bool RunLine(const std::string& line);
    // Destroys the plug-in object the script left alive, printing nothing, so that its engine
    // is released and no engine thread is calling into the host while the process exits.
    void Close();

private:
    bool Operation(const std::vector<std::string>& words, const std::string& rest);
    bool Engine(const std::vector<std::string>& words, const std::string& rest);
    bool Spin(const std::string& body);
    bool StopSpin();
    bool Fail(const std::string& text);
    void Print(const std::string& text) { callback.PrintLine(text); }

    CreateVoicelinkInstanceFn create;
    DestoryVoicelinkInstanceFn destroy;
    StandInControls engine;
    CPrintingCallback callback;
    IVoicelink* plugin = nullptr;

    std::thread spinner;  // touched only by the script's own thread
    std::atomic<bool> spinning{false};
    std::atomic<bool> stopSpin{false};
    std::atomic<long> spinRounds{0};
    std::atomic<bool> spinOk{true};
};
