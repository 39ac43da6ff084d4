// Test support for the store's tests that run on either backend: the backend a test binary is
// built for, and the place of an hourly element in the catalogue.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/catalogue.h"

// Instantiates the parameterised suite `suite` on the backend of this test binary: PostgreSQL
// where CONVRT_STORE_TESTS_ON_PG is defined, SQLite otherwise; the backend names the cases.
#ifdef CONVRT_STORE_TESTS_ON_PG
#define CONVRT_INSTANTIATE_ON_BACKEND(suite)                                 \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values("postgresql"), \
                           [](const auto& param) { return std::string(param.param); })
#else
#define CONVRT_INSTANTIATE_ON_BACKEND(suite)                             \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values("sqlite"), \
                           [](const auto& param) { return std::string(param.param); })
#endif

namespace convrt::fixture {

// The index of the hourly element `code` ("tt") in catalogue::hourly(); 0, with a failure of the
// test, for a code the catalogue does not hold.
inline size_t hour_index(std::string_view code) {
  const auto hourly = catalogue::hourly();
  for (size_t i = 0; i < hourly.size(); ++i) {
    if (hourly[i].code == code) return i;
  }
  ADD_FAILURE() << "no hourly element " << code;
  return 0;
}

}  // namespace convrt::fixture
