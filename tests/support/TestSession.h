#pragma once
// What a test needs from the test command's session. Run by hand without it
// a test is skipped; under scripts/test.sh, which exports
// JUBILO_TEST_SESSION=1, it fails, so a session that lost its sound server
// cannot pass as a row of skips.

#include <QString>
#include <QtTest>

namespace testsession {

// Whether scripts/test.sh runs this test.
inline bool active()
{
    return qEnvironmentVariableIsSet("JUBILO_TEST_SESSION");
}

// Why the session's sound server cannot be used (PULSE_SERVER or JUBILO_SINK
// unset, the server not answering, the sink not on it); empty when it can.
QString soundServerMissing();

} // namespace testsession

// Skips the test function when why is not empty, or fails it under the test
// command.
#define JUBILO_REQUIRE(why)                                                                                            \
    do {                                                                                                               \
        const QString jubiloWhy_ = (why);                                                                              \
        if (!jubiloWhy_.isEmpty()) {                                                                                   \
            if (testsession::active())                                                                                 \
                QFAIL(qPrintable(jubiloWhy_));                                                                         \
            QSKIP(qPrintable(jubiloWhy_));                                                                             \
        }                                                                                                              \
    } while (false)

#define JUBILO_REQUIRE_SOUND_SERVER() JUBILO_REQUIRE(testsession::soundServerMissing())
