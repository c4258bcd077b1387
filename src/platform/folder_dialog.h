#pragma once
// The desktop's native dialogs: the person picks one existing folder, or
// one file.

#include <string>

namespace tidewell::platform {

// What the dialog gave.
struct FolderChoice {
  enum class Kind {
    dismissed,  // closed without a choice
    chosen,     // `path` holds the chosen entry's local path
    not_local,  // the chosen entry has no local path (a remote location)
    failed,     // the dialog could not be shown or did not finish
  };
  Kind kind = Kind::dismissed;
  std::string path;
};

class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Shows a dialog titled `title`, with no starting folder and no filters,
  // and waits until the person closes it.
  virtual FolderChoice choose_folder(const std::string& title) = 0;
  // The same for one existing file of any type.
  virtual FolderChoice choose_file(const std::string& title) = 0;
};

}  // namespace tidewell::platform
