// The plug-in's JSON messages and buildReply: exact compact texts, key order, nulls, unsigned
// values, and delivery to the named callback operation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voicelink/Messages.h"

namespace {

using agora::rtc::AudioVolumeInfo;
using voicelink::CallbackOp;
using voicelink::DeviceMap;

// One table row: a label shown on failure, a message built by a Messages.h function, and the exact
// compact text WriteMessage must give.
struct MessageCase {
    const char* name;
    Json::Value message;
    const char* expected;
};

// The expected texts have no blanks and list keys in byte order, for example "error", then
// "state", then "uid".
std::vector<MessageCase> MessageCases() {
    // Aggregate initialisation fills the first four AudioVolumeInfo fields in order. The expected
    // texts show the first as uid and the second as level.
    const AudioVolumeInfo two[2] = {{0, 120, 0, 0}, {1001, 33, 0, 0}};
    // Values above the signed 32-bit range check that uid and level are written as unsigned
    // numbers.
    const AudioVolumeInfo high[1] = {{2147483648u, 4294967295u, 0, 0}};
    return {
        {"state_ok", voicelink::StateMessage(true), R"({"error":0,"state":1})"},
        {"state_failed", voicelink::StateMessage(false), R"({"error":0,"state":0})"},
        {"duration_42", voicelink::QueryMessage("duration", 42), R"({"duration":42,"error":0,"state":1})"},
        {"duration_0", voicelink::QueryMessage("duration", 0), R"({"duration":0,"error":0,"state":1})"},
        {"duration_minus_3", voicelink::QueryMessage("duration", -3), R"({"error":0,"state":0})"},
        {"position_7", voicelink::QueryMessage("position", 7), R"({"error":0,"position":7,"state":1})"},
        {"joined", voicelink::JoinedMessage(1234), R"({"error":0,"state":1,"uid":1234})"},
        {"joined_uid_2_pow_31", voicelink::JoinedMessage(2147483648u),
         R"({"error":0,"state":1,"uid":2147483648})"},
        {"link_quality", voicelink::LinkQualityMessage(0, 1, 2),
         R"({"error":0,"rxQuality":2,"state":1,"txQuality":1,"uid":0})"},
        {"link_quality_high_uid", voicelink::LinkQualityMessage(4294967295u, -1, 6),
         R"({"error":0,"rxQuality":6,"state":1,"txQuality":-1,"uid":4294967295})"},
        {"levels_two", voicelink::SpeakerLevelsMessage(two, 2),
         R"({"data":[{"level":120,"uid":0},{"level":33,"uid":1001}],"error":0,"state":1})"},
        {"levels_records_16_bytes_apart", voicelink::SpeakerLevelsMessage(two + 1, 1),
         R"({"data":[{"level":33,"uid":1001}],"error":0,"state":1})"},
        {"levels_none_is_null", voicelink::SpeakerLevelsMessage(two, 0),
         R"({"data":null,"error":0,"state":1})"},
        {"levels_unsigned", voicelink::SpeakerLevelsMessage(high, 1),
         R"({"data":[{"level":4294967295,"uid":2147483648}],"error":0,"state":1})"},
        {"devices_none", voicelink::DevicesMessage(true, {}, {}),
         R"({"error":0,"mic_devices":null,"speak_devices":null,"state":1})"},
        {"devices_ordered_by_id",
         voicelink::DevicesMessage(true, DeviceMap{{"b", "B"}, {"a", "A"}}, DeviceMap{{"m", "M"}}),
         R"({"error":0,"mic_devices":[{"deviceId":"m","groupId":"","label":"M"}],"speak_devices":[)"
         R"({"deviceId":"a","groupId":"","label":"A"},{"deviceId":"b","groupId":"","label":"B"}],"state":1})"},
        {"devices_byte_order",
         voicelink::DevicesMessage(true, DeviceMap{{"a", "1"}, {"B", "2"}, {"\xc3\xa9", "3"}}, {}),
         R"({"error":0,"mic_devices":null,"speak_devices":[{"deviceId":"B","groupId":"","label":"2"},)"
         R"({"deviceId":"a","groupId":"","label":"1"},{"deviceId":"\u00e9","groupId":"","label":"3"}],"state":1})"},
        {"devices_escaped_text", voicelink::DevicesMessage(true, DeviceMap{{"id\"1", "Line\nTab\t\\"}}, {}),
         R"({"error":0,"mic_devices":null,"speak_devices":[{"deviceId":"id\"1","groupId":"",)"
         R"("label":"Line\nTab\t\\"}],"state":1})"},
    };
}

// Each text must also be non-empty and must not end in a line feed, since the host adds its own
// line break after the JSON.
TEST(VoicelinkMessages, WritesExactCompactText) {
    for (const MessageCase& c : MessageCases()) {
        const std::string text = voicelink::WriteMessage(c.message);
        EXPECT_EQ(text, c.expected) << "case " << c.name;
        // ASSERT ends the test on an empty text, so text.back() below always has a character to
        // read.
        ASSERT_FALSE(text.empty()) << "case " << c.name;
        EXPECT_NE(text.back(), '\n') << "case " << c.name << " ends in a line feed";
    }
}

// Row for MixingStateMessage: state and code in, whether a message is sent, the callback operation
// chosen and the exact text.
struct MixingCase {
    const char* name;
    int state;
    int code;
    bool sends;
    CallbackOp op;
    const char* expected;
};

TEST(VoicelinkMessages, MapsMixingStates) {
    // In these rows, 710 and 711 send error 0 and state 1 whatever the code. 714 sends
    // onMixingStarted with error 1 and state 0, and 713 passes the code through as error, even a
    // negative one. 712, 0 and 720 send nothing.
    const MixingCase cases[] = {
        {"playing", 710, 0, true, &IVoicelinkCallback::onMixingStarted, R"({"error":0,"state":1})"},
        {"failed", 714, 701, true, &IVoicelinkCallback::onMixingStarted, R"({"error":1,"state":0})"},
        {"paused", 711, 5, true, &IVoicelinkCallback::onMixingPaused, R"({"error":0,"state":1})"},
        {"stopped_701", 713, 701, true, &IVoicelinkCallback::onMixingStopped, R"({"error":701,"state":1})"},
        {"stopped_negative_code", 713, -2, true, &IVoicelinkCallback::onMixingStopped,
         R"({"error":-2,"state":1})"},
        {"state_712", 712, 0, false, nullptr, ""},
        {"state_0", 0, 0, false, nullptr, ""},
        {"state_720", 720, 0, false, nullptr, ""},
    };
    for (const MixingCase& c : cases) {
        // op and message start empty for each row; rows that send nothing check only the return
        // value.
        CallbackOp op = nullptr;
        Json::Value message;
        ASSERT_EQ(voicelink::MixingStateMessage(c.state, c.code, &op, &message), c.sends)
            << "case " << c.name;
        if (!c.sends) continue;
        EXPECT_TRUE(op == c.op) << "case " << c.name << ": wrong callback operation";
        EXPECT_EQ(voicelink::WriteMessage(message), c.expected) << "case " << c.name;
    }
}

// Records which operation received which text; every operation is distinct.
class RecordingCallback : public IVoicelinkCallback {
public:
    // Each entry is "name json", the shape the printing host writes, so both the target and the
    // order of deliveries compare as strings.
    std::vector<std::string> calls;
    void Note(const char* name, const char* json) { calls.push_back(std::string(name) + " " + json); }
    void onInit(const char* j) override { Note("onInit", j); }
    void onUninit(const char* j) override { Note("onUninit", j); }
    void onDevices(const char* j) override { Note("onDevices", j); }
    void onSelectMic(const char* j) override { Note("onSelectMic", j); }
    void onSelectSpeaker(const char* j) override { Note("onSelectSpeaker", j); }
    void onSpeakerVolume(const char* j) override { Note("onSpeakerVolume", j); }
    void onMicVolume(const char* j) override { Note("onMicVolume", j); }
    void onMuteMic(const char* j) override { Note("onMuteMic", j); }
    void onJoined(const char* j) override { Note("onJoined", j); }
    void reserved1(const char* j) override { Note("reserved1", j); }
    void reserved2(const char* j) override { Note("reserved2", j); }
    void onLeft(const char* j) override { Note("onLeft", j); }
    void onSetRole(const char* j) override { Note("onSetRole", j); }
    void onMixingStarted(const char* j) override { Note("onMixingStarted", j); }
    void onStopMixing(const char* j) override { Note("onStopMixing", j); }
    void onMixingPaused(const char* j) override { Note("onMixingPaused", j); }
    void onResumeMixing(const char* j) override { Note("onResumeMixing", j); }
    void onMixingStopped(const char* j) override { Note("onMixingStopped", j); }
    void onMixingVolume(const char* j) override { Note("onMixingVolume", j); }
    void onMixingDuration(const char* j) override { Note("onMixingDuration", j); }
    void onMixingPosition(const char* j) override { Note("onMixingPosition", j); }
    void onSpeakerLevels(const char* j) override { Note("onSpeakerLevels", j); }
    void onLinkQuality(const char* j) override { Note("onLinkQuality", j); }
    void onTokenRequired(const char* j) override { Note("onTokenRequired", j); }
    void onConnectionDropped(const char* j) override { Note("onConnectionDropped", j); }
    void onReconnecting(const char* j) override { Note("onReconnecting", j); }
};

// The three messages go to three different operations, so delivery to any operation other than the
// one passed in shows up as a wrong name in the recorded list.
TEST(VoicelinkMessages, BuildReplyDeliversToTheNamedOperation) {
    RecordingCallback callback;
    voicelink::buildReply(&callback, &IVoicelinkCallback::onReconnecting, voicelink::StateMessage(true));
    voicelink::buildReply(&callback, &IVoicelinkCallback::onJoined, voicelink::JoinedMessage(7));
    voicelink::buildReply(&callback, &IVoicelinkCallback::onInit, voicelink::StateMessage(false));
    const std::vector<std::string> expected = {R"(onReconnecting {"error":0,"state":1})",
                                               R"(onJoined {"error":0,"state":1,"uid":7})",
                                               R"(onInit {"error":0,"state":0})"};
    // Comparing the whole vector also checks that each buildReply delivered exactly once.
    EXPECT_EQ(callback.calls, expected);
}

}  // namespace
