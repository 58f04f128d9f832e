// Item lines under the 48-column header.
#include "hardware/printer/ticket_item_lines.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

TEST(TicketItemLines, HeaderIsOneFullLine) {
    EXPECT_EQ(ticketItemHeader(), "Codigo          Cant. Unitario   Desct     Total");
    EXPECT_EQ(ticketItemHeader().size(), 48);
}

struct ItemCase {
    const char* name;
    TicketItemLine item;
    QString first;
    QString second;
};

class ItemLines : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ItemLines, LineUpUnderTheHeader) {
    const QStringList lines = ticketItemLines(GetParam().item);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], GetParam().first);
    EXPECT_EQ(lines[1], GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Items, ItemLines,
    ::testing::Values(
        ItemCase{"weighed", {QString::fromUtf8("Pan amasado ñuñoa"), "7801234567890", "0.35kg", 4990, 0, 1746},
                 QString::fromUtf8("PAN AMASADO ÑUÑOA"), "7801234567890  0.35kg    4.990             1.746"},
        // A quantity wider than its column shortens the code instead of being cut.
        ItemCase{"long_code_and_name", {QString(60, 'a'), "ABCDEFGHIJKLMNOPQRST", "1234567", 100, 1, 99},
                 QString(48, 'A'), "ABCDEFGHIJKL  1234567      100      -1        99"},
        ItemCase{"discount", {"x", "", "2", 1990, 500, 3480}, "X", "                    2    1.990    -500     3.480"},
        // An amount wider than its column lengthens the line instead of being cut.
        ItemCase{"huge_amount", {"x", "C", "1", 1234567890, 0, 1234567890}, "X",
                 "C                   11.234.567.890        1.234.567.890"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace palvenor
