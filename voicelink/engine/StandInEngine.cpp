#include "voicelink/engine/StandInEngine.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "voicelink/engine/StandInDevices.h"
#include "voicelink/engine/StandInScript.h"

using agora::rtc::AudioVolumeInfo;
using agora::rtc::IRtcEngineEventHandler;

namespace standin {
namespace {

// The worker wakes at least this often, which bounds how late periodic events and the end of
// mixing can arrive.
const int kTickMs = 20;
const int kQualityIntervalMs = 2000;
const int kJoinElapsedMs = 20;
// What the engine assigns when the host joins with user id 0.
const agora::rtc::uid_t kAssignedUid = 20001;
const int kMixingOpenFailed = 701;
const int kMixingFinished = 0;

// Guards g_current. WithCurrent runs its callback under this lock and release clears the pointer
// under it, so the two never overlap.
std::mutex g_currentLock;
CStandInEngine* g_current = nullptr;

// The late event: armed by a test, left behind by the next release, raised by RaiseLate.
std::mutex g_lateLock;
// g_lateArmed waits for a release to bind it to a handler; g_lateLeft is that bound call, waiting
// for RaiseLate.
std::function<void(IRtcEngineEventHandler*)> g_lateArmed;
std::function<void()> g_lateLeft;

// Keeps null arguments visible in the call log as "null".
std::string Text(const char* text) {
    return text ? text : "null";
}

// Three speakers: the local user (uid 0) and two remote ones.
void ThreeSpeakers(AudioVolumeInfo (&speakers)[3], unsigned int seed) {
    const agora::rtc::uid_t uids[3] = {0, 1001, 1002};
    // Volumes vary with the seed, for example seed 1 gives 37, 117, 197 and seed 7 gives 3, 83,
    // 163.
    for (int i = 0; i < 3; ++i) speakers[i] = AudioVolumeInfo{uids[i], (seed * 37u + i * 80u) % 256u, 0, 0};
}

}  // namespace

CStandInEngine::CStandInEngine() {
    // The worker runs from construction until release sets `stopping`.
    worker = std::thread([this] { WorkerLoop(); });
}

CStandInEngine* CStandInEngine::Create() {
    CScript& script = CScript::Get();
    script.LogCall("createAgoraRtcEngine()");
    if (script.FactoryNull()) return nullptr;
    CStandInEngine* engine = new CStandInEngine();
    std::lock_guard<std::mutex> hold(g_currentLock);
    // A newer engine replaces the older one here; the older one stays reachable only through its
    // own pointer.
    g_current = engine;
    return engine;
}

void CStandInEngine::ArmLate(std::function<void(IRtcEngineEventHandler*)> event) {
    std::lock_guard<std::mutex> hold(g_lateLock);
    g_lateArmed = std::move(event);
    // Re-arming also drops any event a previous release left behind.
    g_lateLeft = nullptr;
}

bool CStandInEngine::RaiseLate() {
    std::function<void()> left;
    {
        std::lock_guard<std::mutex> hold(g_lateLock);
        // Taken and cleared under the lock, so the left-behind event runs at most once.
        left.swap(g_lateLeft);
    }
    if (!left) return false;
    // Runs off the caller's thread while the caller blocks; capturing by reference holds because
    // join comes before return.
    std::thread([&left] { left(); }).join();
    return true;
}

int CStandInEngine::WithCurrent(const std::function<int(CStandInEngine*)>& use) {
    std::lock_guard<std::mutex> hold(g_currentLock);
    // `use` runs under g_currentLock, so it must not call Create or release, which take the same
    // lock.
    return use(g_current);
}

void CStandInEngine::CheckAlive(const char* call) const {
    if (!released.load()) return;
    // A plug-in that reaches a released engine has a use-after-free the real engine would not
    // report; end the process loudly so that no test can pass over it.
    fprintf(stderr, "stand-in engine: %s called after release\n", call);
    fflush(stderr);
    abort();
}

bool CStandInEngine::Scripted(const char* call, const std::string& args, int* result) {
    CheckAlive(call);
    CScript& script = CScript::Get();
    script.LogCall(std::string(call) + "(" + args + ")");
    // The call is logged before the scripted result is looked up, so short-circuited calls still
    // appear in the log.
    return script.Result(call, result);
}

void CStandInEngine::Post(std::function<void(IRtcEngineEventHandler*)> event) {
    {
        std::lock_guard<std::mutex> hold(lock);
        // Once the worker is stopping, new events are dropped.
        if (stopping) return;
        tasks.push_back([this, event] {
            // The handler is read when the task runs, not when it is posted, so an event reaches
            // whatever handler is set by then, or nothing.
            if (IRtcEngineEventHandler* target = handler.load()) event(target);
        });
    }
    wake.notify_one();
}

bool CStandInEngine::RaiseAndWait(const std::function<void(IRtcEngineEventHandler*)>& event) {
    // Unlike Post, this binds the handler now and fails at once when none is set.
    IRtcEngineEventHandler* target = handler.load();
    if (!target) return false;
    // The promise sits in a shared_ptr because std::function must be copyable and a promise is
    // not.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard<std::mutex> hold(lock);
        // Nothing is queued here, so the caller never waits on a task that would not run.
        if (stopping) return false;
        tasks.push_back([target, event, done] {
            event(target);
            done->set_value();
        });
    }
    wake.notify_one();
    // Called on the worker thread, this would wait on itself forever.
    finished.wait();
    return true;
}

void CStandInEngine::WorkerLoop() {
    std::vector<std::function<void(IRtcEngineEventHandler*)>> due;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait_for(hold, std::chrono::milliseconds(kTickMs),
                          [this] { return stopping || !tasks.empty(); });
            // Queued tasks are drained before `stopping` is honoured, so events posted before a
            // release are still delivered. Periodic events are gathered only when the queue is
            // empty.
            if (!tasks.empty()) {
                task = std::move(tasks.front());
                tasks.pop_front();
            } else if (stopping) {
                return;
            } else {
                DueEvents(&due);
            }
        }
        // Runs after the lock is dropped, so handlers can call back into the engine.
        if (task) task();
        IRtcEngineEventHandler* target = handler.load();
        for (auto& event : due)
            if (target) event(target);
        due.clear();
    }
}

void CStandInEngine::DueEvents(std::vector<std::function<void(IRtcEngineEventHandler*)>>* due) {
    const Clock::time_point now = Clock::now();
    // This is where playing mixing ends. With a 3000 ms file, the first tick after the position
    // reaches 3000 sets idle and reports STOPPED, up to a tick late.
    if (mixState == kPlaying && MixingPositionLocked() >= mixDuration) {
        mixState = kIdle;
        due->push_back([](IRtcEngineEventHandler* h) {
            h->onAudioMixingStateChanged(agora::rtc::AUDIO_MIXING_STATE_STOPPED, kMixingFinished);
        });
    }
    // The mixing end above is not gated; volume and network events need both a joined channel and
    // periodic events on.
    if (!joined || !CScript::Get().Periodic()) return;
    if (indicationInterval > 0 && now >= nextIndication) {
        nextIndication = now + std::chrono::milliseconds(indicationInterval);
        const unsigned int seed = static_cast<unsigned int>(now.time_since_epoch().count() / 1000000);
        // Copied under the lock, because the event itself runs after the lock is released.
        const bool silent = muted;
        due->push_back([seed, silent](IRtcEngineEventHandler* h) {
            AudioVolumeInfo speakers[3];
            ThreeSpeakers(speakers, seed);
            if (silent) speakers[0].volume = 0;
            h->onAudioVolumeIndication(speakers, 3, 255);
        });
    }
    if (now >= nextQuality) {
        // The first network quality event fires 2 s after a join, since joinChannel sets
        // nextQuality.
        nextQuality = now + std::chrono::milliseconds(kQualityIntervalMs);
        due->push_back([](IRtcEngineEventHandler* h) { h->onNetworkQuality(0, 1, 1); });
    }
}

int CStandInEngine::MixingPositionLocked() const {
    // The caller holds `lock`. The position is the base plus the time since resume while playing,
    // clamped to the duration. Base 1000 and resumed 500 ms ago gives 1500; resumed 2500 ms ago
    // gives 3500, clamped to 3000.
    int position = mixBase;
    if (mixState == kPlaying)
        position += static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mixResumed).count());
    return position < mixDuration ? position : mixDuration;
}

int CStandInEngine::initialize(const agora::rtc::RtcEngineContext& context) {
    int result = 0;
    const bool scripted = Scripted("initialize", Text(context.appId), &result);
    // The handler is taken even when a scripted failure follows, so that events raised
    // between a failed init and a successful one reach the plug-in and must be dropped there.
    handler.store(context.eventHandler);
    if (scripted) return result;
    if (!context.appId || !*context.appId || !context.eventHandler) return kInvalidArgument;
    return 0;
}

int CStandInEngine::setChannelProfile(int profile) {
    int result = 0;
    if (Scripted("setChannelProfile", std::to_string(profile), &result)) return result;
    // Only profiles 0 to 2 are accepted.
    return profile >= 0 && profile <= 2 ? 0 : kInvalidArgument;
}

int CStandInEngine::enableAudioVolumeIndication(int interval, int smooth, bool reportVad) {
    int result = 0;
    if (Scripted("enableAudioVolumeIndication",
                 std::to_string(interval) + "," + std::to_string(smooth) + "," + std::to_string(reportVad),
                 &result))
        return result;
    std::lock_guard<std::mutex> hold(lock);
    // Zero or negative intervals store 0, which DueEvents treats as disabled; the first indication
    // is due one interval after enabling.
    indicationInterval = interval > 0 ? interval : 0;
    nextIndication = Clock::now() + std::chrono::milliseconds(indicationInterval);
    return 0;
}

void CStandInEngine::release(bool sync) {
    // Any second release reaches this check and aborts.
    CheckAlive("release");
    // Set first, so that a call racing the release is caught as well.
    released.store(true);
    CScript::Get().LogCall("release(" + std::to_string(sync) + ")");
    {
        std::lock_guard<std::mutex> hold(g_currentLock);
        // Only clears the pointer when it is still this engine, so a newer engine stays current.
        if (g_current == this) g_current = nullptr;
    }
    // Flood threads call the handler directly, so they are joined before the worker stops.
    WaitFlood();
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_one();
    // After this join no worker event can reach the handler.
    worker.join();
    {
        std::lock_guard<std::mutex> hold(g_lateLock);
        IRtcEngineEventHandler* target = handler.load();
        // One release consumes the arming; it is cleared even when there is no handler to bind.
        if (g_lateArmed && target) {
            std::function<void(IRtcEngineEventHandler*)> event = std::move(g_lateArmed);
            g_lateLeft = [target, event] { event(target); };
        }
        g_lateArmed = nullptr;
    }
    // Not deleted: the released object stays behind so that a later call finds it and fails
    // loudly. A few hundred bytes per engine, in a library that only tests load.
}

int CStandInEngine::queryInterface(int iid, void** inter) {
    int result = 0;
    if (Scripted("queryInterface", std::to_string(iid), &result)) return result;
    if (iid != agora::rtc::AGORA_IID_AUDIO_DEVICE_MANAGER || !inter) return kInvalidArgument;
    *inter = static_cast<agora::rtc::IAudioDeviceManager*>(new CDeviceManager());
    return 0;
}

int CStandInEngine::joinChannel(const char* token, const char* channelId, const char* info,
                                agora::rtc::uid_t userId) {
    int result = 0;
    if (Scripted("joinChannel",
                 Text(token) + "," + Text(channelId) + "," + Text(info) + "," + std::to_string(userId),
                 &result))
        return result;
    if (!channelId || !*channelId) return kInvalidArgument;
    std::string name;
    agora::rtc::uid_t assigned = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Without a handler, or while already joined, a join answers kWrongState; a second join
        // needs a leave first.
        if (!handler.load()) return kWrongState;
        if (joined) return kWrongState;
        joined = true;
        // `name` is a copy for the queued event, since `channel` may change before the event runs.
        channel = name = channelId;
        // User id 0 gets kAssignedUid.
        uid = assigned = userId ? userId : kAssignedUid;
        nextQuality = Clock::now() + std::chrono::milliseconds(kQualityIntervalMs);
    }
    // The worker runs tasks in FIFO order, so the handler sees these three events in this order.
    Post([](IRtcEngineEventHandler* h) { h->onConnectionStateChanged(2, 0); });
    Post([name, assigned](IRtcEngineEventHandler* h) {
        h->onJoinChannelSuccess(name.c_str(), assigned, kJoinElapsedMs);
    });
    Post([](IRtcEngineEventHandler* h) { h->onConnectionStateChanged(3, 1); });
    return 0;
}

int CStandInEngine::leaveChannel() {
    int result = 0;
    if (Scripted("leaveChannel", "", &result)) return result;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Leaving when not joined succeeds and raises no events.
        if (!joined) return 0;
        joined = false;
        channel.clear();
    }
    Post([](IRtcEngineEventHandler* h) { h->onLeaveChannel(agora::rtc::RtcStats{1, 0, 0, 1}); });
    Post([](IRtcEngineEventHandler* h) { h->onConnectionStateChanged(1, 5); });
    return 0;
}

int CStandInEngine::setClientRole(int newRole) {
    int result = 0;
    if (Scripted("setClientRole", std::to_string(newRole), &result)) return result;
    // Only roles 1 and 2 are accepted.
    if (newRole != 1 && newRole != 2) return kInvalidArgument;
    std::lock_guard<std::mutex> hold(lock);
    role = newRole;
    return 0;
}

int CStandInEngine::muteLocalAudioStream(bool mute) {
    int result = 0;
    if (Scripted("muteLocalAudioStream", std::to_string(mute), &result)) return result;
    std::lock_guard<std::mutex> hold(lock);
    muted = mute;
    return 0;
}

int CStandInEngine::SetVolume(const char* call, int volume, int maximum, int* field) {
    int result = 0;
    if (Scripted(call, std::to_string(volume), &result)) return result;
    // Accepts 0 up to `maximum` inclusive: 400 for the signal volumes, 100 for the mixing volumes.
    if (volume < 0 || volume > maximum) return kInvalidArgument;
    std::lock_guard<std::mutex> hold(lock);
    *field = volume;
    return 0;
}

int CStandInEngine::adjustPlaybackSignalVolume(int volume) {
    return SetVolume("adjustPlaybackSignalVolume", volume, 400, &playbackVolume);
}

int CStandInEngine::adjustRecordingSignalVolume(int volume) {
    return SetVolume("adjustRecordingSignalVolume", volume, 400, &recordingVolume);
}

int CStandInEngine::adjustAudioMixingPlayoutVolume(int volume) {
    return SetVolume("adjustAudioMixingPlayoutVolume", volume, 100, &mixingPlayoutVolume);
}

int CStandInEngine::adjustAudioMixingVolume(int volume) {
    return SetVolume("adjustAudioMixingVolume", volume, 100, &mixingVolume);
}

int CStandInEngine::startAudioMixing(const char* filePath, bool loopback, bool replace, int cycle) {
    int result = 0;
    if (Scripted("startAudioMixing",
                 Text(filePath) + "," + std::to_string(loopback) + "," + std::to_string(replace) + "," +
                     std::to_string(cycle),
                 &result))
        return result;
    if (!filePath || !*filePath) return kInvalidArgument;
    bool readable = false;
    // The file is only opened to test that it is readable; the duration comes from the script.
    if (FILE* file = fopen(filePath, "rb")) {
        readable = true;
        fclose(file);
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        // An unreadable file still returns 0. The failure shows only through the FAILED event with
        // kMixingOpenFailed, and any earlier mixing state is reset either way.
        mixState = readable ? kPlaying : kIdle;
        mixDuration = CScript::Get().MixingDuration();
        mixBase = 0;
        mixResumed = Clock::now();
    }
    if (readable) {
        Post([](IRtcEngineEventHandler* h) {
            h->onAudioMixingStateChanged(agora::rtc::AUDIO_MIXING_STATE_PLAYING, 0);
        });
    } else {
        Post([](IRtcEngineEventHandler* h) {
            h->onAudioMixingStateChanged(agora::rtc::AUDIO_MIXING_STATE_FAILED, kMixingOpenFailed);
        });
    }
    return 0;
}

int CStandInEngine::stopAudioMixing() {
    int result = 0;
    if (Scripted("stopAudioMixing", "", &result)) return result;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Stopping while idle returns 0 and raises no event.
        if (mixState == kIdle) return 0;
        mixState = kIdle;
    }
    Post([](IRtcEngineEventHandler* h) {
        h->onAudioMixingStateChanged(agora::rtc::AUDIO_MIXING_STATE_STOPPED, kMixingFinished);
    });
    return 0;
}

int CStandInEngine::pauseAudioMixing() {
    int result = 0;
    if (Scripted("pauseAudioMixing", "", &result)) return result;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (mixState != kPlaying) return kWrongState;
        // Freezes the position into mixBase so that it stops advancing. With base 0 and resumed
        // 1200 ms ago, mixBase becomes 1200.
        mixBase = MixingPositionLocked();
        mixState = kPaused;
    }
    Post([](IRtcEngineEventHandler* h) {
        h->onAudioMixingStateChanged(agora::rtc::AUDIO_MIXING_STATE_PAUSED, 0);
    });
    return 0;
}

int CStandInEngine::resumeAudioMixing() {
    int result = 0;
    if (Scripted("resumeAudioMixing", "", &result)) return result;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (mixState != kPaused) return kWrongState;
        mixState = kPlaying;
        // Restarts the clock; mixBase keeps the paused position.
        mixResumed = Clock::now();
    }
    Post([](IRtcEngineEventHandler* h) {
        h->onAudioMixingStateChanged(agora::rtc::AUDIO_MIXING_STATE_PLAYING, 0);
    });
    return 0;
}

int CStandInEngine::getAudioMixingDuration() {
    int result = 0;
    if (Scripted("getAudioMixingDuration", "", &result)) return result;
    std::lock_guard<std::mutex> hold(lock);
    // Idle, including after mixing has ended on its own, answers kWrongState.
    return mixState == kIdle ? kWrongState : mixDuration;
}

int CStandInEngine::getAudioMixingCurrentPosition() {
    int result = 0;
    if (Scripted("getAudioMixingCurrentPosition", "", &result)) return result;
    std::lock_guard<std::mutex> hold(lock);
    return mixState == kIdle ? kWrongState : MixingPositionLocked();
}

int CStandInEngine::enableLoopbackRecording(bool enabled, const char* deviceName) {
    int result = 0;
    if (Scripted("enableLoopbackRecording", std::to_string(enabled) + "," + Text(deviceName), &result))
        return result;
    // Keeps no state; answers 0 unless a result is scripted.
    return 0;
}

bool CStandInEngine::StartFlood(int threads, int milliseconds) {
    if (!handler.load() || threads <= 0) return false;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Refused while a flood is running or the worker is stopping.
        if (!flood.empty() || stopping) return false;
    }
    floodEvents = 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::lock_guard<std::mutex> hold(lock);
    for (int t = 0; t < threads; ++t) {
        // Flood threads call the handler directly, alongside the worker and each other. Starting i
        // at t staggers the event kinds: with three threads, thread 0 starts with volume, thread 1
        // with network quality and thread 2 with mixing.
        flood.emplace_back([this, end, t] {
            IRtcEngineEventHandler* h = handler.load();
            for (unsigned int i = t; Clock::now() < end; ++i) {
                AudioVolumeInfo speakers[3];
                switch (i % 4) {
                    case 0:
                        ThreeSpeakers(speakers, i);
                        h->onAudioVolumeIndication(speakers, 3, 255);
                        break;
                    case 1:
                        h->onNetworkQuality(i, 1, 2);
                        break;
                    case 2:
                        h->onAudioMixingStateChanged(agora::rtc::AUDIO_MIXING_STATE_PLAYING, 0);
                        break;
                    default:
                        h->onRequestToken();
                        break;
                }
                ++floodEvents;
            }
        });
    }
    return true;
}

int CStandInEngine::WaitFlood() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Takes the threads under the lock and joins them outside it. The count covers everything
        // raised since the last StartFlood; with no flood running it is the previous total.
        running.swap(flood);
    }
    for (std::thread& thread : running) thread.join();
    return floodEvents.load();
}

}  // namespace standin
