// CPrintingCallback: the demo host's IVoicelinkCallback. Every message becomes one stdout line
// "onName <json>", written whole and flushed, from whichever thread delivers it; the callback
// also counts messages per name so that a script can wait for an event.
//
// Threads: callback operations run on the host thread (replies) and on engine threads
// (events) at once; one mutex serialises the output and the counts. A command armed with
// RunInside runs on the delivering thread, outside that mutex. Nothing is thrown.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "voicelink/IVoicelink.h"

class CPrintingCallback : public IVoicelinkCallback {
public:
    CPrintingCallback() = default;
    CPrintingCallback(const CPrintingCallback&) = delete;
    CPrintingCallback& operator=(const CPrintingCallback&) = delete;

    // Writes one line "text\n" to stdout, whole, and flushes it. Any thread.
    void PrintLine(const std::string& text);
    // Blocks until `count` more messages named `name` have arrived than earlier waits took, or
    // until `timeoutMs` has passed; false on time-out.
    bool WaitFor(const std::string& name, int count, int timeoutMs);
    // Messages received so far, all names together.
    long Total();
    // Runs `command` once, from inside the next message named `name`, on the thread that
    // delivers it, after that message is printed and counted (as a host handler that calls
    // back into the plug-in would). Replaces a command armed earlier and not yet run.
    void RunInside(const std::string& name, std::function<void()> command);

    void onInit(const char* json) override { Received("onInit", json); }
    void onUninit(const char* json) override { Received("onUninit", json); }
    void onDevices(const char* json) override { Received("onDevices", json); }
    void onSelectMic(const char* json) override { Received("onSelectMic", json); }
    void onSelectSpeaker(const char* json) override { Received("onSelectSpeaker", json); }
    void onSpeakerVolume(const char* json) override { Received("onSpeakerVolume", json); }
    void onMicVolume(const char* json) override { Received("onMicVolume", json); }
    void onMuteMic(const char* json) override { Received("onMuteMic", json); }
    void onJoined(const char* json) override { Received("onJoined", json); }
    void reserved1(const char* json) override { Received("reserved1", json); }
    void reserved2(const char* json) override { Received("reserved2", json); }
    void onLeft(const char* json) override { Received("onLeft", json); }
    void onSetRole(const char* json) override { Received("onSetRole", json); }
    void onMixingStarted(const char* json) override { Received("onMixingStarted", json); }
    void onStopMixing(const char* json) override { Received("onStopMixing", json); }
    void onMixingPaused(const char* json) override { Received("onMixingPaused", json); }
    void onResumeMixing(const char* json) override { Received("onResumeMixing", json); }
    void onMixingStopped(const char* json) override { Received("onMixingStopped", json); }
    void onMixingVolume(const char* json) override { Received("onMixingVolume", json); }
    void onMixingDuration(const char* json) override { Received("onMixingDuration", json); }
    void onMixingPosition(const char* json) override { Received("onMixingPosition", json); }
    void onSpeakerLevels(const char* json) override { Received("onSpeakerLevels", json); }
    void onLinkQuality(const char* json) override { Received("onLinkQuality", json); }
    void onTokenRequired(const char* json) override { Received("onTokenRequired", json); }
    void onConnectionDropped(const char* json) override { Received("onConnectionDropped", json); }
    void onReconnecting(const char* json) override { Received("onReconnecting", json); }

private:
    void Received(const char* name, const char* json) noexcept;

    std::mutex lock;
    std::condition_variable arrived;
    std::map<std::string, long> received;
    std::map<std::string, long> taken;
    long total = 0;
    std::string insideName;  // empty when no command is armed
    std::function<void()> inside;
};
