#pragma once

#include "RelayServer.h"

class QCommandLineParser;

namespace wexo::relay {

// What a build of wexo-relay adds to the product's: options of its own and routes on the server.
class RelayExtension {
public:
    virtual ~RelayExtension() = default;

    virtual void addOptions(QCommandLineParser& parser) = 0;
    // Reads the options into the server's; false, with *error, when they are wrong.
    virtual bool readOptions(const QCommandLineParser& parser, RelayServer::Options& options,
                             QString* error) = 0;
    virtual void install(RelayServer& server) = 0;
};

} // namespace wexo::relay
