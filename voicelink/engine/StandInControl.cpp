// The stand-in engine library's exports: the factory (ordinal 2) and the control interface.
// Nothing thrown inside crosses an export.
#define STANDIN_BUILDING_DLL
#include "voicelink/engine/StandInControl.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "voicelink/engine/RtcEngine.h"
#include "voicelink/engine/StandInEngine.h"
#include "voicelink/engine/StandInScript.h"

using agora::rtc::IRtcEngineEventHandler;
using standin::CScript;
using standin::CStandInEngine;

namespace {

// A null pointer becomes empty text, so every export below accepts null strings without building a
// std::string from null.
std::string Text(const char* text) {
    return text ? text : "";
}

// Splits on whitespace. For example, "ch 7 30" gives {"ch", "7", "30"}. Null or blank text gives
// no words.
std::vector<std::string> Words(const char* args) {
    std::istringstream in(Text(args));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A missing index gives 0, and so does a word that strtol cannot read as base-10. For {"ch", "7",
// "30"}, index 2 gives 30 and index 5 gives 0.
long Int(const std::vector<std::string>& words, size_t index) {
    return index < words.size() ? strtol(words[index].c_str(), nullptr, 10) : 0;
}

// Same rule as Int but read with strtoul; a missing index gives 0.
unsigned long Unsigned(const std::vector<std::string>& words, size_t index) {
    return index < words.size() ? strtoul(words[index].c_str(), nullptr, 10) : 0;
}

// The event named `name` with its arguments, or an empty function for an unknown name.
std::function<void(IRtcEngineEventHandler*)> MakeEvent(const std::string& name,
                                                       const std::vector<std::string>& w) {
    // Arguments are channel, uid and elapsed, and any missing one is "" or 0. The lambda owns its
    // copy of the channel, so the pointer it passes stays valid whenever the event runs.
    if (name == "joinChannelSuccess") {
        const std::string channel = w.empty() ? "" : w[0];
        const unsigned int uid = Unsigned(w, 1);
        const int elapsed = Int(w, 2);
        return [channel, uid, elapsed](IRtcEngineEventHandler* h) {
            h->onJoinChannelSuccess(channel.c_str(), uid, elapsed);
        };
    }
    // Statistics are always all zero.
    if (name == "leaveChannel")
        return [](IRtcEngineEventHandler* h) { h->onLeaveChannel(agora::rtc::RtcStats{0, 0, 0, 0}); };
    if (name == "connectionLost") return [](IRtcEngineEventHandler* h) { h->onConnectionLost(); };
    if (name == "requestToken") return [](IRtcEngineEventHandler* h) { h->onRequestToken(); };
    if (name == "networkQuality") {
        const unsigned int uid = Unsigned(w, 0);
        const int tx = Int(w, 1), rx = Int(w, 2);
        return [uid, tx, rx](IRtcEngineEventHandler* h) { h->onNetworkQuality(uid, tx, rx); };
    }
    // Arguments are uid and volume pairs, or the word "null" followed by a count.
    if (name == "audioVolumeIndication") {
        // For example, "null 2" reports a null speaker array together with a count of 2.
        if (!w.empty() && w[0] == "null") {
            const unsigned int count = Unsigned(w, 1);
            return [count](IRtcEngineEventHandler* h) { h->onAudioVolumeIndication(nullptr, count, 0); };
        }
        // Words are read two at a time. For example, "5 100 6" gives one record, {uid 5, volume
        // 100}, and the unpaired last word is dropped.
        std::vector<agora::rtc::AudioVolumeInfo> speakers;
        for (size_t i = 0; i + 1 < w.size(); i += 2)
            speakers.push_back({static_cast<unsigned int>(Unsigned(w, i)),
                                static_cast<unsigned int>(Unsigned(w, i + 1)), 0, 0});
        // A valid, non-null array even for no speakers.
        speakers.reserve(1);
        // With no records, the handler gets the address of a zeroed local record and a count of 0.
        return [speakers](IRtcEngineEventHandler* h) {
            agora::rtc::AudioVolumeInfo empty{0, 0, 0, 0};
            h->onAudioVolumeIndication(speakers.empty() ? &empty : speakers.data(),
                                       static_cast<unsigned int>(speakers.size()), 0);
        };
    }
    // Arguments are the state and the error code, each 0 when missing.
    if (name == "audioMixingStateChanged") {
        const int state = Int(w, 0), code = Int(w, 1);
        return [state, code](IRtcEngineEventHandler* h) { h->onAudioMixingStateChanged(state, code); };
    }
    if (name == "connectionStateChanged") {
        const int state = Int(w, 0), reason = Int(w, 1);
        return [state, reason](IRtcEngineEventHandler* h) { h->onConnectionStateChanged(state, reason); };
    }
    // Both StandInRaise and StandInSetLateEvent turn this empty function into -1.
    return {};
}

}  // namespace

// An exception from Create becomes null, which is what the plug-in's constructor treats as having
// no engine.
extern "C" agora::rtc::IRtcEngine* createAgoraRtcEngine() {
    try {
        return standin::CStandInEngine::Create();
    } catch (...) {
        return nullptr;
    }
}

// Clears the script and disarms any armed late event.
extern "C" void StandInReset() {
    try {
        CScript::Get().Reset();
        CStandInEngine::ArmLate(nullptr);
    } catch (...) {
    }
}

extern "C" void StandInSetResult(const char* call, int value) {
    try {
        CScript::Get().SetResult(Text(call), value);
    } catch (...) {
    }
}

extern "C" void StandInSetFactoryNull(int isNull) {
    CScript::Get().SetFactoryNull(isNull != 0);
}

extern "C" void StandInClearDevices(int playback) {
    CScript::Get().ClearDevices(playback != 0);
}

// The result value is stored with the device in the script for the chosen direction.
extern "C" void StandInAddDevice(int playback, const char* id, const char* name, int result) {
    try {
        CScript::Get().AddDevice(playback != 0, standin::Device{Text(id), Text(name), result});
    } catch (...) {
    }
}

extern "C" void StandInSetDeviceListNull(int playback, int isNull) {
    CScript::Get().SetListNull(playback != 0, isNull != 0);
}

extern "C" void StandInSetPeriodic(int on) {
    CScript::Get().SetPeriodic(on != 0);
}

extern "C" void StandInSetMixingDuration(int milliseconds) {
    CScript::Get().SetMixingDuration(milliseconds);
}

// Returns 0 only when a current engine exists and RaiseAndWait reports the event delivered. An
// unknown name, no engine, or an exception gives -1.
extern "C" int StandInRaise(const char* event, const char* args) {
    try {
        auto raise = MakeEvent(Text(event), Words(args));
        if (!raise) return -1;
        return CStandInEngine::WithCurrent(
            [&](CStandInEngine* engine) { return engine && engine->RaiseAndWait(raise) ? 0 : -1; });
    } catch (...) {
        return -1;
    }
}

// Needs no engine: the event is only stored until StandInRaiseLate fires it.
extern "C" int StandInSetLateEvent(const char* event, const char* args) {
    try {
        auto raise = MakeEvent(Text(event), Words(args));
        if (!raise) return -1;
        CStandInEngine::ArmLate(raise);
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" int StandInRaiseLate() {
    try {
        return CStandInEngine::RaiseLate() ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// The recorded calls are taken, and so cleared, even when the buffer is null or size is 0 or less.
extern "C" int StandInTakeCalls(char* buffer, int size) {
    try {
        const std::string calls = CScript::Get().TakeCalls();
        if (buffer && size > 0) {
            // Copies at most size-1 bytes so the terminating NUL always fits. For example, 10
            // bytes of calls with a size of 4 copies 3 bytes.
            const size_t n =
                calls.size() < static_cast<size_t>(size - 1) ? calls.size() : static_cast<size_t>(size - 1);
            memcpy(buffer, calls.data(), n);
            buffer[n] = '\0';
        }
        // Returns the full length, not the copied length, so a result of size or more tells the
        // caller the text was cut.
        return static_cast<int>(calls.size());
    } catch (...) {
        return -1;
    }
}

extern "C" int StandInFlood(int threads, int milliseconds) {
    try {
        return CStandInEngine::WithCurrent([&](CStandInEngine* engine) {
            return engine && engine->StartFlood(threads, milliseconds) ? 0 : -1;
        });
    } catch (...) {
        return -1;
    }
}

// Passes WaitFlood's own result through, or -1 without a current engine.
extern "C" int StandInFloodWait() {
    try {
        return CStandInEngine::WithCurrent(
            [](CStandInEngine* engine) { return engine ? engine->WaitFlood() : -1; });
    } catch (...) {
        return -1;
    }
}

// All count indications arrive within one RaiseAndWait, each carrying the same three records and a
// total volume of 255. A count of 0 or less calls nothing but still returns 0 once delivered.
extern "C" int StandInBurst(int count) {
    try {
        return CStandInEngine::WithCurrent([&](CStandInEngine* engine) {
            if (!engine) return -1;
            const bool delivered = engine->RaiseAndWait([count](IRtcEngineEventHandler* h) {
                agora::rtc::AudioVolumeInfo speakers[3] = {
                    {0, 120, 0, 0}, {1001, 33, 0, 0}, {1002, 250, 0, 0}};
                for (int i = 0; i < count; ++i) h->onAudioVolumeIndication(speakers, 3, 255);
            });
            return delivered ? 0 : -1;
        });
    } catch (...) {
        return -1;
    }
}
