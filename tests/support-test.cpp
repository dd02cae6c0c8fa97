/*
 * Checks run_process: stdin is fed, stdout and stderr are kept apart, the exit status is returned,
 * and a timed-out child ends with status 128 + 9 (SIGKILL).
 */
#include "test-support.h"

#include <gtest/gtest.h>

using namespace test_support;

TEST(TestSupport, RunsProcessAndCollectsOutputAndStatus)
{
    run_result r = run_process({"/bin/sh", "-c", "cat; echo err >&2; exit 3"}, {}, 5000, "hello");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(r.timed_out);

    r = run_process({"/bin/sleep", "5"}, {}, 100);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + 9);
}
