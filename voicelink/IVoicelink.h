// voicelink.dll: voice chat for a host client. The public header for hosts.
//
// Call order (host thread; the host creates and destroys the object from one thread):
//   1. createVoicelinkInstance()            -> the one plug-in object (repeated calls return it)
//   2. init(appId, callback)                -> true once the engine is running
//   3. any other IVoicelink operation       -> only after init returned true
//   4. uninit()                             -> releases the engine; its onUninit reply is the
//                                              last call the callback ever gets
//   5. destoryVoicelinkInstance()           -> frees the object; a later create starts afresh
//
// Replies: most operations answer through one IVoicelinkCallback operation with a compact
// JSON object such as {"error":0,"state":1}. "state" is 1 for success and 0 for failure,
// "error" is 0 for every operation reply. The reply is delivered on the calling thread as the
// operation's last step before it returns, and only while a callback is stored (from a
// successful init until uninit).
// join, leave, startMixing and pauseMixing return the engine's result instead (0 success) and
// their outcome arrives later as an event message.
//
// Events: onJoined, onLeft, onMixingStarted, onMixingPaused, onMixingStopped, onSpeakerLevels,
// onLinkQuality, onTokenRequired, onConnectionDropped and onReconnecting arrive on the engine's
// own threads, possibly while the host thread is receiving a reply. The callback must accept
// calls from any thread at any time between init and the return of uninit.
// A callback must return promptly. Re-entry from inside a callback:
// - A reply's handler may call uninit (say, onInit with "state" 0). uninit releases the engine,
//   delivers onUninit inside that handler and returns; the operation that replied then
//   returns without delivering anything more.
// - An event's handler runs on an engine thread, which a synchronous release has to wait for:
//   uninit called from inside it, or from inside a reply to an operation it called, is
//   refused: it returns false and changes nothing. Call it again from a host thread.
// - No callback calls destoryVoicelinkInstance: the operation or event that is calling back is
//   still running on the object.
// A callback that waits for another host thread running uninit (a lock that thread holds, a
// message it should pump) deadlocks uninit, which waits for the operations and messages in
// flight on every other thread.
//
// Threads: the IVoicelink operations may also come from other host threads. One that races
// uninit either ends its engine calls before uninit releases the engine (its reply, if it is
// delivered at all, comes before onUninit) or finds no engine and fails as below; none ever
// reaches a released engine.
//
// Ownership: the text handed to a callback operation is NUL-terminated and valid only during
// the call; copy it to keep it. The plug-in never frees the callback object; the host keeps it
// alive until uninit has returned: a callback given to a successful init stays in use until
// then, even when a later init replaces it (messages already on their way may still reach it).
// Once uninit has returned the host may free it; the plug-in keeps no reference to it.
// The host never deletes the IVoicelink object: it calls destoryVoicelinkInstance. Text
// arguments are NUL-terminated narrow strings owned by the host and read only during the call.
//
// Failure: nothing is thrown across this boundary. Called without an engine (the engine could
// not be created) or once uninit has begun, an operation makes no engine call, delivers
// nothing and returns a failure value (false or a negative number) where it returns one.
#pragma once

class IVoicelinkCallback {
public:
    virtual void onInit(const char* json) = 0;
    virtual void onUninit(const char* json) = 0;
    virtual void onDevices(const char* json) = 0;
    virtual void onSelectMic(const char* json) = 0;
    virtual void onSelectSpeaker(const char* json) = 0;
    virtual void onSpeakerVolume(const char* json) = 0;
    virtual void onMicVolume(const char* json) = 0;
    virtual void onMuteMic(const char* json) = 0;
    virtual void onJoined(const char* json) = 0;
    // Never called by the plug-in; they keep their places in the interface.
    virtual void reserved1(const char* json) = 0;
    virtual void reserved2(const char* json) = 0;
    virtual void onLeft(const char* json) = 0;
    virtual void onSetRole(const char* json) = 0;
    // Mixing playing {"error":0,"state":1} or failed {"error":1,"state":0}.
    virtual void onMixingStarted(const char* json) = 0;
    virtual void onStopMixing(const char* json) = 0;
    virtual void onMixingPaused(const char* json) = 0;
    virtual void onResumeMixing(const char* json) = 0;
    // "error" carries the engine's reason code.
    virtual void onMixingStopped(const char* json) = 0;
    virtual void onMixingVolume(const char* json) = 0;
    virtual void onMixingDuration(const char* json) = 0;
    virtual void onMixingPosition(const char* json) = 0;
    // {"data":[{"level":L,"uid":U},...],"error":0,"state":1}; "data" is null with no speakers.
    virtual void onSpeakerLevels(const char* json) = 0;
    virtual void onLinkQuality(const char* json) = 0;
    virtual void onTokenRequired(const char* json) = 0;
    virtual void onConnectionDropped(const char* json) = 0;
    virtual void onReconnecting(const char* json) = 0;

protected:
    ~IVoicelinkCallback() = default;
};

class IVoicelink {
public:
    // Starts the engine with the host's application id; replies onInit when a callback is
    // stored afterwards. A failed first init replies nothing; a failed later init reports
    // "state" 0 to the callback of the earlier success and keeps it. After uninit it fails and
    // replies nothing.
    virtual bool init(const char* appId, IVoicelinkCallback* callback) = 0;
    // Waits for operations in flight on other threads, releases the engine synchronously,
    // waits for the replies and event messages other threads are still delivering, then replies
    // onUninit if there was an engine and forgets the callback: nothing reaches it after that
    // reply. Called while another thread's uninit is under way, it returns once that one has
    // replied (at once from inside a reply's handler, which that uninit waits for). True,
    // except inside an event's handler (see above): false, nothing done.
    virtual bool uninit() = 0;
    // onDevices: "speak_devices" and "mic_devices", arrays of {"deviceId","groupId","label"}
    // ordered by id, or null when there is none.
    virtual void queryDevices() = 0;
    virtual void selectMic(const char* deviceId) = 0;
    virtual void selectSpeaker(const char* deviceId) = 0;
    virtual void setSpeakerVolume(int volume) = 0;
    virtual void setMicVolume(int volume) = 0;
    virtual void muteMic(bool mute) = 0;
    virtual void reserved() = 0;
    virtual void setRole(int role) = 0;
    virtual int join(const char* token, const char* channelId, const char* info, unsigned int uid) = 0;
    virtual int leave() = 0;
    virtual int startMixing(const char* filePath) = 0;
    virtual void stopMixing() = 0;
    virtual int pauseMixing() = 0;
    virtual void resumeMixing() = 0;
    virtual void setMixingVolume(int volume) = 0;
    // onMixingDuration / onMixingPosition: "duration" / "position" in milliseconds.
    virtual void getMixingDuration() = 0;
    virtual void getMixingPosition() = 0;
    virtual void enableLoopback(bool enable) = 0;

protected:
    ~IVoicelink() = default;
};

// Exports of voicelink.dll, by name (and ordinals 1 and 2), C linkage, host thread only.
typedef IVoicelink* (*CreateVoicelinkInstanceFn)();
typedef void (*DestoryVoicelinkInstanceFn)();

#if !defined(_WIN32)
#define VOICELINK_API
#elif defined(VOICELINK_BUILDING_DLL)
#define VOICELINK_API __declspec(dllexport)
#else
#define VOICELINK_API __declspec(dllimport)
#endif

extern "C" {
VOICELINK_API IVoicelink* createVoicelinkInstance();
VOICELINK_API void destoryVoicelinkInstance();
}
