#include "voicelink/engine/StandInDevices.h"

#include <cstring>
#include <string>

namespace standin {
namespace {

// Copies into a MAX_DEVICE_ID_LENGTH buffer: shorter text goes in with its NUL, while text of that
// length or longer copies exactly the buffer size and leaves no terminator.
void Fill(char* buffer, const std::string& text) {
    const size_t size = agora::rtc::MAX_DEVICE_ID_LENGTH;
    if (text.size() >= size) {
        memcpy(buffer, text.data(), size);
    } else {
        memcpy(buffer, text.c_str(), text.size() + 1);
    }
}

}  // namespace

int CDeviceList::getCount() {
    CScript::Get().LogCall("getCount()");
    return static_cast<int>(devices.size());
}

int CDeviceList::getDevice(int index, char* name, char* id) {
    CScript::Get().LogCall("getDevice(" + std::to_string(index) + ")");
    // Out-of-range index or null buffers answer -2 before the device's scripted result is looked
    // at.
    if (index < 0 || index >= static_cast<int>(devices.size()) || !name || !id) return -2;
    const Device& device = devices[index];
    // A nonzero scripted result is returned with both buffers left untouched.
    if (device.result != 0) return device.result;
    Fill(name, device.name);
    Fill(id, device.id);
    return 0;
}

void CDeviceList::release() {
    CScript::Get().LogCall("list.release()");
    delete this;
}

agora::rtc::IAudioDeviceCollection* CDeviceManager::Enumerate(bool playback) {
    CScript& script = CScript::Get();
    script.LogCall(playback ? "enumeratePlaybackDevices()" : "enumerateRecordingDevices()");
    if (script.ListNull(playback)) return nullptr;
    return new CDeviceList(script.Devices(playback));
}

agora::rtc::IAudioDeviceCollection* CDeviceManager::enumeratePlaybackDevices() {
    return Enumerate(true);
}

agora::rtc::IAudioDeviceCollection* CDeviceManager::enumerateRecordingDevices() {
    return Enumerate(false);
}

int CDeviceManager::Select(bool playback, const char* id) {
    CScript& script = CScript::Get();
    const char* call = playback ? "setPlaybackDevice" : "setRecordingDevice";
    script.LogCall(std::string(call) + "(" + (id ? id : "null") + ")");
    int result = 0;
    // The scripted result is checked before the null test, so it wins even for a null id.
    if (script.Result(call, &result)) return result;
    if (!id) return -2;
    // Exact string match against the ids currently scripted for that direction.
    for (const Device& device : script.Devices(playback))
        if (device.id == id) return 0;
    return -2;
}

int CDeviceManager::setPlaybackDevice(const char* id) {
    return Select(true, id);
}

int CDeviceManager::setRecordingDevice(const char* id) {
    return Select(false, id);
}

void CDeviceManager::release() {
    CScript::Get().LogCall("manager.release()");
    delete this;
}

}  // namespace standin
