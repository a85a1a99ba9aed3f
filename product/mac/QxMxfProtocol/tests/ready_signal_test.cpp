#include "ReadySignal.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadySignal, OnlyTheRecordedParentAndNeverProcessOne)
{
    struct Case {
        pid_t recorded, current;
        bool allowed;
    } cases[] = {
        {4242, 4242, true},
        {4242, 1, false},    // orphaned: adopted by process 1
        {4242, 777, false},  // adopted by another process
        {1, 1, false},       // started as an orphan
        {0, 0, false},       // never recorded
        {-1, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadySignalAllowed(c.recorded, c.current), c.allowed) << c.recorded << " " << c.current;
}

} // namespace
