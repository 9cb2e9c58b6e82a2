#pragma once

class QCoreApplication;

namespace wexo {

// Makes SIGTERM and SIGINT end the application's event loop normally, so everything that runs at
// quit (pending uploads, clean shutdown) still happens. The signal handler only writes to a socket
// pair whose other end the loop watches. Returns false when the handlers could not be installed.
bool quitOnTerminationSignals(QCoreApplication& app);

} // namespace wexo
