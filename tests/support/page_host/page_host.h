#pragma once
// The window's page in the real window, for tests. A PageHost opens the
// shell's window with its scheme, policy and command bridge on an Xvfb
// display of this process's own, and puts a scripted stand-in behind the
// dispatcher's argument checks: each command answers from a queue (a value,
// a refusal sentence, or held until the test releases it) and every call is
// logged with its arguments. receiver_state answers the view the test set.
//
// A test-only user script runs at document start, outside the page's
// policy: it puts the page's timers and clock on a manual clock and records
// policy violations and uncaught errors. Tests drive the page with script
// and wait for conditions, never for time.

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/result.h"
#include "model/receiver_view.h"

namespace tidewell::testing {

// The page's clock starts here: 2030-06-15T10:00:00Z.
inline constexpr long long kPageClockStart = 1907748000000LL;

struct LoggedCall {
  std::string command;
  std::string arguments;  // compact JSON, keys in name order
};

class PageHost {
 public:
  // Prepares the stand-in; nothing shows until `open`. The failure of
  // `display_available` says why no display can run here.
  PageHost();
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  static Result<void> display_available();

  // Opens the window at this inner size, loads the page and waits until its
  // script has built the page.
  void open(int width = 640, int height = 780);

  // What receiver_state answers from now on.
  void set_view(const model::ReceiverStateView& view);

  // The next call of `command` answers this JSON value / refuses with this
  // sentence / is held until `release`.
  void answer_next(const std::string& command, std::string json);
  void refuse_next(const std::string& command, std::string sentence);
  void hold_next(const std::string& command);
  // Answers the oldest held call of `command`: a JSON value, or a refusal.
  void release(const std::string& command, std::string json = "null");
  void release_refusal(const std::string& command, std::string sentence);
  std::size_t held(const std::string& command) const;

  const std::vector<LoggedCall>& calls() const { return calls_; }
  std::vector<std::string> arguments_of(const std::string& command) const;
  std::size_t count(const std::string& command) const;
  void clear_calls() { calls_.clear(); }

  // Runs script in the page; answers the value as JSON ("undefined" when none).
  std::string eval(const std::string& script);
  bool truth(const std::string& expression);
  std::string text(const std::string& id);  // textContent of the element
  bool hidden(const std::string& id);
  bool disabled(const std::string& id);
  void click(const std::string& id);

  // Turns the main loop until `expression` holds in the page; fails the test
  // when it never does.
  void wait_until(const std::string& expression);
  // Turns the main loop until no answer of the bridge is on its way.
  void settle();

  // Moves the page's manual clock on, running the timers that fall due.
  void advance_clock(int milliseconds);
  // One poll of the page: its clock moves a second and the read is answered.
  void poll();

  void resize(int width, int height);

  // Hides the window / shows it again, and waits until the page sees it.
  void hide_window();
  void show_window();

  // A key pressed and released on the window, as the keyboard would send it
  // (a GDK key value: GDK_KEY_Tab, GDK_KEY_Return, GDK_KEY_space).
  void press_key(unsigned keyval);

  // The desktop's settings the page follows: the dark-theme preference and
  // animations. Set before `open`.
  static void prefer_dark_theme(bool dark);
  static void enable_animations(bool enabled);
  // A picture of the whole page, saved as <name>.png in the build tree's
  // picture folder; answers its path. With `selector`, the picture holds
  // only the first element it matches.
  std::filesystem::path picture(const std::string& name, const std::string& selector = "");

  // A right click on the element of this id, as the mouse sends it. Answers
  // the entries of the menu the window would show (WebKit's names for them:
  // "copy", "reload"), none when it shows no menu; the menu itself stays
  // closed.
  std::vector<std::string> right_click(const std::string& id);

  // The policy header the page was served with.
  std::string served_policy();

  // Errors and policy violations the page recorded.
  std::vector<std::string> page_errors();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::vector<LoggedCall> calls_;
};

// The folder where page pictures land.
std::filesystem::path picture_folder();

}  // namespace tidewell::testing
