// bench_voicelink: how fast voicelink.dll turns engine events into host messages, and what one
// reply costs, each beside the bare engine path without the plug-in, measured in one run.
//   bench_voicelink.exe [EVENTS [REPLIES]]
// Events: the stand-in engine raises EVENTS volume indications with 3 speakers on its own
// thread; the plug-in builds and delivers a JSON message for each to a counting callback.
// The peer: the same burst into a bare handler that passes a ready-made text to the callback.
// Replies: REPLIES setMicVolume calls through the plug-in (engine call + JSON reply) beside the
// same engine call made directly; and buildReply alone.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/BenchClock.h"
#include "voicelink/IVoicelink.h"
#include "voicelink/Messages.h"
#include "voicelink/engine/RtcEngine.h"

namespace {

// Counts messages and touches each text so the work cannot be skipped.
class CountingCallback : public IVoicelinkCallback {
public:
    std::atomic<long> messages{0};
    std::atomic<size_t> bytes{0};
    void Count(const char* json) {
        bytes += strlen(json);
        ++messages;
    }
    void onInit(const char* j) override { Count(j); }
    void onUninit(const char* j) override { Count(j); }
    void onDevices(const char* j) override { Count(j); }
    void onSelectMic(const char* j) override { Count(j); }
    void onSelectSpeaker(const char* j) override { Count(j); }
    void onSpeakerVolume(const char* j) override { Count(j); }
    void onMicVolume(const char* j) override { Count(j); }
    void onMuteMic(const char* j) override { Count(j); }
    void onJoined(const char* j) override { Count(j); }
    void reserved1(const char* j) override { Count(j); }
    void reserved2(const char* j) override { Count(j); }
    void onLeft(const char* j) override { Count(j); }
    void onSetRole(const char* j) override { Count(j); }
    void onMixingStarted(const char* j) override { Count(j); }
    void onStopMixing(const char* j) override { Count(j); }
    void onMixingPaused(const char* j) override { Count(j); }
    void onResumeMixing(const char* j) override { Count(j); }
    void onMixingStopped(const char* j) override { Count(j); }
    void onMixingVolume(const char* j) override { Count(j); }
    void onMixingDuration(const char* j) override { Count(j); }
    void onMixingPosition(const char* j) override { Count(j); }
    void onSpeakerLevels(const char* j) override { Count(j); }
    void onLinkQuality(const char* j) override { Count(j); }
    void onTokenRequired(const char* j) override { Count(j); }
    void onConnectionDropped(const char* j) override { Count(j); }
    void onReconnecting(const char* j) override { Count(j); }
};

// The peer's event path: the engine's event straight to the host with a fixed text.
class BareHandler : public agora::rtc::IRtcEngineEventHandler {
public:
    explicit BareHandler(IVoicelinkCallback* host) : host(host) {}
    void onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers, unsigned int count,
                                 int) override {
        if (speakers && count) host->onSpeakerLevels(kText);
    }
    static constexpr const char* kText =
        R"({"data":[{"level":120,"uid":0},{"level":33,"uid":1001},{"level":250,"uid":1002}],"error":0,"state":1})";

private:
    IVoicelinkCallback* host;
};

template <class Fn>
Fn Find(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? atoi(argv[1]) : 200000;
    const int replies = argc > 2 ? atoi(argv[2]) : 100000;
    HMODULE plugin = LoadLibraryW(L"voicelink.dll");
    HMODULE engineDll = GetModuleHandleW(L"agora_rtc_sdk.dll");
    if (!plugin || !engineDll) {
        fprintf(stderr, "voicelink.dll or agora_rtc_sdk.dll missing\n");
        return 2;
    }
    auto create = Find<CreateVoicelinkInstanceFn>(plugin, "createVoicelinkInstance");
    auto destroy = Find<DestoryVoicelinkInstanceFn>(plugin, "destoryVoicelinkInstance");
    auto factory = reinterpret_cast<agora::rtc::IRtcEngine* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(engineDll, MAKEINTRESOURCEA(2))));
    auto burst = Find<int (*)(int)>(engineDll, "StandInBurst");
    auto periodic = Find<void (*)(int)>(engineDll, "StandInSetPeriodic");
    auto takeCalls = Find<int (*)(char*, int)>(engineDll, "StandInTakeCalls");
    if (!create || !destroy || !factory || !burst || !periodic || !takeCalls) {
        fprintf(stderr, "exports missing\n");
        return 2;
    }
    periodic(0);
    CountingCallback host;

    // Peer: a bare engine with a handler that hands a fixed text to the host.
    BareHandler bare(&host);
    agora::rtc::IRtcEngine* engine = factory();
    engine->initialize(agora::rtc::RtcEngineContext{&bare, "bench", nullptr});
    double start = NowMs();
    burst(events);
    const double bareEventsMs = NowMs() - start;
    start = NowMs();
    for (int i = 0; i < replies; ++i) engine->adjustRecordingSignalVolume(5);
    const double bareCallsMs = NowMs() - start;
    engine->release(true);
    takeCalls(nullptr, 0);

    // The plug-in: the same burst through CEventHandler and buildReply.
    IVoicelink* voicelink = create();
    if (!voicelink->init("bench", &host)) {
        fprintf(stderr, "init failed\n");
        return 1;
    }
    const long before = host.messages;
    start = NowMs();
    burst(events);
    const double pluginEventsMs = NowMs() - start;
    const long delivered = host.messages - before;
    takeCalls(nullptr, 0);
    start = NowMs();
    for (int i = 0; i < replies; ++i) voicelink->setMicVolume(5);
    const double pluginCallsMs = NowMs() - start;
    voicelink->uninit();
    destroy();
    takeCalls(nullptr, 0);

    // buildReply alone: one reply object written and delivered.
    start = NowMs();
    for (int i = 0; i < replies; ++i)
        voicelink::buildReply(&host, &IVoicelinkCallback::onMicVolume, voicelink::StateMessage(true));
    const double buildOnlyMs = NowMs() - start;

    if (delivered != events) {
        fprintf(stderr, "delivered %ld of %d events\n", delivered, events);
        return 1;
    }
    printf("voicelink bench under Wine: %d volume indications (3 speakers), %d replies\n", events, replies);
    printf("%-44s %14s %14s\n", "", "voicelink", "bare engine");
    printf("%-44s %14.0f %14.0f\n", "event messages per second", events * 1e3 / pluginEventsMs,
           events * 1e3 / bareEventsMs);
    printf("%-44s %14.2f %14.2f\n", "microseconds per event message", pluginEventsMs * 1e3 / events,
           bareEventsMs * 1e3 / events);
    printf("%-44s %14.2f %14.2f\n", "microseconds per setMicVolume (call+reply)",
           pluginCallsMs * 1e3 / replies, bareCallsMs * 1e3 / replies);
    printf("%-44s %14.2f %14s\n", "microseconds per buildReply (state reply)", buildOnlyMs * 1e3 / replies,
           "-");
    return 0;
}
