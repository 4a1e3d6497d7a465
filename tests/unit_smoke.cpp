/*
 * Pins the widths of rne fields holding conference index, file offset and line count.
 */
#include <gtest/gtest.h>

#include "memcon.h"
#include "vyn.h"

TEST(Record, KeepsTheStoredFieldWidths) {
  EXPECT_EQ(sizeof(rne{}.contop), 2u);
  EXPECT_EQ(sizeof(rne{}.recd), 4u);
  EXPECT_EQ(sizeof(rne{}.lcnt), 2u);
}
