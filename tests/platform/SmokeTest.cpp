/*
 * Pins the generated version string, so a version change must be repeated here.
 */
#include <gtest/gtest.h>

#include "Version.h"
#include <string>

TEST(Build, VersionIsGenerated) {
    EXPECT_EQ(std::string(TRX_VERSION_STRING), "3.0.0.0");
}
