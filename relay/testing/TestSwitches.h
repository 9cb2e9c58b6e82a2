#pragma once

#include "Collectors.h"
#include "RelayExtension.h"

#include <QCommandLineOption>

#include <memory>

namespace wexo::relay {

class HttpResponse;
struct HttpRequest;

// What only the test build of the relay (wexo-relay-test) has: the usage-analytics and crash
// collectors, and with --dev the fault switches at POST "/_dev/faults", the access tokens'
// lifetime (--token-ttl) and the pace of canned answers (--delay-ms).
class TestSwitches : public RelayExtension {
public:
    // faults: whether the fault switches are on without --dev (in-process tests).
    explicit TestSwitches(bool faults = false);

    void addOptions(QCommandLineParser& parser) override;
    bool readOptions(const QCommandLineParser& parser, RelayServer::Options& options,
                     QString* error) override;
    void install(RelayServer& server) override;

private:
    void setFaults(const HttpRequest& request, HttpResponse* response);

    QCommandLineOption m_devOption;
    QCommandLineOption m_ttlOption;
    QCommandLineOption m_delayOption;
    bool m_faults;
    RelayServer* m_server = nullptr;
    std::unique_ptr<Collectors> m_collectors;
};

} // namespace wexo::relay
