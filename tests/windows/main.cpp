#include <gtest/gtest.h>

#include "hand_over.h"

int main(int argc, char** argv) {
    if (argc > 1 && argv[1] == orvanta::platform::kHandOverFlag) {
        return orvanta::platform::handOverArguments();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
