/*
 * Runs otk without arguments in a fresh sandbox and expects a timely exit with status 0.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace otk::test {
namespace {

TEST(Smoke, BinaryRuns) {
  Sandbox sb;
  const RunResult r = sb.run({});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace otk::test
