#pragma once
#include <cstddef>
#include <string>

// The configuration service's wire format, both ways: the signed query URL for a cid and the
// decryption of the reply into a PackageInfo. Pure logic: no window or network calls. Every
// function may be called from any thread, does not block, and never throws; failure is an empty
// text or a false result.

// Replies larger than this are refused unread: a real reply is a few hundred bytes.
constexpr std::size_t kMaxConfigReplyBytes = 1 << 20;

// Base64 (line feed after every 72 characters, none at the end) of the AES-128-ECB/PKCS#7
// encryption of queryText under the program's key. Empty if the cipher fails.
std::string MakeSign(const std::string& queryText);

// endpoint (as UTF-8) + "?cid=" + the URL-encoded cid (its ANSI code page bytes) + "&sign=" + the
// URL-encoded sign of the query text "cid=" + ANSI cid, with the sign's first line feed removed
// and any further ones sent as %0A. A cid of letters, digits and - . _ appears unchanged. The
// result is narrow text for CWinHttp::Fetch.
std::string BuildQueryUrl(const std::wstring& endpoint, const std::wstring& cid);

// The decrypted configuration record of a service reply, or empty when the body is empty, too
// large, not JSON, has no "msg" exactly equal to "success", no string "data", or "data" does
// not decrypt. Member names match without regard to ASCII case. When the body is not JSON, the
// rest of it from the position where parsing stopped goes to the debugger output.
std::string ParseConfigReply(const std::string& body);

// The plain bytes of Base64 text (characters outside the alphabet are skipped) decrypted with
// the program's key, or empty when the bytes are not whole blocks or the padding is invalid.
std::string DecryptData(const std::string& base64);

// Where ParseConfigReply sends diagnostic text; by default the debugger output. Returns the
// previous sink. Meant for tests; not synchronised with running parses.
using ConfigDebugSink = void (*)(const char* text);
ConfigDebugSink SetConfigDebugSink(ConfigDebugSink sink);

// The configuration record: the newest installer for the cid.
struct PackageInfo {
    std::wstring version;
    std::wstring url;
    std::wstring md5;
    // The publisher's signature (Base64) when the record carries one; see PackageSignature.h.
    std::wstring signature;
    // "rollout": the percentage of installations that take this release (Rollout.h); 100 when
    // the record has no such member, 0 when its value is not an integer from 0 to 100.
    int rollout = 100;

    // Fills the fields from the record's JSON text (UTF-8): each of "version", "url", "md5",
    // "signature" that is present as a string, the others stay empty. True only when version,
    // url and md5 are non-empty and "rollout", when present, is a number without fraction from 0
    // to 100 (whether a signature is needed is the caller's to decide).
    bool ParsePackageInfo(const std::string& text);
};
