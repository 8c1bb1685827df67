#include "voicelink/EventHandler.h"

#include "voicelink/Messages.h"
#include "voicelink/Voicelink.h"

using voicelink::buildReply;

void CEventHandler::onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid, int elapsed) {
    try {
        owner->WithEventCallback([&](IVoicelinkCallback* callback) {
            buildReply(callback, &IVoicelinkCallback::onJoined, voicelink::JoinedMessage(uid));
        });
    } catch (...) {
    }
}

void CEventHandler::onLeaveChannel(const agora::rtc::RtcStats& stats) {
    try {
        owner->WithEventCallback([&](IVoicelinkCallback* callback) {
            buildReply(callback, &IVoicelinkCallback::onLeft, voicelink::StateMessage(true));
        });
    } catch (...) {
    }
}

void CEventHandler::onConnectionLost() {
    try {
        owner->WithEventCallback([&](IVoicelinkCallback* callback) {
            buildReply(callback, &IVoicelinkCallback::onConnectionDropped, voicelink::StateMessage(true));
        });
    } catch (...) {
    }
}

void CEventHandler::onRequestToken() {
    try {
        owner->WithEventCallback([&](IVoicelinkCallback* callback) {
            buildReply(callback, &IVoicelinkCallback::onTokenRequired, voicelink::StateMessage(true));
        });
    } catch (...) {
    }
}

void CEventHandler::onNetworkQuality(agora::rtc::uid_t uid, int txQuality, int rxQuality) {
    try {
        owner->WithEventCallback([&](IVoicelinkCallback* callback) {
            buildReply(callback, &IVoicelinkCallback::onLinkQuality,
                       voicelink::LinkQualityMessage(uid, txQuality, rxQuality));
        });
    } catch (...) {
    }
}

void CEventHandler::onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                                            unsigned int speakerNumber, int totalVolume) {
    try {
        if (!speakers) return;
        owner->WithEventCallback([&](IVoicelinkCallback* callback) {
            buildReply(callback, &IVoicelinkCallback::onSpeakerLevels,
                       voicelink::SpeakerLevelsMessage(speakers, speakerNumber));
        });
    } catch (...) {
    }
}

void CEventHandler::onAudioMixingStateChanged(int state, int errorCode) {
    try {
        voicelink::CallbackOp op = nullptr;
        Json::Value message;
        if (!voicelink::MixingStateMessage(state, errorCode, &op, &message)) return;
        owner->WithEventCallback([&](IVoicelinkCallback* callback) { buildReply(callback, op, message); });
    } catch (...) {
    }
}

void CEventHandler::onConnectionStateChanged(int state, int reason) {
    try {
        if (state != agora::rtc::CONNECTION_STATE_RECONNECTING) return;
        owner->WithEventCallback([&](IVoicelinkCallback* callback) {
            buildReply(callback, &IVoicelinkCallback::onReconnecting, voicelink::StateMessage(true));
        });
    } catch (...) {
    }
}
