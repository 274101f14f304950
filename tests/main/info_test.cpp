/*
 * Checks the texts the program prints about itself, and the line filling they rest on. The filling
 * is tested first, by exact cases and then by a property that must hold for every line at several
 * widths. The longer texts are then compared whole, two of them made from one fixed sample of
 * build data, so that a changed space or blank line fails as well.
 */
#include "src/main/info.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kartovo::BuildInfo;
using kartovo::fill;

// The width counts the indent: at width 10 with two spaces, 8 columns are left for words. "abcd
// efg" takes exactly 8 and stays whole, while "abcd efgh" takes 9 and breaks.
TEST(Fill, BreaksAtSpacesWithinTheWidthIndentIncluded) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string indent;
        std::string filled;
    };
    const Case cases[] = {
        {"", 10, "  ", ""},
        {"   ", 10, "  ", ""},
        {"one", 10, "  ", "  one"},
        // Exactly the width fits; one column more moves the word down.
        {"abcd efg", 10, "  ", "  abcd efg"},
        {"abcd efgh", 10, "  ", "  abcd\n  efgh"},
        {"alpha 1.0, beta 2.0, gamma 3.0", 14, "  ", "  alpha 1.0,\n  beta 2.0,\n  gamma 3.0"},
        {"a b c d e f", 5, "", "a b c\nd e f"},
        // Runs of spaces, tabs and line ends are one break.
        {"  a   b\t\tc\nd  ", 80, "    ", "    a b c d"},
        // A word wider than a line is cut at the width.
        {"abcdefghij", 6, "  ", "  abcd\n  efgh\n  ij"},
        {"ab abcdefghij cd", 6, "  ", "  ab\n  abcd\n  efgh\n  ij\n  cd"},
        // Columns are characters, not bytes.
        {"éééé éééé", 11, "  ", "  éééé éééé"},
        {"éééé éééé", 10, "  ", "  éééé\n  éééé"},
        {"ééééé", 4, "  ", "  éé\n  éé\n  é"},
        // An indent as wide as the line still leaves one column per line.
        {"ab c", 2, "  ", "  a\n  b\n  c"},
    };
    // The trace quotes the text, so that the empty case and the one of spaces can be told apart in
    // a failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' in " + std::to_string(c.width));
        EXPECT_EQ(fill(c.text, c.width, c.indent), c.filled);
    }
}

// Takes the filled text apart line by line, checks that no line is too long or broken too early,
// and puts the words together again to show that none was lost or changed.
TEST(Fill, FillsEachLineAsFarAsTheNextWordAllows) {
    const std::string list =
        "ash 1.0, beech 2.10.3, cedar 0.9.9.8, douglas-fir 12.2.0, elm 2.36, fir 1.3.239.0, ginkgo 3.3.8, "
        "hawthorn 2.26.5, ironwood 1.3.2, juniper 2.1.2, kapok 0.1, larch 7";
    // The longest word has 11 letters and fits after the indent even at width 20. No word is cut,
    // so joining the lines with spaces must give back the list.
    for (const std::size_t width : {20u, 33u, 78u}) {
        SCOPED_TRACE(width);
        const std::string filled = fill(list, width, "  ");
        std::string rejoined;
        std::size_t start = 0;
        // After the last line start is one past the size, which ends the loop. A line end at the
        // very end of the text would give one more, empty line and fail the indent check.
        while (start <= filled.size()) {
            const std::size_t end = std::min(filled.find('\n', start), filled.size());
            const std::string line = filled.substr(start, end - start);
            EXPECT_LE(line.size(), width) << line;
            ASSERT_TRUE(line.starts_with("  ")) << line;
            if (end < filled.size()) {
                // The next line's first word would not have fitted here.
                const std::size_t next_end = std::min(filled.find_first_of(" \n", end + 3), filled.size());
                // The next word starts at end + 3, after the line end and two spaces. At width 20
                // the first line is "  ash 1.0, beech" with 16 columns; the next word "2.10.3,"
                // has 7, and 16 + 1 + 7 = 24 is too wide.
                EXPECT_GT(line.size() + 1 + (next_end - end - 3), width) << line;
            }
            if (!rejoined.empty()) {
                rejoined += ' ';
            }
            // The two spaces of the indent are dropped, and the space that the line break replaced
            // is put back above.
            rejoined += line.substr(2);
            start = end + 1;
        }
        EXPECT_EQ(rejoined, list);
    }
}

// Fixed values, so the expected texts do not depend on the machine or the build. The authors are
// separated by colons here and by commas in the printed text.
BuildInfo sample_build_info() {
    return {
        .package_name = "kartovo",
        .version = "0.1.1",
        .version_tag = "v0.1.1",
        .authors = "Ada Lovelace <ada@example.org>:Grace Hopper <grace@example.org>:Edsger Dijkstra "
                   "<edsger@example.org>",
        .profile = "release",
        .target_triple = "x86_64-linux-gnu",
        .compiler_version = "g++ (Debian 12.2.0-14) 12.2.0",
        .build_time = "Wed, 22 Jul 2020 19:01:54 +0000",
        .libraries = "cereal 1.3.2, CLI11 2.1.2, gcc-12 12.2.0, glfw 3.3.8, glibc 2.36, glm 0.9.9.8, SDL 2.26.5, "
                     "Vulkan-Loader 1.3.239.0",
        .license_text = "cereal 1.3.2\n",
    };
}

// The first line of authors is exactly 76 columns wide, its indent of four included, so a limit
// one column smaller would move "Edsger" down.
TEST(VersionText, FollowsTheLayoutWithAuthorsFilledTo76Columns) {
    EXPECT_EQ(kartovo::version_text(sample_build_info()),
              "\n"
              "kartovo\n"
              "  version 0.1.1 (v0.1.1)\n"
              "  by\n"
              "    Ada Lovelace <ada@example.org>, Grace Hopper <grace@example.org>, Edsger\n"
              "    Dijkstra <edsger@example.org>\n"
              "\n"
              "Built as release\n"
              "  x86_64-linux-gnu\n"
              "  g++ (Debian 12.2.0-14) 12.2.0\n"
              "  Wed, 22 Jul 2020 19:01:54 +0000\n"
              "  no-features\n"
              "\n");
}

TEST(LibrariesText, FillsTheListTo78Columns) {
    EXPECT_EQ(kartovo::libraries_text(sample_build_info()),
              "\n"
              "Libraries:\n"
              "  cereal 1.3.2, CLI11 2.1.2, gcc-12 12.2.0, glfw 3.3.8, glibc 2.36, glm\n"
              "  0.9.9.8, SDL 2.26.5, Vulkan-Loader 1.3.239.0\n"
              "\n");
}

// The notice starts with a rule of 80 signs and a blank line, and ends with an example command for
// the program name passed in.
TEST(LicenseNotice, TellsHowToSaveTheText) {
    EXPECT_EQ(kartovo::license_notice("kartovo"),
              std::string(80, '=') +
                  "\n"
                  "\n"
                  "NOTICE\n"
                  "\n"
                  "If this list is too long for you terminal, you might want to save the content to\n"
                  "a file by providing a file path to --license and open it with a text editor.\n"
                  "\n"
                  "For instance type:\n"
                  "  kartovo --license=LICENSE.txt\n"
                  "\n");
}

// Compared whole, with the spaces at the line ends and the blank lines around the greeting.
TEST(BannerText, IsTheGreetingBeforeTheGame) {
    EXPECT_EQ(kartovo::banner_text(),
              "\n"
              " ------------ KARTOVO ----------- \n"
              " - Split-Screen Multiplayer Game  - \n"
              "\n"
              "Have fun, together!\n"
              "\n");
}

}  // namespace
