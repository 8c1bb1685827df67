// CVoicelink: the plug-in object behind IVoicelink. It owns one engine from the engine
// factory and answers each operation through the host callback (see IVoicelink.h).
//
// Threads: every operation runs on the host's calling thread and delivers its reply there
// before returning. Engine threads only read the callback pointer, through Callback().
// Failure: no operation throws; without an engine (the factory gave none, or after uninit)
// operations make no engine call, reply "state" 0 and return false or kNoEngine.
#pragma once

#include <atomic>

#include "voicelink/IVoicelink.h"
#include "voicelink/Messages.h"
#include "voicelink/engine/RtcEngine.h"

class CEventHandler;

class CVoicelink final : public IVoicelink {
public:
    // Returned by join, leave, startMixing and pauseMixing when there is no engine.
    static const int kNoEngine = -1;

    // Creates the engine (null if the factory fails) and the event handler.
    CVoicelink();
    // Releases the engine if the host did not call uninit, so that no event reaches a freed
    // object, then frees the event handler.
    ~CVoicelink();
    CVoicelink(const CVoicelink&) = delete;
    CVoicelink& operator=(const CVoicelink&) = delete;

    bool init(const char* appId, IVoicelinkCallback* callback) override;
    bool uninit() override;
    void queryDevices() override;
    void selectMic(const char* deviceId) override;
    void selectSpeaker(const char* deviceId) override;
    void setSpeakerVolume(int volume) override;
    void setMicVolume(int volume) override;
    void muteMic(bool mute) override;
    void reserved() override;
    void setRole(int role) override;
    int join(const char* token, const char* channelId, const char* info, unsigned int uid) override;
    int leave() override;
    int startMixing(const char* filePath) override;
    void stopMixing() override;
    int pauseMixing() override;
    void resumeMixing() override;
    void setMixingVolume(int volume) override;
    void getMixingDuration() override;
    void getMixingPosition() override;
    void enableLoopback(bool enable) override;

    // The host callback stored by the last successful init, or null. Any thread.
    IVoicelinkCallback* Callback() const { return callback.load(std::memory_order_acquire); }

private:
    // Delivers `message` to `op` when a callback is stored.
    void Reply(voicelink::CallbackOp op, const Json::Value& message);
    // Replies {"error":0,"state":ok} through `op`.
    void ReplyState(voicelink::CallbackOp op, bool ok) { Reply(op, voicelink::StateMessage(ok)); }
    bool StartEngine(const char* appId, IVoicelinkCallback* host);
    // Reads one direction's devices into `devices`; false if the manager could not be had.
    bool ReadDevices(bool playback, voicelink::DeviceMap* devices);
    // Runs `set` on the audio device manager; false without an engine or manager.
    template <class Setter>
    bool WithDeviceManager(Setter set);

    agora::rtc::IRtcEngine* engine;
    CEventHandler* handler;
    std::atomic<IVoicelinkCallback*> callback;
};
