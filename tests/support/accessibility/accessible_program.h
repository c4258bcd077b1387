#pragma once
// A program's windows as a screen reader sees them: the accessibility bus of
// the private session (started by this process, ended at its exit) and the
// controls of one program, found by their role and visible name over AT-SPI
// and pressed through their own action. WebKit exposes a page's elements
// the same way, so a test presses a page's real buttons.
//
//   ASSERT_TRUE(use_accessibility_bus().ok());   // before the program starts
//   AccessibleProgram window("tidewell-receiver");
//   ASSERT_TRUE(window.press("Create pairing code").ok());
//   window.wait_until([&](const auto& text) { return text.find("A1B2") != npos; });

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kit/result.h"

namespace tidewell::testing {

// Starts the accessibility bus launcher on this process's session bus (call
// use_private_desktop first), so GTK programs started afterwards expose their
// windows over AT-SPI. The failure says why it cannot run here.
Result<void> use_accessibility_bus();

// One element of the tree, as read at one moment.
struct AccessibleElement {
  std::string role;  // AT-SPI's role name: "push button", "entry", "heading", ...
  std::string name;  // the visible name (a button's text, an input's label)
  std::string text;  // the element's own text, where it has any
  bool enabled = false;
  bool showing = false;  // on screen, not scrolled away
  bool checked = false;  // a check box or switch that is on
  int depth = 0;
};

class AccessibleProgram {
 public:
  // The program registered on the accessibility bus as `application_name`
  // (GTK uses the program's file name).
  explicit AccessibleProgram(std::string application_name);

  // Every element of the program's windows, in document order; empty while
  // the program has none.
  std::vector<AccessibleElement> elements() const;

  // All text of the program's windows, one element's text or name a line.
  std::string text() const;

  // Presses the enabled, visible control (a button, switch or check box)
  // whose visible name is `name`, through its first action; one without an
  // action (a disclosure's summary) is clicked in its middle with the X
  // pointer.
  Result<void> press(const std::string& name) const;

  // Puts `text` (printable ASCII) into the enabled entry whose visible name
  // is `name`, in place of its whole content: through the entry's editable
  // text where it has one, else typed with the X keyboard.
  Result<void> fill(const std::string& name, const std::string& text) const;
  // The same for the first enabled entry on screen after the element named
  // `label` in document order: an entry without a name of its own, such as a
  // file dialog's location.
  Result<void> fill_following(const std::string& label, const std::string& text) const;

  // Types the key chord (X key names, such as {"Control_L", "l"}) with the
  // pointer resting on the middle of the element named `window`: the keys
  // go where the pointer is, as on a desktop where focus follows the mouse.
  Result<void> type_keys(const std::string& window, const std::vector<std::string>& chord) const;

  // True once `done` holds for the program's text; false when `limit`
  // passes first. Polls the tree (real time, bounded).
  bool wait_until(const std::function<bool(const std::string& text)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // True once a control named `name` can be pressed.
  bool wait_for_control(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  std::string application_name_;
};

}  // namespace tidewell::testing
