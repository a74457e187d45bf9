#include "TestSession.h"

#include "PulseServer.h"

namespace testsession {

QString soundServerMissing()
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    const QString sink = qEnvironmentVariable("JUBILO_SINK");
    if (server.isEmpty() || sink.isEmpty())
        return "no test sound server (PULSE_SERVER, JUBILO_SINK)";
    const QString sinks = pulse::pactl({"list", "short", "sinks"});
    if (sinks.isNull())
        return "the test sound server " + server + " does not answer";
    for (const QString &line : sinks.split('\n'))
        if (line.section('\t', 1, 1) == sink)
            return {};
    return "the test sound server " + server + " has no sink " + sink;
}

} // namespace testsession
