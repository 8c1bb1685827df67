// CVoicelink: the plug-in object behind IVoicelink. It owns one engine from the engine
// factory and answers each operation through the host callback (see IVoicelink.h).
//
// Threads: every operation runs on the host's calling thread and delivers its reply there
// before returning. Engine threads reach the callback only through DeliverEvent, called by
// the engine's event handler (EventHandler.h).
// Operations may race uninit from other host threads: each one holds the engine while it
// works with it (a lease), and uninit takes the engine away, waits for the leases in flight
// and only then releases it, so no operation ever reaches a released engine.
// Every message, reply or event, counts as a delivery while the host handles it; uninit waits
// for the deliveries of other threads before it replies onUninit, so nothing follows that
// reply. A reply is the last thing its operation does, after its lease has ended: a handler
// may call uninit from inside it, which then waits for no lease or delivery of its own thread,
// and the operation touches no engine after the reply. Inside an event, on an engine thread,
// uninit is refused: a synchronous release there would wait for the very thread running it.
// An uninit that finds the engine already taken waits until the one under way has replied.
// Lock order: `gate` is the plug-in's only lock and the innermost one. It is held only to read
// or change `engine`, `callback` and the two counts, never while calling the engine or the
// host, so no engine or host lock is ever taken under it and an engine thread blocked in the
// host cannot block an operation that waits for it.
// Failure: no operation throws; without an engine (the factory gave none, or uninit has begun)
// operations make no engine call, deliver nothing and return false or kNoEngine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "voicelink/EventHandler.h"
#include "voicelink/IVoicelink.h"
#include "voicelink/Messages.h"
#include "voicelink/engine/RtcEngine.h"

class CVoicelink final : public IVoicelink, private IEventSink {
public:
    // Returned by join, leave, startMixing and pauseMixing when there is no engine.
    static const int kNoEngine = -1;

    // Creates the engine (null if the factory fails) and the event handler.
    CVoicelink();
    // Releases the engine if the host did not call uninit, so that no event reaches a freed
    // object, then frees the event handler. Host thread, with no operation running.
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

private:
    class Lease;

    // Delivers an engine event to the host callback stored by the last successful init, on
    // the engine's thread; does nothing when none is stored (before init, or once uninit has
    // cleared it). The delivery counts as in flight until the host returns: uninit waits for
    // it before it replies onUninit, so no event reaches the callback after that reply; an
    // uninit the host calls from inside it is refused.
    void DeliverEvent(voicelink::CallbackOp op, const Json::Value& message) override;

    // Runs `deliver(callback)` as a delivery (see DeliverEvent); `event` tells an engine
    // event from an operation's reply.
    template <class Deliver>
    void WithCallback(bool event, Deliver deliver) {
        IVoicelinkCallback* host = BeginDelivery(event);
        if (!host) return;
        struct End {
            CVoicelink* self;
            bool event;
            ~End() { self->EndDelivery(event); }
        } end{this, event};
        deliver(host);
    }
    // Runs `work(engine)` under a lease and, once the lease has ended, replies the message it
    // returns through `op`. Without an engine it does neither.
    template <class Work>
    void Answer(voicelink::CallbackOp op, Work work);
    // Delivers `message` to `op` of the stored callback, if any, on the calling thread. Called
    // with no lease held, as the operation's last step.
    void Reply(voicelink::CallbackOp op, const Json::Value& message);
    // Replies {"error":0,"state":ok} through `op`.
    void ReplyState(voicelink::CallbackOp op, bool ok) { Reply(op, voicelink::StateMessage(ok)); }
    bool StartEngine(agora::rtc::IRtcEngine* engine, const char* appId, IVoicelinkCallback* host);
    // Reads one direction's devices into `devices`; false if the manager could not be had.
    bool ReadDevices(agora::rtc::IRtcEngine* engine, bool playback, voicelink::DeviceMap* devices);
    // Runs `set` on the engine's audio device manager; false without a manager.
    template <class Setter>
    bool WithDeviceManager(agora::rtc::IRtcEngine* engine, Setter set);
    // Counts a delivery to the stored callback, for all threads and for this one, and returns
    // that callback; null, counting nothing, when none is stored.
    IVoicelinkCallback* BeginDelivery(bool event);
    void EndDelivery(bool event);

    agora::rtc::IRtcEngine* engine;  // guarded by `gate`; null once uninit has begun
    CEventHandler* handler;
    // Written under `gate`; deliveries read it there as they begin.
    std::atomic<IVoicelinkCallback*> callback;

    std::mutex gate;
    // Signalled when `leases` falls to 0, `deliveries` falls, or `uninitializing` is cleared.
    std::condition_variable idle;
    int leases = 0;               // operations holding `engine`
    int deliveries = 0;           // replies and event messages being delivered to `callback`
    bool uninitializing = false;  // an uninit has taken the engine and not yet replied
};
