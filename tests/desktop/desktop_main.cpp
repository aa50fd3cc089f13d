#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/private_display.h"

// Starts this process's own display before GTK opens one; listing the tests needs none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    vantor::test::PrivateDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    setenv("DISPLAY", display.name().c_str(), 1);
    return RUN_ALL_TESTS();
}
