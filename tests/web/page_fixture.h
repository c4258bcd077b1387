#pragma once
// A test with the page open in the real window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/page_host/page_host.h"
#include "web/views.h"

namespace tidewell::testing {

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto display = PageHost::display_available(); !display) GTEST_SKIP() << display.error();
    host = std::make_unique<PageHost>();
  }

  void TearDown() override {
    // A policy violation or an uncaught error fails the test, and so does an
    // element with the hidden attribute that is displayed all the same.
    if (host) {
      EXPECT_THAT(host->page_errors(), ::testing::IsEmpty());
      EXPECT_EQ(host->eval("[...document.querySelectorAll('#app [hidden]')]"
                           ".filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id || e.className)"),
                "[]");
    }
    host.reset();
  }

  // Opens the page, which reads `view` first.
  void open_with(const model::ReceiverStateView& view, int width = 640, int height = 780) {
    host->set_view(view);
    host->open(width, height);
    host->settle();
  }

  // Shows `view` at the next poll.
  void show(const model::ReceiverStateView& view) {
    host->set_view(view);
    host->poll();
  }

  std::string text(const std::string& id) { return host->text(id); }
  bool hidden(const std::string& id) { return host->hidden(id); }
  bool disabled(const std::string& id) { return host->disabled(id); }
  std::string value(const std::string& id) {
    return nlohmann::json::parse(host->eval("document.getElementById('" + id + "').value")).get<std::string>();
  }
  // Types into a field as a person would: the value changes and an input event follows.
  void type(const std::string& id, const std::string& text) {
    host->eval("(() => { const f = document.getElementById('" + id + "'); f.value = " +
               nlohmann::json(text).dump() + "; f.dispatchEvent(new Event('input', {bubbles: true})); })()");
  }

  std::unique_ptr<PageHost> host;
};

}  // namespace tidewell::testing
