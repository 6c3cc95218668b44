// Tests of ovra/exception.h: the error type of the toolkit's own code: where it happened and what
// happened.

#include "ovra/exception.h"

#include <gtest/gtest.h>

TEST(Exception, WhatJoinsMessageAndLocation) {
    ovra::Exception e("dirlist", "Unable to open file: a.lst");
    EXPECT_STREQ(e.what(), "Exception: Unable to open file: a.lst\t[ in dirlist ]");
    EXPECT_EQ(e.where(), "dirlist");
    EXPECT_EQ(e.message(), "Unable to open file: a.lst");
}

TEST(Exception, CopiesKeepTheirTextAndCatchAsStdException) {
    try {
        throw ovra::Exception("rescale", "Destination width or height is <= 0");
    } catch (const std::exception& e) {
        const char* first = e.what();
        EXPECT_EQ(first, e.what());  // stable pointer
        EXPECT_STREQ(first, "Exception: Destination width or height is <= 0\t[ in rescale ]");
    }
    ovra::Exception a("x", "y");
    ovra::Exception b(a);
    EXPECT_STREQ(b.what(), "Exception: y\t[ in x ]");
}

TEST(Exception, EmptyTexts) {
    ovra::Exception e("", "");
    EXPECT_STREQ(e.what(), "Exception: \t[ in  ]");
}
