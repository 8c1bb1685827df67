// The voice engine's public interfaces, as the plug-in binds them from agora_rtc_sdk.dll.
//
// Layouts and virtual slot orders are part of the binary contract with the engine library:
// never reorder, insert or remove a virtual operation here. The engine object comes from the
// library's factory (exported at ordinal 2, imported by ordinal), is driven from the host's
// thread, and delivers events on threads of its own to the IRtcEngineEventHandler given in
// initialize. Results are ints: 0 means success unless an operation says otherwise.
#pragma once

namespace agora {
namespace rtc {

typedef unsigned int uid_t;

// One speaker's record in a volume indication; records are 16 bytes apart.
struct AudioVolumeInfo {
    uid_t uid;
    unsigned int volume;
    unsigned int vad;
    unsigned int reserved;
};
static_assert(sizeof(AudioVolumeInfo) == 16, "volume records are 16 bytes apart");

// Call statistics handed to onLeaveChannel.
struct RtcStats {
    unsigned int duration;
    unsigned int txBytes;
    unsigned int rxBytes;
    unsigned int userCount;
};

// Audio-mixing state codes of onAudioMixingStateChanged.
enum AudioMixingStateCode {
    AUDIO_MIXING_STATE_PLAYING = 710,
    AUDIO_MIXING_STATE_PAUSED = 711,
    AUDIO_MIXING_STATE_STOPPED = 713,
    AUDIO_MIXING_STATE_FAILED = 714,
};

// Connection state of onConnectionStateChanged that means "reconnecting".
enum { CONNECTION_STATE_RECONNECTING = 4 };

// queryInterface identifier of the audio device manager.
enum { AGORA_IID_AUDIO_DEVICE_MANAGER = 1 };

// Live-broadcasting channel profile for setChannelProfile.
enum { CHANNEL_PROFILE_LIVE_BROADCASTING = 1 };

// Size of each buffer that getDevice fills.
enum { MAX_DEVICE_ID_LENGTH = 512 };

// Event sink implemented by the engine's user. Every event has an empty default, so an
// implementation overrides only what it handles. Events arrive on any engine thread.
class IRtcEngineEventHandler {
public:
    virtual void onJoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {}
    virtual void onLeaveChannel(const RtcStats& stats) {}
    virtual void onConnectionLost() {}
    virtual void onRequestToken() {}
    virtual void onNetworkQuality(uid_t uid, int txQuality, int rxQuality) {}
    virtual void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerNumber,
                                         int totalVolume) {}
    virtual void onAudioMixingStateChanged(int state, int errorCode) {}
    virtual void onConnectionStateChanged(int state, int reason) {}

protected:
    ~IRtcEngineEventHandler() = default;
};

// Arguments of initialize, in this field order.
struct RtcEngineContext {
    IRtcEngineEventHandler* eventHandler;
    const char* appId;
    void* context;
};

// A list of audio devices; the caller releases it after use.
class IAudioDeviceCollection {
public:
    virtual int getCount() = 0;
    // Fills name and id, each a caller buffer of MAX_DEVICE_ID_LENGTH bytes, with
    // NUL-terminated text; 0 on success.
    virtual int getDevice(int index, char* name, char* id) = 0;
    virtual void release() = 0;

protected:
    ~IAudioDeviceCollection() = default;
};

// The audio device manager from queryInterface; the caller releases it after every use.
class IAudioDeviceManager {
public:
    virtual IAudioDeviceCollection* enumeratePlaybackDevices() = 0;
    virtual IAudioDeviceCollection* enumerateRecordingDevices() = 0;
    virtual int setPlaybackDevice(const char* id) = 0;
    virtual int setRecordingDevice(const char* id) = 0;
    virtual void release() = 0;

protected:
    ~IAudioDeviceManager() = default;
};

// The engine, in the slot order its users rely on.
class IRtcEngine {
public:
    virtual int initialize(const RtcEngineContext& context) = 0;
    virtual int setChannelProfile(int profile) = 0;
    virtual int enableAudioVolumeIndication(int interval, int smooth, bool reportVad) = 0;
    // sync true: returns only after every engine thread has stopped and no event is in flight.
    virtual void release(bool sync) = 0;
    virtual int queryInterface(int iid, void** inter) = 0;
    virtual int joinChannel(const char* token, const char* channelId, const char* info, uid_t uid) = 0;
    virtual int leaveChannel() = 0;
    virtual int setClientRole(int role) = 0;
    virtual int muteLocalAudioStream(bool mute) = 0;
    virtual int adjustPlaybackSignalVolume(int volume) = 0;
    virtual int adjustRecordingSignalVolume(int volume) = 0;
    virtual int adjustAudioMixingPlayoutVolume(int volume) = 0;
    virtual int startAudioMixing(const char* filePath, bool loopback, bool replace, int cycle) = 0;
    virtual int stopAudioMixing() = 0;
    virtual int pauseAudioMixing() = 0;
    virtual int resumeAudioMixing() = 0;
    virtual int adjustAudioMixingVolume(int volume) = 0;
    // 0 or more is the answer in milliseconds; negative means failure.
    virtual int getAudioMixingDuration() = 0;
    virtual int getAudioMixingCurrentPosition() = 0;
    virtual int enableLoopbackRecording(bool enabled, const char* deviceName) = 0;

protected:
    ~IRtcEngine() = default;
};

}  // namespace rtc
}  // namespace agora

// The engine factory: a new engine object or null. Exported by agora_rtc_sdk.dll at ordinal 2.
extern "C" agora::rtc::IRtcEngine* createAgoraRtcEngine();
