#pragma once
#include <windows.h>

#include <string>

#include "updater/PackageStore.h"

class PreparedQuery;

// The updater's application object: start-up, the main loop, and the update workflow that runs
// once per process on a pool thread. It orchestrates; the update folder's files and the trust
// rules are the package store's (PackageStore.h), the query and the download are bounded
// exchanges (QueryExchange.h, DownloadExchange.h).
//
// Threads: `Run`, `CreateDispatcherWindow`, `StartWorker` and `ShowUpdateUI` on the main thread;
// `RunUpdate` and `QueryAndFetchPackage` on one pool thread; `LaunchPendingPackage` on the pool
// thread or, through the prompt's launch callback, on the main thread (never both at once: the
// worker touches the update folder no more once it posts the prompt). The query and the download
// each run their exchange on a helper thread of their own, which the pool thread waits for with
// a deadline (60 s for the query, 60 s for the download's response); a helper still waiting
// past it is left behind. The query's helper is started as `RunUpdate` begins (in a run with a
// version library), so it loads the HTTP stack while the steps before the query go on; its
// request goes out only when the query comes. When the loop ends, `Run` stops the pool and waits for the
// helpers (EndBackgroundWork), so no thread of ours runs while the process ends; should one still be stuck in
// the network stack after a grace, the process is ended at once (TerminateProcess, exit code 0) rather than
// running its exit clean-up beside it. Ownership: one object, on `WinMain`'s stack; every thread that could
// use it has ended before `Run` returns. Failure: nothing is reported to the user; each outcome is a log
// record and a normal end. Trust: in a build with a publisher key (BuildSettings.h) the store keeps and
// starts only packages whose signature verifies for this cid (PackageStore.h). Without a key signatures are
// ignored.
class WinMainImplement {
public:
    explicit WinMainImplement(HINSTANCE instance);

    // Exit code: 0 after the main loop ends, 1 when the dispatcher window cannot be created,
    // 3 when another instance runs.
    int Run();

    bool CreateDispatcherWindow();
    bool StartWorker();
    // Stops the task pool and waits for the exchanges' threads, 2 s at most in all; true when
    // every one has ended. Main thread, after the loop.
    bool EndBackgroundWork();

    void RunUpdate(std::wstring cid);
    // Starts the pending package (PackageStore::StartPending, or StartClaimed for the start copy
    // this run's download left ready): the prompt's "yes". True only when it started; a failed
    // start leaves it pending for the next run.
    bool LaunchPendingPackage();
    // Asks the service about `localVersion` and, when it names a newer package (rolled out to this
    // installation, Rollout.h), downloads it into `store` and keeps it if it verifies;
    // `packagePath` is then the pending package's path. The query goes through `query` when
    // RunUpdate prepared one, else through an exchange of its own.
    void QueryAndFetchPackage(const std::wstring& endpoint, const PackageStore& store,
                              const std::wstring& cid, const std::wstring& localVersion,
                              std::wstring& packagePath, PreparedQuery* query = nullptr);
    void ShowUpdateUI();

private:
    HINSTANCE instance_;
    // The "update" folder beside the executable, with the build's publisher key.
    PackageStore store_;
    // The cid of this run, for checking the pending package's signature; set by RunUpdate before
    // anything could start a package.
    std::wstring cid_;
    // The installed version, read by RunUpdate before the pending package is looked at.
    std::wstring localVersion_;
    // With a key: the start copy KeepVerified made of this run's download, held until the
    // prompt's "yes" starts it or Run releases it. Filled on the pool thread before it posts the
    // prompt, used on the main thread after.
    PackageStore::Claim readyClaim_;
};

// Ends the process's main loop through the process-wide dispatcher, logging the exit record
// first. Any thread. Does nothing while the dispatcher has no window.
void RequestExit();
