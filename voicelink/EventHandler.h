// CEventHandler: receives the engine's events and hands each one to its sink as a JSON
// message (see Messages.h); CVoicelink is the sink and delivers it to the host callback.
//
// Threads: events arrive on any engine thread, several at once; each is handed to the sink at
// the moment of the event, and the sink drops it when no host callback is stored (before
// init, or once uninit has cleared it). Nothing escapes an event entry: exceptions are caught
// and the message is dropped.
// Lifetime: created by its CVoicelink, which frees it only once the engine is released (after
// a synchronous release no event can be in flight).
#pragma once

#include "voicelink/Messages.h"
#include "voicelink/engine/RtcEngine.h"

// Where the engine's events go.
class IEventSink {
public:
    // Delivers `message` to `op` of the host callback, if one is stored. Any engine thread;
    // returns once the host has handled it.
    virtual void DeliverEvent(voicelink::CallbackOp op, const Json::Value& message) = 0;

protected:
    ~IEventSink() = default;
};

class CEventHandler final : public agora::rtc::IRtcEngineEventHandler {
public:
    explicit CEventHandler(IEventSink* sink) : sink(sink) {}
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
    IEventSink* sink;
};
