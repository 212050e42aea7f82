// The updater's integration tests start in a mount namespace of their own where the machine allows
// it, so that their private system buses can show the real polkitd a rule of theirs and the
// machine's own system bus is out of reach (support/private_system_bus.h).
#include <gtest/gtest.h>

#include "support/private_system_bus.h"

int main(int argc, char** argv) {
  tesmar::testing::enter_private_mount_namespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
