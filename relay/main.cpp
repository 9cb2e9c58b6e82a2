/*
 * Runs the relay command with no extension: the plain relay build.
 */
#include "RelayCommand.h"

int main(int argc, char* argv[]) {
    return wexo::relay::RelayCommand::run(argc, argv, nullptr);
}
