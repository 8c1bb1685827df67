/*
 * Each delivered message is formatted, written, flushed and counted under one mutex, and then
 * waiters are woken. A command armed by RunInside is taken out under that mutex and run only after
 * it is released.
 */
#include "voicelink/host/PrintingCallback.h"

#include <chrono>
#include <cstdio>

void CPrintingCallback::PrintLine(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    const std::string line = text + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

void CPrintingCallback::Received(const char* name, const char* json) noexcept {
    try {
        // The text is printed as delivered, so a stray line feed in it would show as a broken line.
        const std::string line = std::string(name) + " " + (json ? json : "(null)") + "\n";
        std::function<void()> command;
        {
            std::lock_guard<std::mutex> hold(lock);
            fwrite(line.data(), 1, line.size(), stdout);
            fflush(stdout);
            ++received[name];
            ++total;
            if (!insideName.empty() && insideName == name) {
                // The swap empties the armed slot, so the command runs once even if the same name
                // arrives again while it runs.
                command.swap(inside);
                insideName.clear();
            }
        }
        arrived.notify_all();
        // Outside the lock: the command calls the plug-in, which may deliver more messages.
        if (command) command();
    } catch (...) {
    }
}

bool CPrintingCallback::WaitFor(const std::string& name, int count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock);
    // taken[name] records how many messages earlier waits already used. With 3 taken and count 2,
    // the wait needs received at 5 and then records 5, so messages that arrived before the call
    // still count.
    const long wanted = taken[name] + count;
    const bool ok = arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                     [&] { return received[name] >= wanted; });
    if (ok) taken[name] = wanted;
    return ok;
}

long CPrintingCallback::Total() {
    std::lock_guard<std::mutex> hold(lock);
    return total;
}

void CPrintingCallback::RunInside(const std::string& name, std::function<void()> command) {
    std::lock_guard<std::mutex> hold(lock);
    insideName = name;
    inside = std::move(command);
}
