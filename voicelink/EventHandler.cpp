/*
 * Turns each engine event into a JSON message using the Messages.h builders and hands it to the
 * sink together with the callback operation it belongs to. All building and delivery runs inside
 * NothingEscapes, so no exception leaves an engine callback. Some events are filtered out before
 * anything is built: a null speaker array, mixing states that have no message, and any connection
 * state other than reconnecting.
 */
#include "voicelink/EventHandler.h"

namespace {

// Runs one event's work on the engine's thread: whatever building or delivering the message
// throws is caught here, and the message is dropped.
template <class Work>
void NothingEscapes(Work work) noexcept {
    // The catch-all is required: an exception leaving a noexcept function would call
    // std::terminate inside the engine's thread.
    try {
        work();
    } catch (...) {
    }
}

}  // namespace

void CEventHandler::onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid, int elapsed) {
    // The lambda captures by reference; this is sound because NothingEscapes runs it before the
    // event entry returns.
    NothingEscapes([&] { sink->DeliverEvent(&IVoicelinkCallback::onJoined, voicelink::JoinedMessage(uid)); });
}

void CEventHandler::onLeaveChannel(const agora::rtc::RtcStats& stats) {
    NothingEscapes([&] { sink->DeliverEvent(&IVoicelinkCallback::onLeft, voicelink::StateMessage(true)); });
}

void CEventHandler::onConnectionLost() {
    NothingEscapes(
        [&] { sink->DeliverEvent(&IVoicelinkCallback::onConnectionDropped, voicelink::StateMessage(true)); });
}

void CEventHandler::onRequestToken() {
    NothingEscapes(
        [&] { sink->DeliverEvent(&IVoicelinkCallback::onTokenRequired, voicelink::StateMessage(true)); });
}

void CEventHandler::onNetworkQuality(agora::rtc::uid_t uid, int txQuality, int rxQuality) {
    NothingEscapes([&] {
        sink->DeliverEvent(&IVoicelinkCallback::onLinkQuality,
                           voicelink::LinkQualityMessage(uid, txQuality, rxQuality));
    });
}

void CEventHandler::onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                                            unsigned int speakerNumber, int totalVolume) {
    // A null array is dropped even when speakerNumber is 0, so that event produces no message at
    // all.
    if (!speakers) return;
    NothingEscapes([&] {
        sink->DeliverEvent(&IVoicelinkCallback::onSpeakerLevels,
                           voicelink::SpeakerLevelsMessage(speakers, speakerNumber));
    });
}

void CEventHandler::onAudioMixingStateChanged(int state, int errorCode) {
    NothingEscapes([&] {
        voicelink::CallbackOp op = nullptr;
        Json::Value message;
        // MixingStateMessage fills op and message only for the states it knows. For any other
        // state it returns false and nothing is delivered.
        if (voicelink::MixingStateMessage(state, errorCode, &op, &message)) sink->DeliverEvent(op, message);
    });
}

void CEventHandler::onConnectionStateChanged(int state, int reason) {
    // Every state except reconnecting is ignored here. Joining, leaving and loss arrive through
    // their own events.
    if (state != agora::rtc::CONNECTION_STATE_RECONNECTING) return;
    NothingEscapes(
        [&] { sink->DeliverEvent(&IVoicelinkCallback::onReconnecting, voicelink::StateMessage(true)); });
}
