// The checks of a session with c_demo, run once over UDP and once over TCP
// (the instances are in c_demo_test.cpp); each test reads the one session of
// its transport.
#pragma once

#include <gtest/gtest.h>

#include "c_demo_session.h"

namespace tamsel::peers::test {

class CDemo : public ::testing::TestWithParam<Transport> {
protected:
    const CDemoSession& Session() const { return SessionOver(GetParam()); }
};

#define ASSERT_SESSION_RAN(session)                                                              \
    ASSERT_EQ((session).failure, "") << "the session with c_demo failed; its files are in " \
                                     << (session).workDirectory

}  // namespace tamsel::peers::test
