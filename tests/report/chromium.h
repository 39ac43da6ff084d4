// Headless Chromium for the report's browser tests: loads a page of the site from the file
// system and gives back the DOM after its scripts ran and every console message it logged
// (errors, exceptions and content-security-policy violations all reach the console).
#pragma once

#include <string>
#include <vector>

#include "e2e.h"

namespace convrt::report::testing {

// The browser: $CHROMIUM when set, else chromium or chromium-browser on PATH; empty when none.
std::string chromium_binary();

struct PageLoad {
  int status = -1;                   // the browser's exit status
  std::string dom;                   // --dump-dom: the serialized DOM after the scripts ran
  std::vector<std::string> console;  // the console messages, one line each
  std::string log;                   // everything the browser wrote on standard error
};

// Loads file://`page` (an absolute path) in a new headless browser with a fresh profile in
// `work`, the network and background services off (--no-sandbox only when running as root),
// in a window of `width` x `height` pixels (the browser's default size when either is 0).
PageLoad load_page(const e2e::TempDir& work, const std::string& page, int width = 0,
                   int height = 0);

// Takes a screenshot of file://`page` at `width` x `height` into `png`; the browser's exit
// status.
int screenshot(const e2e::TempDir& work, const std::string& page, const std::string& png, int width,
               int height);

}  // namespace convrt::report::testing
