// The stand-in engine's scripted behaviour: results per call, device lists, the factory
// switch, timing settings and the log of engine calls. One process-wide object, guarded by its
// own mutex; every member function may be called from any thread and returns at once.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct Device {
    std::string id;
    std::string name;
    int result;
};

class CScript {
public:
    static CScript& Get();

    void Reset();
    void SetResult(const std::string& call, int value);
    // True and the value when `call` has a scripted result.
    bool Result(const std::string& call, int* value) const;
    void SetFactoryNull(bool isNull);
    bool FactoryNull() const;
    void ClearDevices(bool playback);
    void AddDevice(bool playback, const Device& device);
    void SetListNull(bool playback, bool isNull);
    bool ListNull(bool playback) const;
    std::vector<Device> Devices(bool playback) const;
    void SetPeriodic(bool on);
    bool Periodic() const;
    void SetMixingDuration(int milliseconds);
    int MixingDuration() const;
    void LogCall(const std::string& entry);
    std::string TakeCalls();

private:
    CScript() { Reset(); }
    void ResetLocked();

    mutable std::mutex lock;
    std::map<std::string, int> results;
    std::vector<Device> playbackDevices, recordingDevices;
    bool playbackNull = false, recordingNull = false;
    bool factoryNull = false;
    bool periodic = true;
    int mixingDuration = 3000;
    std::vector<std::string> calls;
};

}  // namespace standin
