// CStandInEngine: our own stand-in for the vendor voice engine, used by the plug-in's tests,
// demo and benchmark. It honours the calls and results of IRtcEngine, keeps the state they
// imply (channel, role, volumes, mute, mixing with a position that advances in time, devices)
// and raises events on a worker thread of its own; scripted behaviour comes from CScript.
//
// Threads: engine calls come from the host's thread. Events are raised on the worker thread
// (and on flood threads) without any stand-in lock held, so a handler may call back into the
// engine. release(true) stops and joins every engine thread before it returns; it must not be
// called from an event. The one live engine is reachable through Current() for the controls.
// Use after release: the object is kept after release(true), and any later call on it, a
// second release included, prints "stand-in engine: CALL called after release" to stderr and
// aborts the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voicelink/engine/RtcEngine.h"

namespace standin {

class CStandInEngine final : public agora::rtc::IRtcEngine {
public:
    static CStandInEngine* Create();
    // Runs `use` with the live engine (null when none) while no release can happen.
    static int WithCurrent(const std::function<int(CStandInEngine*)>& use);
    // A misbehaving engine, for tests: the next release(true) leaves `event` behind with the
    // handler it had, as if a thread of the engine outlived the release; null disarms it.
    static void ArmLate(std::function<void(agora::rtc::IRtcEngineEventHandler*)> event);
    // Raises the event left behind on a thread of its own and waits for it; false when none
    // was left. Forgets it either way.
    static bool RaiseLate();

    int initialize(const agora::rtc::RtcEngineContext& context) override;
    int setChannelProfile(int profile) override;
    int enableAudioVolumeIndication(int interval, int smooth, bool reportVad) override;
    void release(bool sync) override;
    int queryInterface(int iid, void** inter) override;
    int joinChannel(const char* token, const char* channelId, const char* info,
                    agora::rtc::uid_t uid) override;
    int leaveChannel() override;
    int setClientRole(int role) override;
    int muteLocalAudioStream(bool mute) override;
    int adjustPlaybackSignalVolume(int volume) override;
    int adjustRecordingSignalVolume(int volume) override;
    int adjustAudioMixingPlayoutVolume(int volume) override;
    int startAudioMixing(const char* filePath, bool loopback, bool replace, int cycle) override;
    int stopAudioMixing() override;
    int pauseAudioMixing() override;
    int resumeAudioMixing() override;
    int adjustAudioMixingVolume(int volume) override;
    int getAudioMixingDuration() override;
    int getAudioMixingCurrentPosition() override;
    int enableLoopbackRecording(bool enabled, const char* deviceName) override;

    // Runs `event` with the handler on the worker thread and waits for it; false with no
    // handler or a stopping worker.
    bool RaiseAndWait(const std::function<void(agora::rtc::IRtcEngineEventHandler*)>& event);
    bool StartFlood(int threads, int milliseconds);
    int WaitFlood();

    // Results of the engine's own checks.
    static const int kInvalidArgument = -2;
    static const int kWrongState = -3;

private:
    CStandInEngine();
    ~CStandInEngine() = default;
    // Aborts the process, loudly, when the engine has been released.
    void CheckAlive(const char* call) const;
    // Checks the engine is alive and logs the call; true and the scripted result when one is set.
    bool Scripted(const char* call, const std::string& args, int* result);
    // Queues `event` for the worker; dropped when no handler is set.
    void Post(std::function<void(agora::rtc::IRtcEngineEventHandler*)> event);
    void WorkerLoop();
    // Collects the time-driven events that are due, under `lock`.
    void DueEvents(std::vector<std::function<void(agora::rtc::IRtcEngineEventHandler*)>>* due);
    int MixingPositionLocked() const;
    int SetVolume(const char* call, int volume, int maximum, int* field);

    typedef std::chrono::steady_clock Clock;
    enum MixState { kIdle, kPlaying, kPaused };

    std::atomic<agora::rtc::IRtcEngineEventHandler*> handler{nullptr};
    std::atomic<bool> released{false};
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread worker;
    std::vector<std::thread> flood;
    std::atomic<int> floodEvents{0};

    // Engine state, guarded by `lock`.
    bool joined = false;
    std::string channel;
    agora::rtc::uid_t uid = 0;
    int role = 2;
    bool muted = false;
    int playbackVolume = 100, recordingVolume = 100, mixingPlayoutVolume = 100, mixingVolume = 100;
    int indicationInterval = 0;
    Clock::time_point nextIndication, nextQuality;
    MixState mixState = kIdle;
    int mixDuration = 0;
    int mixBase = 0;  // position when last started or resumed, milliseconds
    Clock::time_point mixResumed;
};

}  // namespace standin
