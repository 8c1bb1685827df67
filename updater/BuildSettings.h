#pragma once
#include <string>

// What differs between the copies of the program built from the same workflow: the service it
// asks and the publisher key it trusts. Each executable links exactly one definition of both,
// generated from BuildSettings.cpp.in by morrow_update_copy (updater/CMakeLists.txt). Any
// thread; neither blocks nor fails.

// The configuration service's whole URL: the program's only source of it (MORROW_CONFIG_ENDPOINT
// for morrow_update; the end-to-end copies take theirs from the environment). Tests of the query
// pass an endpoint of their own.
std::wstring ConfigEndpoint();

// The 32 bytes of the publisher's Ed25519 public key (MORROW_PUBLISHER_KEY), or null in a build
// without one: such a build ignores signatures and behaves as the program always did.
const unsigned char* PublisherKey();
