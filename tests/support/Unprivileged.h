#pragma once
// Root passes every permission check, so tests of what a user may not do
// run again, as root, in a copy of the test program under the unprivileged
// user "nobody".

#include <QStringList>

// True when the calling test should hand its work to runAsNobody.
bool runningAsRoot();
// Runs the named test functions of this test program as uid and gid 65534
// and returns the program's exit code (0: they passed). Its output goes to
// this program's output.
int runAsNobody(const QStringList &testFunctions);
