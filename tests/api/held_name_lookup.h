#pragma once
// Name lookups that never answer, for the service client's tests.
//
// This test program puts its own getaddrinfo in front of the C library's, so
// libcurl's resolver really calls it: a name under "held.test" is held until
// the test releases it (then it fails as a lookup whose name server never
// answered does); every other name goes to the C library.

#include <chrono>
#include <cstddef>

namespace tidewell::testing {

// Lookups of names under "held.test" started so far.
std::size_t held_lookups();

// Ends every held lookup, and lets later ones fail at once.
void release_held_lookups();

// Holds lookups again (the default).
void hold_lookups();

}  // namespace tidewell::testing
