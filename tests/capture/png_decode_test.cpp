#include "capture/png_decode.h"

#include <gtest/gtest.h>

#include "capture/images.h"

namespace vandrel {
namespace {

using test::Bytes;

TEST(DecodePng, AnImageOfMoreThan64MegapixelsIsRefusedFromItsHeader) {
  test::PngLayout layout{.width = 5, .height = 3};
  layout.rows.assign(3, Bytes(5 * 4, 0x7F));
  const Bytes png = test::make_png(layout);
  ASSERT_EQ(test::claiming_size(png, 5, 3), png);

  // Only the header is there to read: the image's rows would be 256 MiB and more.
  EXPECT_EQ(decode_png(test::claiming_size(png, 8193, 8192)).error(), "PNG image too large");
  EXPECT_EQ(decode_png(test::claiming_size(png, 16384, 16384)).error(), "PNG image too large");
  // At the default bound the header passes, and the decode fails later on the missing rows.
  const auto at_default_bound = decode_png(test::claiming_size(png, 8192, 8192));
  ASSERT_FALSE(at_default_bound);
  EXPECT_NE(at_default_bound.error(), "PNG image too large");
  // A whole image at the bound and one pixel past it.
  const auto at_bound = decode_png(png, 15);
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(at_bound->pixels, Bytes(5 * 3 * 4, 0x7F));
  EXPECT_EQ(decode_png(png, 14).error(), "PNG image too large");
}

}  // namespace
}  // namespace vandrel
