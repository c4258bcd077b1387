// The page table of this build. Generated form: the page build writes this
// file from the page's folder.

#include "app/page_assets.h"

namespace tidewell::app {
namespace {

constexpr PageFile kFiles[] = {
    {"/index.html", "text/html; charset=utf-8",
     "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
     "<meta name=\"color-scheme\" content=\"light dark\">\n<title>Tidewell Receiver</title>\n</head>\n"
     "<body>\n<div id=\"app\"><h1>Tidewell Receiver</h1>"
     "<p>The receiver is running. This build has no page of its own yet.</p></div>\n</body>\n</html>\n"},
};

}  // namespace

const PageAssets& embedded_page() {
  static const PageAssets assets{kFiles, {}};
  return assets;
}

}  // namespace tidewell::app
