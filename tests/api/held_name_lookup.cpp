/*
 * Stands in for getaddrinfo across the whole test program. A lookup of a name under held.test adds
 * one to a shared counter, then blocks on a condition variable until release_held_lookups sets the
 * released flag, and then reports EAI_AGAIN. hold_lookups clears the flag so that later lookups
 * block again; the counter is never reset. Any other name goes to the next getaddrinfo, which
 * dlsym finds once.
 */
#include "api/held_name_lookup.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

namespace tidewell::testing {
namespace {

struct Hold {
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  std::size_t started = 0;
};

Hold& hold() {
  static Hold* state = new Hold;  // never destroyed: a left-behind lookup may still use it
  return *state;
}

bool is_held_name(const char* node) {
  if (node == nullptr) return false;
  std::string_view name(node);
  constexpr std::string_view kSuffix = "held.test";
  if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  // Only whole labels match: "held.test" and "service.held.test" do, but "xheld.test" does not,
  // because the character before the suffix must be a dot.
  return name.size() == kSuffix.size() || name[name.size() - kSuffix.size() - 1] == '.';
}

}  // namespace

std::size_t held_lookups() {
  std::lock_guard lock(hold().mutex);
  return hold().started;
}

void release_held_lookups() {
  {
    std::lock_guard lock(hold().mutex);
    hold().released = true;
  }
  hold().released_changed.notify_all();
}

void hold_lookups() {
  std::lock_guard lock(hold().mutex);
  hold().released = false;
}

}  // namespace tidewell::testing

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  using namespace tidewell::testing;
  if (is_held_name(node)) {
    std::unique_lock lock(hold().mutex);
    ++hold().started;
    hold().released_changed.notify_all();
    hold().released_changed.wait(lock, [] { return hold().released; });
    return EAI_AGAIN;
  }
  using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(node, service, hints, result);
}
