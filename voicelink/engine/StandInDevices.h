// The stand-in engine's audio device manager and device lists, serving the devices scripted
// in CScript. Each object frees itself in release(); host thread only.
#pragma once

#include <vector>

#include "voicelink/engine/RtcEngine.h"
#include "voicelink/engine/StandInScript.h"

namespace standin {

class CDeviceList final : public agora::rtc::IAudioDeviceCollection {
public:
    explicit CDeviceList(std::vector<Device> devices) : devices(std::move(devices)) {}
    int getCount() override;
    // A name or id of MAX_DEVICE_ID_LENGTH bytes or more fills the whole buffer without NUL.
    int getDevice(int index, char* name, char* id) override;
    void release() override;

private:
    ~CDeviceList() = default;
    std::vector<Device> devices;
};

class CDeviceManager final : public agora::rtc::IAudioDeviceManager {
public:
    agora::rtc::IAudioDeviceCollection* enumeratePlaybackDevices() override;
    agora::rtc::IAudioDeviceCollection* enumerateRecordingDevices() override;
    // Known ids answer 0, others kInvalidArgument; a scripted result wins.
    int setPlaybackDevice(const char* id) override;
    int setRecordingDevice(const char* id) override;
    void release() override;

private:
    agora::rtc::IAudioDeviceCollection* Enumerate(bool playback);
    int Select(bool playback, const char* id);
};

}  // namespace standin
