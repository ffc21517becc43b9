#pragma once
// ASSERT_* returns void, which a coroutine cannot: these record the failure
// and end the coroutine.
#include <gtest/gtest.h>

#define CO_ASSERT_TRUE(cond)                        \
    do {                                            \
        if (!(cond)) {                              \
            ADD_FAILURE() << "expected: " #cond;    \
            co_return;                              \
        }                                           \
    } while (0)
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))
#define CO_ASSERT_EQ(a, b)     \
    do {                       \
        EXPECT_EQ(a, b);       \
        CO_ASSERT_TRUE((a) == (b)); \
    } while (0)
