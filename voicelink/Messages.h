// The JSON messages the plug-in hands to its host, and buildReply, which writes and delivers
// one of them. Pure logic: no Windows calls, no shared state, safe on any thread at once.
//
// Every message is an object with "state" (1 success / the event happened, 0 failure) and
// "error" (0 unless a message says otherwise), plus its own members. It is written compactly
// with keys in ascending byte order, null for a null value, and no line feed at the end.
// Functions here may throw std::bad_alloc; callers at the plug-in boundary catch everything.
#pragma once

#include <map>
#include <string>

#include <json/json.h>

#include "voicelink/IVoicelink.h"
#include "voicelink/engine/RtcEngine.h"

namespace voicelink {

// One operation of the host's callback interface.
typedef void (IVoicelinkCallback::*CallbackOp)(const char* json);

// Device id -> device name, ordered by plain byte comparison of the ids.
typedef std::map<std::string, std::string> DeviceMap;

// The compact text of a message, without a trailing line feed.
std::string WriteMessage(const Json::Value& message);

// {"error":0,"state":1 or 0}: the reply of most operations and of several events.
Json::Value StateMessage(bool ok);

// The reply of a mixing query: "state" 1 with `key` (e.g. "duration") = result for a result of
// 0 or more; "state" 0 without the key for a negative result.
Json::Value QueryMessage(const char* key, int result);

// The reply of queryDevices: "speak_devices" and "mic_devices" hold one
// {"deviceId","groupId":"","label"} per entry in map order, or null for an empty map.
Json::Value DevicesMessage(bool ok, const DeviceMap& speakers, const DeviceMap& mics);

// onJoined: {"error":0,"state":1,"uid":uid}.
Json::Value JoinedMessage(unsigned int uid);

// onLinkQuality: {"error":0,"rxQuality":rx,"state":1,"txQuality":tx,"uid":uid}.
Json::Value LinkQualityMessage(unsigned int uid, int txQuality, int rxQuality);

// onSpeakerLevels: "data" holds {"level","uid"} per record in array order, null for count 0.
// `speakers` must point to `count` records (it may be null only when count is 0).
Json::Value SpeakerLevelsMessage(const agora::rtc::AudioVolumeInfo* speakers, unsigned int count);

// The message for an audio-mixing state change: 710 -> onMixingStarted {"error":0,"state":1},
// 714 -> onMixingStarted {"error":1,"state":0}, 711 -> onMixingPaused {"error":0,"state":1},
// 713 -> onMixingStopped {"error":code,"state":1}. Any other state: false, nothing to send.
bool MixingStateMessage(int state, int code, CallbackOp* op, Json::Value* message);

// Writes `message` with a fresh compact writer and passes the text to `op` of `callback`, on
// the calling thread; the text lives until the call returns. Does nothing for a null callback.
void buildReply(IVoicelinkCallback* callback, CallbackOp op, const Json::Value& message);

}  // namespace voicelink
