// wexo-relay-test: wexo-relay with the collectors and switches that tests drive.
#include "RelayCommand.h"
#include "TestSwitches.h"

int main(int argc, char* argv[]) {
    wexo::relay::TestSwitches switches;
    return wexo::relay::RelayCommand::run(argc, argv, &switches);
}
