#include "voicelink/Voicelink.h"

#include <cstring>
#include <new>

using agora::rtc::IAudioDeviceCollection;
using agora::rtc::IAudioDeviceManager;
using agora::rtc::IRtcEngine;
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

// The deliveries this thread is making right now, nested when a handler calls the plug-in
// again: all of them, and the events among them. Kept per thread rather than per object, as
// there is one plug-in object at a time and a delivery ends before its object is freed.
struct ThreadDeliveries {
    int all;
    int events;
};
thread_local ThreadDeliveries t_delivering = {0, 0};

// Text of a device buffer up to its first NUL, never past the buffer's end.
std::string BufferText(const char* buffer) {
    return std::string(buffer, strnlen(buffer, agora::rtc::MAX_DEVICE_ID_LENGTH));
}

}  // namespace

// One operation's hold on the engine: uninit releases the engine only once every lease has
// ended. Engine() is null when there is no engine (never created, or uninit has begun).
class CVoicelink::Lease {
public:
    explicit Lease(CVoicelink* owner) : owner(owner) {
        std::lock_guard<std::mutex> hold(owner->gate);
        held = owner->engine;
        if (held) ++owner->leases;
    }
    ~Lease() {
        if (!held) return;
        // Notified under the lock: once uninit can see the count fall, this lease must not
        // touch the object again.
        std::lock_guard<std::mutex> hold(owner->gate);
        if (--owner->leases == 0) owner->idle.notify_all();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    IRtcEngine* Engine() const { return held; }

private:
    CVoicelink* owner;
    IRtcEngine* held;
};

CVoicelink::CVoicelink() : engine(CreateEngine()), handler(new CEventHandler(this)), callback(nullptr) {}

CVoicelink::~CVoicelink() {
    if (engine) engine->release(true);
    engine = nullptr;
    delete handler;
}

void CVoicelink::DeliverEvent(CallbackOp op, const Json::Value& message) {
    WithCallback(true, [&](IVoicelinkCallback* host) { voicelink::buildReply(host, op, message); });
}

void CVoicelink::Reply(CallbackOp op, const Json::Value& message) {
    WithCallback(false, [&](IVoicelinkCallback* host) { voicelink::buildReply(host, op, message); });
}

template <class Work>
void CVoicelink::Answer(CallbackOp op, Work work) {
    Json::Value message;
    {
        Lease lease(this);
        if (!lease.Engine()) return;
        message = work(lease.Engine());
    }
    Reply(op, message);
}

IVoicelinkCallback* CVoicelink::BeginDelivery(bool event) {
    std::lock_guard<std::mutex> hold(gate);
    IVoicelinkCallback* host = callback.load(std::memory_order_acquire);
    if (!host) return nullptr;
    ++deliveries;
    ++t_delivering.all;
    if (event) ++t_delivering.events;
    return host;
}

void CVoicelink::EndDelivery(bool event) {
    --t_delivering.all;
    if (event) --t_delivering.events;
    // Every decrease, not only the last: an uninit inside a reply waits for the count to fall
    // to its own thread's deliveries. Notified under the lock, as a lease is.
    std::lock_guard<std::mutex> hold(gate);
    --deliveries;
    idle.notify_all();
}

bool CVoicelink::StartEngine(IRtcEngine* engine, const char* appId, IVoicelinkCallback* host) {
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
        bool ok = false;
        {
            Lease lease(this);
            if (!lease.Engine()) return false;
            ok = StartEngine(lease.Engine(), appId, host);
            if (ok) {
                std::lock_guard<std::mutex> hold(gate);
                callback.store(host, std::memory_order_release);
            }
        }
        ReplyState(&IVoicelinkCallback::onInit, ok);
        return ok;
    });
}

bool CVoicelink::uninit() {
    // Inside an event, on an engine thread: a synchronous release would wait for this very
    // thread to end. Refused, with the engine and the callback left as they are.
    if (t_delivering.events > 0) return false;
    Guarded([&] {
        // Replies this thread is delivering: the host calls uninit from inside their handlers,
        // so they cannot end before it returns. No lease of this thread is held here, as no
        // operation calls the host under one.
        const int mine = t_delivering.all;
        IRtcEngine* released = nullptr;
        {
            std::unique_lock<std::mutex> hold(gate);
            // From here on operations find no engine; those already holding it finish first.
            released = engine;
            engine = nullptr;
            if (!released) {
                // Another thread's uninit may be under way: return only once it has replied,
                // as the host may free its callback then. Not while this thread is delivering
                // a reply, which that uninit is waiting for.
                if (mine == 0) idle.wait(hold, [this] { return !uninitializing; });
                return;
            }
            uninitializing = true;
            idle.wait(hold, [this] { return leases == 0; });
        }
        struct Finished {
            CVoicelink* self;
            ~Finished() {
                std::lock_guard<std::mutex> hold(self->gate);
                self->uninitializing = false;
                self->idle.notify_all();
            }
        } finished{this};
        // Synchronous: the engine's threads have ended when it returns. Events delivered
        // meanwhile still reach the callback, which the host keeps until this call returns.
        released->release(true);
        IVoicelinkCallback* host = nullptr;
        {
            std::unique_lock<std::mutex> hold(gate);
            // The host may free its callback once we return: nothing reaches it after
            // onUninit, not even an event an engine delivers late on a thread of its own.
            host = callback.exchange(nullptr, std::memory_order_acq_rel);
            idle.wait(hold, [&] { return deliveries == mine; });
        }
        // Counted as this thread's own delivery: an uninit called from inside onUninit then
        // returns at once instead of waiting for this one to finish.
        struct Delivering {
            Delivering() { ++t_delivering.all; }
            ~Delivering() { --t_delivering.all; }
        } delivering;
        voicelink::buildReply(host, &IVoicelinkCallback::onUninit, voicelink::StateMessage(true));
    });
    return true;
}

template <class Setter>
bool CVoicelink::WithDeviceManager(IRtcEngine* engine, Setter set) {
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

bool CVoicelink::ReadDevices(IRtcEngine* engine, bool playback, voicelink::DeviceMap* devices) {
    return WithDeviceManager(engine, [&](IAudioDeviceManager* manager) {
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
        Answer(&IVoicelinkCallback::onDevices, [&](IRtcEngine* engine) {
            voicelink::DeviceMap speakers, mics;
            ReadDevices(engine, true, &speakers);
            ReadDevices(engine, false, &mics);
            return voicelink::DevicesMessage(true, speakers, mics);
        });
    });
}

void CVoicelink::selectMic(const char* deviceId) {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onSelectMic, [&](IRtcEngine* engine) {
            return voicelink::StateMessage(WithDeviceManager(engine, [&](IAudioDeviceManager* manager) {
                return manager->setRecordingDevice(deviceId) == 0;
            }));
        });
    });
}

void CVoicelink::selectSpeaker(const char* deviceId) {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onSelectSpeaker, [&](IRtcEngine* engine) {
            return voicelink::StateMessage(WithDeviceManager(engine, [&](IAudioDeviceManager* manager) {
                return manager->setPlaybackDevice(deviceId) == 0;
            }));
        });
    });
}

void CVoicelink::setSpeakerVolume(int volume) {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onSpeakerVolume, [&](IRtcEngine* engine) {
            bool ok = false;
            if (volume > 0) {
                ok = engine->adjustPlaybackSignalVolume(volume) == 0;
            } else if (volume == 0) {
                // Silence covers the mixed-in file's playout as well.
                ok = engine->adjustPlaybackSignalVolume(0) == 0 &&
                     engine->adjustAudioMixingPlayoutVolume(0) == 0;
            }
            return voicelink::StateMessage(ok);
        });
    });
}

void CVoicelink::setMicVolume(int volume) {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onMicVolume, [&](IRtcEngine* engine) {
            return voicelink::StateMessage(volume >= 0 && engine->adjustRecordingSignalVolume(volume) == 0);
        });
    });
}

void CVoicelink::muteMic(bool mute) {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onMuteMic, [&](IRtcEngine* engine) {
            return voicelink::StateMessage(engine->muteLocalAudioStream(mute) == 0);
        });
    });
}

void CVoicelink::reserved() {}

void CVoicelink::setRole(int role) {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onSetRole,
               [&](IRtcEngine* engine) { return voicelink::StateMessage(engine->setClientRole(role) == 0); });
    });
}

int CVoicelink::join(const char* token, const char* channelId, const char* info, unsigned int uid) {
    return Guarded(kNoEngine, [&] {
        Lease lease(this);
        return lease.Engine() ? lease.Engine()->joinChannel(token, channelId, info, uid) : kNoEngine;
    });
}

int CVoicelink::leave() {
    return Guarded(kNoEngine, [&] {
        Lease lease(this);
        return lease.Engine() ? lease.Engine()->leaveChannel() : kNoEngine;
    });
}

int CVoicelink::startMixing(const char* filePath) {
    return Guarded(kNoEngine, [&] {
        Lease lease(this);
        return lease.Engine() ? lease.Engine()->startAudioMixing(filePath, false, false, 1) : kNoEngine;
    });
}

void CVoicelink::stopMixing() {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onStopMixing,
               [&](IRtcEngine* engine) { return voicelink::StateMessage(engine->stopAudioMixing() == 0); });
    });
}

int CVoicelink::pauseMixing() {
    return Guarded(kNoEngine, [&] {
        Lease lease(this);
        return lease.Engine() ? lease.Engine()->pauseAudioMixing() : kNoEngine;
    });
}

void CVoicelink::resumeMixing() {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onResumeMixing,
               [&](IRtcEngine* engine) { return voicelink::StateMessage(engine->resumeAudioMixing() == 0); });
    });
}

void CVoicelink::setMixingVolume(int volume) {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onMixingVolume, [&](IRtcEngine* engine) {
            return voicelink::StateMessage(engine->adjustAudioMixingVolume(volume) == 0);
        });
    });
}

void CVoicelink::getMixingDuration() {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onMixingDuration, [&](IRtcEngine* engine) {
            return voicelink::QueryMessage("duration", engine->getAudioMixingDuration());
        });
    });
}

void CVoicelink::getMixingPosition() {
    Guarded([&] {
        Answer(&IVoicelinkCallback::onMixingPosition, [&](IRtcEngine* engine) {
            return voicelink::QueryMessage("position", engine->getAudioMixingCurrentPosition());
        });
    });
}

void CVoicelink::enableLoopback(bool enable) {
    Guarded([&] {
        Lease lease(this);
        if (lease.Engine() && enable) lease.Engine()->enableLoopbackRecording(true, nullptr);
    });
}
