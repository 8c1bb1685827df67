// CEventHandler: receives the engine's events and hands each one to the host callback as a
// JSON message (see Messages.h).
//
// Threads: events arrive on any engine thread, several at once; each reads the host callback
// at the moment of the event through CVoicelink::WithEventCallback and drops the event when
// none is stored (before init, or once uninit has cleared it). Nothing escapes an event entry:
// exceptions are caught and the message is dropped.
// Lifetime: created by its CVoicelink, which frees it only once the engine is released (after
// a synchronous release no event can be in flight).
#pragma once

#include "voicelink/engine/RtcEngine.h"

class CVoicelink;

class CEventHandler final : public agora::rtc::IRtcEngineEventHandler {
public:
    explicit CEventHandler(CVoicelink* owner) : owner(owner) {}
    ~CEventHandler() = default;
    CEventHandler(const CEventHandler&) = delete;
    CEventHandler& operator=(const CEventHandler&) = delete;

    void onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid, int elapsed) override;
    void onLeaveChannel(const agora::rtc::RtcStats& stats) override;
    void onConnectionLost() override;
    void onRequestToken() override;
    void onNetworkQuality(agora::rtc::uid_t uid, int txQuality, int rxQuality) override;
    void onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers, unsigned int speakerNumber,
                                 int totalVolume) override;
    void onAudioMixingStateChanged(int state, int errorCode) override;
    void onConnectionStateChanged(int state, int reason) override;

private:
    CVoicelink* owner;
};
