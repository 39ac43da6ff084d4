// A read session of the archive at a path, for the tests of the rooms that read it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/store.h"

namespace convrt::fixture {

// The store's read session of the archive at `path`; null (with a test failure naming the
// reason) when it cannot be opened.
inline std::unique_ptr<store::ReadSession> open_read_session(const std::string& path) {
  store::Outcome o;
  std::unique_ptr<store::Store> s = store::open_store(path, o);
  std::unique_ptr<store::ReadSession> r = s ? s->read(o) : nullptr;
  EXPECT_TRUE(r) << o.message;
  return r;
}

}  // namespace convrt::fixture
