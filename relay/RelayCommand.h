#pragma once

namespace wexo::relay {

class RelayExtension;

// wexo-relay's command line: Wexo's local AI relay, with the account portal the app talks to, on
// 127.0.0.1. It answers with the model configured in $XDG_CONFIG_HOME/wexo/relay.conf (or given
// for one run), with a model server found on this machine (--find-local), or with a canned answer.
class RelayCommand {
public:
    // extension: what a test build adds; null in the product.
    static int run(int argc, char* argv[], RelayExtension* extension);
};

} // namespace wexo::relay
