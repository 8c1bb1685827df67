// The plug-in's JSON messages built from what the engine hands over: device names and ids
// (each read from a fixed-size buffer up to its first NUL), speaker level records, user ids,
// qualities, mixing states and query results. Every message must be one line of JSON that
// reads back as an object with "state" and "error"; device lists keep one entry per id, and
// ASCII names and ids come back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voicelink/Messages.h"

namespace {

// Hands out the harness bytes front to back. Once they run out, every read yields zeros and never
// fails, so a short input still drives each case.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    // Past the end it returns 0 and leaves pos_ unchanged, which is why pos_ never exceeds size_.
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Reads four bytes big-endian, so bytes 01 02 03 04 give 0x01020304. Missing bytes count as 0:
    // a lone 01 gives 0x01000000.
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    // A device buffer as the engine fills it: up to MAX_DEVICE_ID_LENGTH bytes, read by the
    // plug-in up to its first NUL.
    std::string DeviceText() {
        // The length is 0..511: the first byte, plus the low bit of the second as bit 8. For
        // example, bytes 0x10 and 0x03 give 0x10 | 0x100 = 272.
        const size_t want = Byte() | (static_cast<size_t>(Byte() & 0x01) << 8);
        // Clamped to the bytes that remain, so a long claimed length near the end takes only the
        // tail.
        const size_t take = std::min(want, size_ - std::min(pos_, size_));
        std::string text(reinterpret_cast<const char*>(data_ + std::min(pos_, size_)), take);
        pos_ += take;
        // The text is cut at its first NUL, as the plug-in reads the buffer as a C string.
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        // Keeps at most MAX_DEVICE_ID_LENGTH - 1 bytes, so the text fits a buffer of that length
        // together with its NUL.
        if (text.size() >= agora::rtc::MAX_DEVICE_ID_LENGTH)
            text.resize(agora::rtc::MAX_DEVICE_ID_LENGTH - 1);
        return text;
    }

private:
    // This is the caller's buffer; it is not copied and must outlive the Input.
    const uint8_t* data_;
    size_t size_;
    // The next byte to read, kept between 0 and size_.
    size_t pos_ = 0;
};

// CheckDevices compares ids and labels by value only when this holds, meaning no byte is 0x80 or
// above.
bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Traps unless the message is non-empty, has no line break, parses as JSON, and is an object whose
// "state" and "error" are integers.
Json::Value ReadBack(const std::string& text) {
    if (text.empty() || text.find('\n') != std::string::npos) __builtin_trap();
    Json::CharReaderBuilder builder;
    // With comment collection off, the parse looks only at the JSON values.
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) __builtin_trap();
    if (!value.isObject() || !value["state"].isInt() || !value["error"].isInt()) __builtin_trap();
    return value;
}

// The key of each map entry is the device id and the value is its label. An empty map must leave
// the member null. Otherwise the array must follow the map's iteration order, one entry per key,
// each with an empty "groupId".
void CheckDevices(const Json::Value& list, const voicelink::DeviceMap& devices) {
    if (devices.empty()) {
        if (!list.isNull()) __builtin_trap();
        return;
    }
    if (!list.isArray() || list.size() != devices.size()) __builtin_trap();
    Json::ArrayIndex i = 0;
    for (const auto& device : devices) {
        const Json::Value& entry = list[i++];
        if (!entry["deviceId"].isString() || !entry["label"].isString() || entry["groupId"].asString() != "")
            __builtin_trap();
        if (IsAscii(device.first) && entry["deviceId"].asString() != device.first) __builtin_trap();
        if (IsAscii(device.second) && entry["label"].asString() != device.second) __builtin_trap();
    }
}

// A host that keeps the last text delivered to any of its operations.
class LastText final : public IVoicelinkCallback {
public:
    std::string text;
    // Counts the deliveries, so Deliver can require exactly one.
    int calls = 0;
    void onInit(const char* json) override { Take(json); }
    void onUninit(const char* json) override { Take(json); }
    void onDevices(const char* json) override { Take(json); }
    void onSelectMic(const char* json) override { Take(json); }
    void onSelectSpeaker(const char* json) override { Take(json); }
    void onSpeakerVolume(const char* json) override { Take(json); }
    void onMicVolume(const char* json) override { Take(json); }
    void onMuteMic(const char* json) override { Take(json); }
    void onJoined(const char* json) override { Take(json); }
    void reserved1(const char* json) override { Take(json); }
    void reserved2(const char* json) override { Take(json); }
    void onLeft(const char* json) override { Take(json); }
    void onSetRole(const char* json) override { Take(json); }
    void onMixingStarted(const char* json) override { Take(json); }
    void onStopMixing(const char* json) override { Take(json); }
    void onMixingPaused(const char* json) override { Take(json); }
    void onResumeMixing(const char* json) override { Take(json); }
    void onMixingStopped(const char* json) override { Take(json); }
    void onMixingVolume(const char* json) override { Take(json); }
    void onMixingDuration(const char* json) override { Take(json); }
    void onMixingPosition(const char* json) override { Take(json); }
    void onSpeakerLevels(const char* json) override { Take(json); }
    void onLinkQuality(const char* json) override { Take(json); }
    void onTokenRequired(const char* json) override { Take(json); }
    void onConnectionDropped(const char* json) override { Take(json); }
    void onReconnecting(const char* json) override { Take(json); }

private:
    // Overwrites the previous text, so only the latest delivery is kept.
    void Take(const char* json) {
        text = json;
        ++calls;
    }
};

// Delivers the message the way the plug-in does and reads back what the host received, which
// must be exactly the message's compact text.
Json::Value Deliver(voicelink::CallbackOp op, const Json::Value& message) {
    LastText host;
    voicelink::buildReply(&host, op, message);
    // The host already holds one delivery, so a second call here would push calls to 2 and trap.
    voicelink::buildReply(nullptr, op, message);  // no host: nothing happens
    // The delivered text must match WriteMessage byte for byte, not just parse to the same value.
    if (host.calls != 1 || host.text != voicelink::WriteMessage(message)) __builtin_trap();
    return ReadBack(host.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    switch (in.Byte() % 6) {
        case 0: {
            voicelink::DeviceMap speakers, mics;
            // Asks for 0..7 devices; the loop stops early once the input is used up.
            const int count = in.Byte() % 8;
            for (int i = 0; i < count && !in.Empty(); ++i) {
                // The low bit of one byte picks which list the device joins.
                voicelink::DeviceMap& into = (in.Byte() & 1) ? speakers : mics;
                // The name is read before the id. A repeated id overwrites the earlier name, so
                // each list holds one entry per id.
                std::string name = in.DeviceText();
                into[in.DeviceText()] = name;
            }
            const bool ok = (in.Byte() & 1) != 0;
            const Json::Value back =
                Deliver(&IVoicelinkCallback::onDevices, voicelink::DevicesMessage(ok, speakers, mics));
            // "state" must be exactly 1 or 0, following ok.
            if (back["state"].asInt() != (ok ? 1 : 0)) __builtin_trap();
            CheckDevices(back["speak_devices"], speakers);
            CheckDevices(back["mic_devices"], mics);
            break;
        }
        case 1: {
            // Up to 31 records, each filled from four words in member order.
            std::vector<agora::rtc::AudioVolumeInfo> speakers(in.Byte() % 32);
            for (auto& s : speakers) s = {in.Word(), in.Word(), in.Word(), in.Word()};
            const Json::Value back = Deliver(
                &IVoicelinkCallback::onSpeakerLevels,
                voicelink::SpeakerLevelsMessage(speakers.data(), static_cast<unsigned>(speakers.size())));
            const Json::Value& list = back["data"];
            // No speakers means "data" must be null. Otherwise "data" must have one entry per
            // record, in the same order.
            if (speakers.empty() ? !list.isNull() : list.size() != speakers.size()) __builtin_trap();
            for (Json::ArrayIndex i = 0; i < list.size(); ++i)
                if (list[i]["uid"].asUInt() != speakers[i].uid ||
                    list[i]["level"].asUInt() != speakers[i].volume)
                    __builtin_trap();
            break;
        }
        case 2: {
            const uint32_t uid = in.Word();
            const Json::Value back = Deliver(&IVoicelinkCallback::onJoined, voicelink::JoinedMessage(uid));
            if (back["uid"].asUInt() != uid) __builtin_trap();
            break;
        }
        case 3: {
            const uint32_t uid = in.Word();
            // The words are reinterpreted as int, so the qualities cover the whole 32-bit range,
            // negatives included.
            const int tx = static_cast<int>(in.Word()), rx = static_cast<int>(in.Word());
            const Json::Value back =
                Deliver(&IVoicelinkCallback::onLinkQuality, voicelink::LinkQualityMessage(uid, tx, rx));
            if (back["uid"].asUInt() != uid || back["txQuality"].asInt() != tx ||
                back["rxQuality"].asInt() != rx)
                __builtin_trap();
            break;
        }
        case 4: {
            const int result = static_cast<int>(in.Word());
            const Json::Value back =
                Deliver(&IVoicelinkCallback::onMixingDuration, voicelink::QueryMessage("duration", result));
            // "duration" appears only for a non-negative result: 0 gives the member, -1 leaves it
            // out.
            if (back.isMember("duration") != (result >= 0)) __builtin_trap();
            break;
        }
        default: {
            const int state = static_cast<int>(in.Word()), code = static_cast<int>(in.Word());
            voicelink::CallbackOp op = nullptr;
            Json::Value message;
            // States that yield no message are skipped. When a message is produced, it must name
            // the operation that delivers it.
            if (!voicelink::MixingStateMessage(state, code, &op, &message)) break;
            if (op == nullptr) __builtin_trap();
            Deliver(op, message);
            break;
        }
    }
    // Every input returns 0; a broken property is reported by __builtin_trap instead.
    return 0;
}
