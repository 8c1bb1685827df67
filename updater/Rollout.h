#pragma once
#include <string>

// Staged releases. A record may carry "rollout", the percentage of installations that should
// take its release (PackageInfo::rollout, 100 when absent). Which installations those are follows
// from each installation's random id, kept in its update folder (PackageStore::InstallationId)
// and never sent anywhere: its bucket for a release is fixed by the id, the cid and the release's
// version, so the same installation decides the same way at every run, raising the percentage
// keeps everyone who was already in, and with each version other installations come first.
//
// Pure logic: no window, file or network calls. Any thread; nothing blocks.

// The percentage of a record without "rollout": everyone.
constexpr int kFullRollout = 100;

// Number of buckets: a bucket is 0..kRolloutBuckets-1 and an installation is in a rollout of P
// percent when its bucket is below P.
constexpr int kRolloutBuckets = 100;

// An installation id is 16 random bytes, kept and hashed as 32 lower-case hexadecimal digits.
constexpr std::size_t kInstallationIdBytes = 16;

// The id's text for 16 bytes at `bytes`: 32 lower-case hexadecimal digits.
std::string InstallationIdText(const unsigned char* bytes);

// True when `text` is an id's text: exactly 32 lower-case hexadecimal digits.
bool IsInstallationIdText(const std::string& text);

// The installation's bucket for a release: the first two bytes of the SHA-256 of
// "<idText>\n<cid>\n<version>\n" (cid and version as UTF-8) as a big-endian number, modulo 100.
int RolloutBucket(const std::string& idText, const std::string& cidUtf8, const std::string& versionUtf8);

// True when an installation in `bucket` takes a release rolled out to `rollout` percent.
inline bool InRollout(int bucket, int rollout) {
    return bucket < rollout;
}
