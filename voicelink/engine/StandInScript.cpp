#include "voicelink/engine/StandInScript.h"

namespace standin {

CScript& CScript::Get() {
    // A function-local static, built on the first call and initialised only once even when threads
    // race; its constructor runs Reset.
    static CScript script;
    return script;
}

// The caller must already hold the lock. These values equal the header's member initialisers, so a
// reset object behaves like a fresh one.
void CScript::ResetLocked() {
    results.clear();
    playbackDevices.clear();
    recordingDevices.clear();
    playbackNull = recordingNull = false;
    factoryNull = false;
    periodic = true;
    mixingDuration = 3000;
    calls.clear();
}

void CScript::Reset() {
    std::lock_guard<std::mutex> hold(lock);
    ResetLocked();
}

void CScript::SetResult(const std::string& call, int value) {
    std::lock_guard<std::mutex> hold(lock);
    results[call] = value;
}

bool CScript::Result(const std::string& call, int* value) const {
    std::lock_guard<std::mutex> hold(lock);
    auto found = results.find(call);
    if (found == results.end()) return false;
    *value = found->second;
    return true;
}

void CScript::SetFactoryNull(bool isNull) {
    std::lock_guard<std::mutex> hold(lock);
    factoryNull = isNull;
}

bool CScript::FactoryNull() const {
    std::lock_guard<std::mutex> hold(lock);
    return factoryNull;
}

void CScript::ClearDevices(bool playback) {
    std::lock_guard<std::mutex> hold(lock);
    (playback ? playbackDevices : recordingDevices).clear();
}

void CScript::AddDevice(bool playback, const Device& device) {
    std::lock_guard<std::mutex> hold(lock);
    (playback ? playbackDevices : recordingDevices).push_back(device);
}

void CScript::SetListNull(bool playback, bool isNull) {
    std::lock_guard<std::mutex> hold(lock);
    (playback ? playbackNull : recordingNull) = isNull;
}

bool CScript::ListNull(bool playback) const {
    std::lock_guard<std::mutex> hold(lock);
    return playback ? playbackNull : recordingNull;
}

std::vector<Device> CScript::Devices(bool playback) const {
    std::lock_guard<std::mutex> hold(lock);
    return playback ? playbackDevices : recordingDevices;
}

void CScript::SetPeriodic(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    periodic = on;
}

bool CScript::Periodic() const {
    std::lock_guard<std::mutex> hold(lock);
    return periodic;
}

void CScript::SetMixingDuration(int milliseconds) {
    std::lock_guard<std::mutex> hold(lock);
    mixingDuration = milliseconds;
}

int CScript::MixingDuration() const {
    std::lock_guard<std::mutex> hold(lock);
    return mixingDuration;
}

void CScript::LogCall(const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(entry);
}

// Joins the entries with ';' and empties the log: entries "init" and "join" give "init;join", and
// an empty log gives "". A ';' inside an entry comes out unchanged.
std::string CScript::TakeCalls() {
    std::lock_guard<std::mutex> hold(lock);
    std::string joined;
    for (const std::string& call : calls) {
        if (!joined.empty()) joined += ';';
        joined += call;
    }
    calls.clear();
    return joined;
}

}  // namespace standin
