/*
 * Reads the top-level windows of the X display through one shared Xlib connection guarded by a
 * mutex. x_windows_of lists the root's children, keeps those whose WM_CLASS instance matches and
 * that pass a size filter, and fills an XWindowInfo from their attributes, name and normal hints;
 * x_request_close sends a WM_DELETE_WINDOW client message. Each call holds the lock for its whole
 * run through a DisplayHandle.
 */
#include "support/desktop/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

namespace tidewell::testing {
namespace {

// One connection for the whole test process, opened on first use: a
// connection per look would churn through the server's client slots.
std::mutex connection_mutex;

// lock is declared before display, so the mutex is held before the connection is first opened or
// read, and until the handle goes out of scope.
struct DisplayHandle {
  std::lock_guard<std::mutex> lock{connection_mutex};
  Display* display = shared();

  // Opened once by the function-local static; if XOpenDisplay fails, it stays null for every later
  // call, and both functions then return empty or false.
  static Display* shared() {
    static Display* display = [] {
      // A window may go between two requests; its errors are no reason to end the test.
      XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
      return XOpenDisplay(nullptr);
    }();
    return display;
  }
};

}  // namespace

std::vector<XWindowInfo> x_windows_of(const std::string& instance) {
  std::vector<XWindowInfo> found;
  DisplayHandle handle;
  if (handle.display == nullptr) return found;
  Window root = DefaultRootWindow(handle.display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root are looked at. If the query fails, an empty list comes back.
  if (XQueryTree(handle.display, root, &root, &parent, &children, &count) == 0) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XClassHint hint{};
    if (XGetClassHint(handle.display, children[i], &hint) == 0) continue;
    // The instance is compared before both hint strings are freed.
    const bool ours = hint.res_name != nullptr && instance == hint.res_name;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (!ours) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(handle.display, children[i], &attributes) == 0) continue;
    // Toolkits leave small helper windows of the same class about.
    if (attributes.c_class != InputOutput || attributes.width <= 10) continue;
    XWindowInfo info;
    info.id = children[i];
    info.width = attributes.width;
    info.height = attributes.height;
    // Viewable means mapped with every ancestor mapped too.
    info.mapped = attributes.map_state == IsViewable;
    char* name = nullptr;
    if (XFetchName(handle.display, children[i], &name) != 0 && name != nullptr) {
      info.title = name;
      XFree(name);
    }
    XSizeHints hints{};
    long supplied = 0;
    // Minimum size is copied only when PMinSize is set, so it stays 0 otherwise; max_size only
    // records whether a maximum is given.
    if (XGetWMNormalHints(handle.display, children[i], &hints, &supplied) != 0) {
      if (hints.flags & PMinSize) {
        info.min_width = hints.min_width;
        info.min_height = hints.min_height;
      }
      info.max_size = (hints.flags & PMaxSize) != 0;
    }
    found.push_back(info);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The event is flushed at once; true means only that it was sent, not that the window closed.
bool x_request_close(unsigned long window) {
  DisplayHandle handle;
  if (handle.display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(handle.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(handle.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(handle.display, window, False, NoEventMask, &event) != 0;
  XFlush(handle.display);
  return sent;
}

}  // namespace tidewell::testing
