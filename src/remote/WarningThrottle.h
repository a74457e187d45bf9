#pragma once
// Qt HttpServer writes a warning to standard error for every WebSocket
// upgrade it refuses, and a guest on the network may ask for as many as it
// likes: left alone, that floods the desktop's log.

namespace remote {

// From now on, Qt HttpServer's warnings ("qt.httpserver" and below) are
// said once a minute at most; the next one said tells how many were held
// back. The rest goes to the message handler there was before. Once per
// process; later calls do nothing.
void throttleHttpServerWarnings();

} // namespace remote
