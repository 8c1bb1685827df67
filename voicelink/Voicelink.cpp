#include "voicelink/Voicelink.h"

#include <cstring>
#include <new>

#include "voicelink/EventHandler.h"

using agora::rtc::IAudioDeviceCollection;
using agora::rtc::IAudioDeviceManager;
using voicelink::CallbackOp;

namespace {

// Runs an operation body; nothing it throws crosses into the host.
template <class Body>
void Guarded(Body body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

template <class Result, class Body>
Result Guarded(Result failure, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

agora::rtc::IRtcEngine* CreateEngine() noexcept {
    try {
        return createAgoraRtcEngine();
    } catch (...) {
        return nullptr;
    }
}

// Text of a device buffer up to its first NUL, never past the buffer's end.
std::string BufferText(const char* buffer) {
    return std::string(buffer, strnlen(buffer, agora::rtc::MAX_DEVICE_ID_LENGTH));
}

}  // namespace

CVoicelink::CVoicelink() : engine(CreateEngine()), handler(new CEventHandler(this)), callback(nullptr) {}

CVoicelink::~CVoicelink() {
    if (engine) engine->release(true);
    engine = nullptr;
    delete handler;
}

void CVoicelink::Reply(CallbackOp op, const Json::Value& message) {
    voicelink::buildReply(Callback(), op, message);
}

bool CVoicelink::StartEngine(const char* appId, IVoicelinkCallback* host) {
    if (!engine || !handler || !host) return false;
    agora::rtc::RtcEngineContext context;
    context.eventHandler = handler;
    context.appId = appId;
    context.context = nullptr;
    if (engine->initialize(context) < 0) return false;
    if (engine->setChannelProfile(agora::rtc::CHANNEL_PROFILE_LIVE_BROADCASTING) < 0) return false;
    if (engine->enableAudioVolumeIndication(1000, 3, false) < 0) return false;
    return true;
}

bool CVoicelink::init(const char* appId, IVoicelinkCallback* host) {
    return Guarded(false, [&] {
        const bool ok = StartEngine(appId, host);
        if (ok) callback.store(host, std::memory_order_release);
        ReplyState(&IVoicelinkCallback::onInit, ok);
        return ok;
    });
}

bool CVoicelink::uninit() {
    Guarded([&] {
        if (!engine) return;
        engine->release(true);
        // Cleared so that a second uninit or a late operation cannot reach the released engine.
        engine = nullptr;
        ReplyState(&IVoicelinkCallback::onUninit, true);
    });
    return true;
}

template <class Setter>
bool CVoicelink::WithDeviceManager(Setter set) {
    if (!engine) return false;
    IAudioDeviceManager* manager = nullptr;
    if (engine->queryInterface(agora::rtc::AGORA_IID_AUDIO_DEVICE_MANAGER,
                               reinterpret_cast<void**>(&manager)) != 0 ||
        !manager)
        return false;
    struct Releaser {
        IAudioDeviceManager* manager;
        ~Releaser() { manager->release(); }
    } releaser{manager};
    return set(manager);
}

bool CVoicelink::ReadDevices(bool playback, voicelink::DeviceMap* devices) {
    return WithDeviceManager([&](IAudioDeviceManager* manager) {
        IAudioDeviceCollection* list =
            playback ? manager->enumeratePlaybackDevices() : manager->enumerateRecordingDevices();
        if (!list) return true;
        struct Releaser {
            IAudioDeviceCollection* list;
            ~Releaser() { list->release(); }
        } releaser{list};
        const int count = list->getCount();
        for (int index = 0; index < count; ++index) {
            char name[agora::rtc::MAX_DEVICE_ID_LENGTH] = {};
            char id[agora::rtc::MAX_DEVICE_ID_LENGTH] = {};
            if (list->getDevice(index, name, id) != 0) continue;
            (*devices)[BufferText(id)] = BufferText(name);
        }
        return true;
    });
}

void CVoicelink::queryDevices() {
    Guarded([&] {
        voicelink::DeviceMap speakers, mics;
        // Without an engine (after uninit) the lists are empty and the reply says so.
        const bool ok = engine != nullptr;
        ReadDevices(true, &speakers);
        ReadDevices(false, &mics);
        Reply(&IVoicelinkCallback::onDevices, voicelink::DevicesMessage(ok, speakers, mics));
    });
}

void CVoicelink::selectMic(const char* deviceId) {
    Guarded([&] {
        const bool ok = WithDeviceManager(
            [&](IAudioDeviceManager* manager) { return manager->setRecordingDevice(deviceId) == 0; });
        ReplyState(&IVoicelinkCallback::onSelectMic, ok);
    });
}

void CVoicelink::selectSpeaker(const char* deviceId) {
    Guarded([&] {
        const bool ok = WithDeviceManager(
            [&](IAudioDeviceManager* manager) { return manager->setPlaybackDevice(deviceId) == 0; });
        ReplyState(&IVoicelinkCallback::onSelectSpeaker, ok);
    });
}

void CVoicelink::setSpeakerVolume(int volume) {
    Guarded([&] {
        bool ok = false;
        if (engine && volume > 0) {
            ok = engine->adjustPlaybackSignalVolume(volume) == 0;
        } else if (engine && volume == 0) {
            // Silence covers the mixed-in file's playout as well.
            ok = engine->adjustPlaybackSignalVolume(0) == 0 && engine->adjustAudioMixingPlayoutVolume(0) == 0;
        }
        ReplyState(&IVoicelinkCallback::onSpeakerVolume, ok);
    });
}

void CVoicelink::setMicVolume(int volume) {
    Guarded([&] {
        const bool ok = engine && volume >= 0 && engine->adjustRecordingSignalVolume(volume) == 0;
        ReplyState(&IVoicelinkCallback::onMicVolume, ok);
    });
}

void CVoicelink::muteMic(bool mute) {
    Guarded([&] {
        const bool ok = engine && engine->muteLocalAudioStream(mute) == 0;
        ReplyState(&IVoicelinkCallback::onMuteMic, ok);
    });
}

void CVoicelink::reserved() {}

void CVoicelink::setRole(int role) {
    Guarded([&] {
        const bool ok = engine && engine->setClientRole(role) == 0;
        ReplyState(&IVoicelinkCallback::onSetRole, ok);
    });
}

int CVoicelink::join(const char* token, const char* channelId, const char* info, unsigned int uid) {
    return Guarded(kNoEngine,
                   [&] { return engine ? engine->joinChannel(token, channelId, info, uid) : kNoEngine; });
}

int CVoicelink::leave() {
    return Guarded(kNoEngine, [&] { return engine ? engine->leaveChannel() : kNoEngine; });
}

int CVoicelink::startMixing(const char* filePath) {
    return Guarded(kNoEngine,
                   [&] { return engine ? engine->startAudioMixing(filePath, false, false, 1) : kNoEngine; });
}

void CVoicelink::stopMixing() {
    Guarded([&] {
        const bool ok = engine && engine->stopAudioMixing() == 0;
        ReplyState(&IVoicelinkCallback::onStopMixing, ok);
    });
}

int CVoicelink::pauseMixing() {
    return Guarded(kNoEngine, [&] { return engine ? engine->pauseAudioMixing() : kNoEngine; });
}

void CVoicelink::resumeMixing() {
    Guarded([&] {
        const bool ok = engine && engine->resumeAudioMixing() == 0;
        ReplyState(&IVoicelinkCallback::onResumeMixing, ok);
    });
}

void CVoicelink::setMixingVolume(int volume) {
    Guarded([&] {
        const bool ok = engine && engine->adjustAudioMixingVolume(volume) == 0;
        ReplyState(&IVoicelinkCallback::onMixingVolume, ok);
    });
}

void CVoicelink::getMixingDuration() {
    Guarded([&] {
        const int result = engine ? engine->getAudioMixingDuration() : kNoEngine;
        Reply(&IVoicelinkCallback::onMixingDuration, voicelink::QueryMessage("duration", result));
    });
}

void CVoicelink::getMixingPosition() {
    Guarded([&] {
        const int result = engine ? engine->getAudioMixingCurrentPosition() : kNoEngine;
        Reply(&IVoicelinkCallback::onMixingPosition, voicelink::QueryMessage("position", result));
    });
}

void CVoicelink::enableLoopback(bool enable) {
    Guarded([&] {
        if (engine && enable) engine->enableLoopbackRecording(true, nullptr);
    });
}
