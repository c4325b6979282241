// The tests read heap profiles, so the allocator must sample as it does in
// the server: the same start-up step as the server's main.
#include <gtest/gtest.h>

#include "extension/pprof.h"

int main(int argc, char** argv) {
  vtr::extension::EnableHeapSampling(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
