/*
 * Every builder starts from Envelope's state and error members and then adds its own keys.
 * WriteMessage turns a message into compact jsoncpp text, and buildReply writes that text and
 * calls the chosen callback operation through a member pointer. Nothing is shared between calls,
 * so each message is built independently on whatever thread asks for it.
 */
#include "voicelink/Messages.h"

namespace voicelink {
namespace {

Json::Value Envelope(int state, int error) {
    Json::Value message(Json::objectValue);
    message["state"] = state;
    message["error"] = error;
    return message;
}

// A null value rather than an empty array when the map is empty.
Json::Value DeviceArray(const DeviceMap& devices) {
    // A default Json::Value is null and becomes an array only on its first append, so an empty map
    // stays null. The same applies to "data" in SpeakerLevelsMessage.
    Json::Value list;
    for (const auto& device : devices) {
        Json::Value entry(Json::objectValue);
        entry["label"] = device.second;
        entry["deviceId"] = device.first;
        entry["groupId"] = "";
        list.append(entry);
    }
    return list;
}

}  // namespace

std::string WriteMessage(const Json::Value& message) {
    Json::FastWriter writer;
    // Without this, FastWriter would append a newline to every message.
    writer.omitEndingLineFeed();
    return writer.write(message);
}

Json::Value StateMessage(bool ok) {
    return Envelope(ok ? 1 : 0, 0);
}

Json::Value QueryMessage(const char* key, int result) {
    // A result of 1500 gives {"duration":1500,"error":0,"state":1}; a result of -3 gives
    // {"error":0,"state":0}, with no key.
    Json::Value message = Envelope(result >= 0 ? 1 : 0, 0);
    if (result >= 0) message[key] = result;
    return message;
}

Json::Value DevicesMessage(bool ok, const DeviceMap& speakers, const DeviceMap& mics) {
    Json::Value message = StateMessage(ok);
    message["speak_devices"] = DeviceArray(speakers);
    message["mic_devices"] = DeviceArray(mics);
    return message;
}

Json::Value JoinedMessage(unsigned int uid) {
    Json::Value message = Envelope(1, 0);
    // Json::UInt keeps uids above INT_MAX unsigned; 4000000000 is written as it is, not as a
    // negative number.
    message["uid"] = Json::UInt(uid);
    return message;
}

Json::Value LinkQualityMessage(unsigned int uid, int txQuality, int rxQuality) {
    Json::Value message = Envelope(1, 0);
    message["uid"] = Json::UInt(uid);
    message["txQuality"] = txQuality;
    message["rxQuality"] = rxQuality;
    return message;
}

Json::Value SpeakerLevelsMessage(const agora::rtc::AudioVolumeInfo* speakers, unsigned int count) {
    Json::Value message = Envelope(1, 0);
    Json::Value data;
    for (unsigned int i = 0; i < count; ++i) {
        Json::Value entry(Json::objectValue);
        entry["uid"] = Json::UInt(speakers[i].uid);
        entry["level"] = Json::UInt(speakers[i].volume);
        data.append(entry);
    }
    message["data"] = data;
    return message;
}

bool MixingStateMessage(int state, int code, CallbackOp* op, Json::Value* message) {
    switch (state) {
        case agora::rtc::AUDIO_MIXING_STATE_PLAYING:
            *op = &IVoicelinkCallback::onMixingStarted;
            *message = Envelope(1, 0);
            return true;
        case agora::rtc::AUDIO_MIXING_STATE_FAILED:
            *op = &IVoicelinkCallback::onMixingStarted;
            *message = Envelope(0, 1);
            return true;
        case agora::rtc::AUDIO_MIXING_STATE_PAUSED:
            *op = &IVoicelinkCallback::onMixingPaused;
            *message = Envelope(1, 0);
            return true;
        case agora::rtc::AUDIO_MIXING_STATE_STOPPED:
            *op = &IVoicelinkCallback::onMixingStopped;
            *message = Envelope(1, code);
            return true;
        default:
            return false;
    }
}

void buildReply(IVoicelinkCallback* callback, CallbackOp op, const Json::Value& message) {
    // With no callback, nothing is written.
    if (!callback) return;
    const std::string text = WriteMessage(message);
    (callback->*op)(text.c_str());
}

}  // namespace voicelink
