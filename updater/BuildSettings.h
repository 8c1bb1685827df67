#pragma once
#include <string>

// What differs between the copies of the program built from the same workflow: the service it
// asks, the publisher key it trusts, the signed records it accepts and how long its exchanges may
// take. Each executable links exactly one definition of each, generated from BuildSettings.cpp.in
// by morrow_update_copy (updater/CMakeLists.txt). Any thread; neither blocks nor fails.

// The configuration service's whole URL: the program's only source of it (MORROW_CONFIG_ENDPOINT
// for morrow_update; the end-to-end copies take theirs from the environment). Tests of the query
// pass an endpoint of their own.
std::wstring ConfigEndpoint();

// The 32 bytes of the publisher's Ed25519 public key (MORROW_PUBLISHER_KEY), or null in a build
// without one: such a build ignores signatures and behaves as the program always did.
const unsigned char* PublisherKey();

// What the exchanges' time limits (the query's deadline, the download's response deadline and
// pace span) are divided by: 1 in the shipped program. The end-to-end copies read it from
// MORROW_E2E_TIME_DIVISOR (1 to 60, anything else is 1), so a case about a limit waits seconds
// instead of minutes while every limit keeps its proportions and is reached the same way.
unsigned ExchangeTimeDivisor();

// With a publisher key: true in a copy built to accept version 1 records (a "signature" alone;
// MORROW_ACCEPT_V1_RECORDS), false in the others, which accept only version 2 (SignedRecord.h).
bool AcceptsVersion1Records();
