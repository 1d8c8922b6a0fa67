#include <gtest/gtest.h>

#include "kit/util/util.h"

TEST(ByteImage, TextLengthIsClampedToItsField) {
    mivo::ByteImage<8> img;
    img.SetByte(0, 200);  // a damaged length byte
    EXPECT_EQ(img.GetText(0, 5).size(), 5u);
    img.SetByte(5, 200);  // a field that runs to the end of the image
    EXPECT_EQ(img.GetText(5, 35).size(), 2u);
}
