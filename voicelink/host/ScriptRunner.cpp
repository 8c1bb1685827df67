/*
 * Runs script lines. RunLine splits a line into blank-separated words and handles echo, wait,
 * repeat, for, inside, spin, create and destroy itself. It hands engine commands to Engine and
 * everything else to Operation, which calls the current plug-in object. Nesting commands re-enter
 * RunLine on the text after their leading words, split at ';' where several commands are allowed.
 * Output and errors both go through the printing callback, so they interleave whole with message
 * lines, and a failing line does not stop the later ones.
 */
#include "voicelink/host/ScriptRunner.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The text after the first `skip` words, leading blanks removed.
std::string After(const std::string& line, size_t skip) {
    // Skips each word by finding a non-blank and then the next blank. For example, After("repeat 3
    // echo hi", 2) stops after "3" and returns "echo hi"; with nothing after those words the
    // result is "".
    size_t at = 0;
    for (size_t i = 0; i < skip; ++i) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) return "";
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos) return "";
    }
    at = line.find_first_not_of(" \t", at);
    return at == std::string::npos ? "" : line.substr(at);
}

// The fallback applies only when the word is absent; a word that is present but not a number reads
// as 0.
int Int(const std::vector<std::string>& words, size_t index, int fallback = 0) {
    return index < words.size() ? static_cast<int>(strtol(words[index].c_str(), nullptr, 10)) : fallback;
}

// "-" stands for the empty text.
const char* Arg(const std::vector<std::string>& words, size_t index) {
    // The pointer points into `words`, so it stays valid only while that vector lives.
    if (index >= words.size() || words[index] == "-") return "";
    return words[index].c_str();
}

bool Playback(const std::string& word) {
    return word == "playback";
}

}  // namespace

CScriptRunner::CScriptRunner(CreateVoicelinkInstanceFn create, DestoryVoicelinkInstanceFn destroy,
                             const StandInControls& controls)
    : create(create), destroy(destroy), engine(controls) {}

bool CScriptRunner::Fail(const std::string& text) {
    Print("error " + text);
    return false;
}

bool CScriptRunner::Run(const std::vector<std::string>& lines) {
    bool ok = true;
    // Putting RunLine first keeps every later line running after a failure, while ok remembers the
    // failure.
    for (const std::string& line : lines) ok = RunLine(line) && ok;
    if (spinning.load()) {
        StopSpin();
        ok = Fail("spin not stopped");
    }
    return ok;
}

void CScriptRunner::Close() {
    if (!plugin) return;
    destroy();
    plugin = nullptr;
}

bool CScriptRunner::Spin(const std::string& body) {
    if (!plugin) return Fail("no plug-in object for spin");
    // exchange sets the flag and returns the old value in one step, so a second spin is refused
    // before any spin state is touched.
    if (spinning.exchange(true)) return Fail("spin already running");
    std::vector<std::string> parts;
    std::istringstream in(body);
    for (std::string part; std::getline(in, part, ';');) parts.push_back(part);
    stopSpin = false;
    spinRounds = 0;
    spinOk = true;
    // The worker holds a copy of parts and calls RunLine alongside the script's thread, sharing
    // plugin and callback. RunLine refuses create and destroy while spinning, so plugin keeps its
    // value meanwhile.
    spinner = std::thread([this, parts] {
        while (!stopSpin.load()) {
            bool ok = true;
            for (const std::string& part : parts) ok = RunLine(part) && ok;
            if (!ok) spinOk = false;
            ++spinRounds;
        }
    });
    return true;
}

bool CScriptRunner::StopSpin() {
    if (!spinning.load() || !spinner.joinable()) return Fail("no spin running");
    // One whole round after this point, so that the commands surely ran after whatever the
    // script did just before. Polled on this thread, bounded by a deadline.
    const long target = spinRounds.load() + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (spinRounds.load() < target && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool finished = spinRounds.load() >= target;
    // Stop is requested only after the wait, and join returns once the current round ends, so the
    // printed count can exceed the target.
    stopSpin = true;
    spinner.join();
    spinning = false;
    Print("spin rounds " + std::to_string(spinRounds.load()));
    if (!finished) return Fail("spin round did not finish");
    return spinOk.load() ? true : Fail("spin command failed");
}

bool CScriptRunner::RunLine(const std::string& line) {
    const std::vector<std::string> words = Split(line);
    // Blank lines and lines whose first word starts with '#' do nothing and count as success.
    if (words.empty() || words[0][0] == '#') return true;
    const std::string& command = words[0];
    if (command == "echo") {
        Print(After(line, 1));
        return true;
    }
    if (command == "wait") {
        if (words.size() < 2) return Fail("wait needs a message name");
        // Count defaults to 1 and the timeout to 5000 ms, so "wait onJoined" waits up to 5 s for
        // one more onJoined.
        if (!callback.WaitFor(words[1], Int(words, 2, 1), Int(words, 3, 5000)))
            return Fail("timeout " + words[1]);
        return true;
    }
    if (command == "repeat") {
        // A missing or non-numeric count gives 0 runs, which succeeds. The body may be any
        // command, including another repeat.
        const int times = Int(words, 1);
        const std::string body = After(line, 2);
        bool ok = true;
        for (int i = 0; i < times; ++i) ok = RunLine(body) && ok;
        return ok;
    }
    if (command == "for") {
        // Rounds of ';'-separated commands until the time is up, e.g. while the engine floods.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Int(words, 1));
        std::vector<std::string> body;
        std::istringstream in(After(line, 2));
        for (std::string part; std::getline(in, part, ';');) body.push_back(part);
        bool ok = true;
        long rounds = 0;
        for (; std::chrono::steady_clock::now() < end; ++rounds)
            for (const std::string& part : body) ok = RunLine(part) && ok;
        Print("rounds " + std::to_string(rounds));
        return ok;
    }
    if (command == "inside") {
        if (words.size() < 3) return Fail("inside needs a message name and a command");
        std::vector<std::string> body;
        std::istringstream in(After(line, 2));
        for (std::string part; std::getline(in, part, ';');) body.push_back(part);
        // Runs on the delivering thread while the operation or event that delivers is still
        // under way; its output and errors print like the script's own.
        callback.RunInside(words[1], [this, body] {
            for (const std::string& part : body) RunLine(part);
        });
        return true;
    }
    if (command == "engine") return Engine(words, line);
    // Only the exact two words "spin stop" stop a spin. Any other text, including "stop" followed
    // by more words, starts a spin with that text as its body.
    if (command == "spin") return words.size() == 2 && words[1] == "stop" ? StopSpin() : Spin(After(line, 1));
    if ((command == "create" || command == "destroy") && spinning.load())
        return Fail(command + " while a spin runs");
    if (command == "create") {
        IVoicelink* made = create();
        // Comparing with the held pointer reports whether create returned null, the same object
        // again or a new one. The result replaces plugin even when it is null.
        Print(std::string("create ") + (!made ? "null" : made == plugin ? "same" : "new"));
        plugin = made;
        return true;
    }
    if (command == "destroy") {
        // destroy is called even when no object is held. Clearing plugin makes later operations
        // fail with "no plug-in object".
        destroy();
        plugin = nullptr;
        Print("destroy");
        return true;
    }
    if (!plugin) return Fail("no plug-in object for " + command);
    return Operation(words, line);
}

bool CScriptRunner::Operation(const std::vector<std::string>& w, const std::string& line) {
    const std::string& op = w[0];
    IVoicelink* p = plugin;
    if (op == "init") {
        // "nocallback" counts only as the third word; it makes init receive a null callback.
        const bool withCallback = !(w.size() > 2 && w[2] == "nocallback");
        const bool ok = p->init(Arg(w, 1), withCallback ? &callback : nullptr);
        Print(std::string("init ") + (ok ? "true" : "false"));
    } else if (op == "uninit") {
        Print(std::string("uninit ") + (p->uninit() ? "true" : "false"));
    } else if (op == "queryDevices") {
        p->queryDevices();
    } else if (op == "selectMic") {
        p->selectMic(Arg(w, 1));
    } else if (op == "selectSpeaker") {
        p->selectSpeaker(Arg(w, 1));
    } else if (op == "setSpeakerVolume") {
        p->setSpeakerVolume(Int(w, 1));
    } else if (op == "setMicVolume") {
        p->setMicVolume(Int(w, 1));
    } else if (op == "muteMic") {
        p->muteMic(Int(w, 1) != 0);
    } else if (op == "reserved") {
        p->reserved();
    } else if (op == "setRole") {
        p->setRole(Int(w, 1));
    } else if (op == "join") {
        const unsigned int uid =
            w.size() > 4 ? static_cast<unsigned int>(strtoul(w[4].c_str(), nullptr, 10)) : 0;
        Print("join " + std::to_string(p->join(Arg(w, 1), Arg(w, 2), Arg(w, 3), uid)));
    } else if (op == "leave") {
        Print("leave " + std::to_string(p->leave()));
    } else if (op == "startMixing") {
        // The path is the whole rest of the line, so unlike the other text arguments it may
        // contain blanks.
        Print("startMixing " + std::to_string(p->startMixing(After(line, 1).c_str())));
    } else if (op == "stopMixing") {
        p->stopMixing();
    } else if (op == "pauseMixing") {
        Print("pauseMixing " + std::to_string(p->pauseMixing()));
    } else if (op == "resumeMixing") {
        p->resumeMixing();
    } else if (op == "setMixingVolume") {
        p->setMixingVolume(Int(w, 1));
    } else if (op == "getMixingDuration") {
        p->getMixingDuration();
    } else if (op == "getMixingPosition") {
        p->getMixingPosition();
    } else if (op == "enableLoopback") {
        p->enableLoopback(Int(w, 1) != 0);
    } else {
        return Fail("unknown command " + op);
    }
    return true;
}

bool CScriptRunner::Engine(const std::vector<std::string>& w, const std::string& line) {
    // FindControls clears reset unless every other control resolved, so this single check covers
    // all of them.
    if (!engine.reset) return Fail("no stand-in engine");
    const std::string sub = w.size() > 1 ? w[1] : "";
    if (sub == "reset") {
        engine.reset();
    } else if (sub == "result" && w.size() > 3) {
        engine.setResult(w[2].c_str(), Int(w, 3));
    } else if (sub == "factory" && w.size() > 2) {
        engine.setFactoryNull(w[2] == "null");
    } else if (sub == "clear" && w.size() > 2) {
        engine.clearDevices(Playback(w[2]));
    } else if (sub == "device" && w.size() > 4) {
        // The NAME is everything from the sixth word on, so it may hold blanks; RESULT comes
        // before it.
        engine.addDevice(Playback(w[2]), w[3].c_str(), After(line, 5).c_str(), Int(w, 4));
    } else if (sub == "listnull" && w.size() > 3) {
        engine.setDeviceListNull(Playback(w[2]), Int(w, 3));
    } else if (sub == "periodic" && w.size() > 2) {
        engine.setPeriodic(w[2] == "on");
    } else if (sub == "duration" && w.size() > 2) {
        engine.setMixingDuration(Int(w, 2));
    } else if (sub == "raise" && w.size() > 2) {
        if (engine.raise(w[2].c_str(), After(line, 3).c_str()) != 0) Print("raise dropped");
    } else if (sub == "calls") {
        // The buffer is 65536 zero bytes. A returned length below that is used as it is, with a
        // negative length giving 0; any larger length keeps 65535 characters.
        std::string calls(65536, '\0');
        const int length = engine.takeCalls(&calls[0], static_cast<int>(calls.size()));
        calls.resize(length < static_cast<int>(calls.size()) ? (length < 0 ? 0 : length) : calls.size() - 1);
        Print("calls " + calls);
    } else if (sub == "flood" && w.size() > 3) {
        if (engine.flood(Int(w, 2), Int(w, 3)) != 0) return Fail("flood not started");
    } else if (sub == "floodwait") {
        Print("flood " + std::to_string(engine.floodWait()));
    } else if (sub == "late" && w.size() > 2) {
        if (engine.setLateEvent(w[2].c_str(), After(line, 3).c_str()) != 0)
            return Fail("late event not armed");
    } else if (sub == "raiselate") {
        Print(engine.raiseLate() == 0 ? "late raised" : "late none");
    } else if (sub == "burst" && w.size() > 2) {
        if (engine.burst(Int(w, 2)) != 0) return Fail("burst not delivered");
    } else {
        return Fail("unknown engine command " + sub);
    }
    return true;
}
