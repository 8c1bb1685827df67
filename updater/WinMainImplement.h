#pragma once
#include <windows.h>

#include <string>

struct PartialDownload;

// The updater's application object: start-up, the main loop, and the update workflow that runs
// once per process on a pool thread.
//
// Threads: `Run`, `CreateDispatcherWindow`, `StartWorker` and `ShowUpdateUI` on the main thread;
// `RunUpdate`, `QueryAndFetchPackage` and `DownloadPackage` on one pool thread;
// `LaunchPendingPackage` on the pool thread or, through the prompt's launch callback, on the main
// thread (never both at once: the worker touches the update folder no more once it posts the
// prompt). The query and the download each run their exchange on a helper thread of their own,
// which the pool thread waits for with a deadline (60 s for the query, 60 s for the download's
// response); a helper still waiting past it is left behind and ends with the process.
// Ownership: one object, on `WinMain`'s stack; worker threads are not joined, and the process
// ends before the object could be used after its end.
// Failure: nothing is reported to the user; each outcome is a log record and a normal end.
// Trust: in a build with a publisher key (BuildSettings.h) no package is kept or started unless
// its signature verifies for this cid, its version text and its bytes: a record without one is
// refused before any download, a package that fails is deleted, and the pending package is
// checked again under its start name before it starts. Without a key signatures are ignored.
class WinMainImplement {
public:
    explicit WinMainImplement(HINSTANCE instance);

    // Exit code: 0 after the main loop ends, 1 when the dispatcher window cannot be created,
    // 3 when another instance runs.
    int Run();

    bool CreateDispatcherWindow();
    bool StartWorker();

    void RunUpdate(std::wstring cid);
    bool LaunchPendingPackage();
    void QueryAndFetchPackage(const std::wstring& endpoint, const std::wstring& updateFolder,
                              const std::wstring& cid, const std::wstring& localVersion,
                              std::wstring& packagePath);
    // Downloads url to targetPath, resuming a partial file there when the record beside it names
    // `expected` (url, md5, signature); a cut-off download that can be resumed stays with its
    // record, anything else is deleted. True only with the whole body on disk.
    bool DownloadPackage(const std::wstring& url, const std::wstring& targetPath,
                         const PartialDownload& expected);
    void ShowUpdateUI();

private:
    HINSTANCE instance_;
    // The cid of this run, for checking the pending package's signature; set by RunUpdate before
    // anything could start a package.
    std::wstring cid_;
};

// Ends the process's main loop through the process-wide dispatcher, logging the exit record
// first. Any thread. Does nothing while the dispatcher has no window.
void RequestExit();
