// Running headless Chromium for the browser tests.
#include "chromium.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace convrt::report::testing {

namespace {

// Flags of every run: headless, no network or background services, a fresh profile.
std::vector<std::string> base_args(const e2e::TempDir& work, const std::string& profile) {
  std::vector<std::string> args = {"120",
                                   chromium_binary(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + work.file(profile)};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

// A new empty profile folder inside `work`.
std::string fresh_profile(const e2e::TempDir& work) {
  std::string templ = work.file("profile-XXXXXX");
  const char* made = ::mkdtemp(templ.data());
  return made != nullptr ? std::filesystem::path(made).filename().string() : "profile";
}

}  // namespace

std::string chromium_binary() {
  if (const char* env = std::getenv("CHROMIUM"); env != nullptr && *env != '\0') return env;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

PageLoad load_page(const e2e::TempDir& work, const std::string& page, int width, int height) {
  std::vector<std::string> args = base_args(work, fresh_profile(work));
  if (width > 0 && height > 0) {
    args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  }
  args.push_back("--enable-logging=stderr");
  args.push_back("--v=0");
  args.push_back("--dump-dom");
  args.push_back("file://" + page);
  const e2e::Run r = e2e::run("timeout", work, "", args);
  PageLoad load;
  load.status = r.status;
  load.dom = r.out;
  load.log = r.err;
  std::istringstream lines(r.err);
  std::string line;
  while (std::getline(lines, line)) {
    // [pid:tid:time:INFO:CONSOLE:12] "message", source: file:///... (12)
    if (line.find(":CONSOLE") != std::string::npos) load.console.push_back(line);
  }
  return load;
}

int screenshot(const e2e::TempDir& work, const std::string& page, const std::string& png, int width,
               int height) {
  std::vector<std::string> args = base_args(work, fresh_profile(work));
  args.push_back("--hide-scrollbars");
  args.push_back("--screenshot=" + png);
  args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  args.push_back("file://" + page);
  return e2e::run("timeout", work, "", args).status;
}

}  // namespace convrt::report::testing
