#include <gtest/gtest.h>

#include "wire/json.hpp"

TEST(Json, Placeholder) { EXPECT_TRUE(vesk::json::parse("1").has_value()); }
