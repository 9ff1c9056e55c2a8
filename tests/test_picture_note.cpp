// The note over the window's picture: how its text fits windows of any size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/window/picture_note.h"

namespace {

TEST(PictureNote, TheTextGrowsWithTheWindowAsLongAsItFitsAcross) {
    const std::string name = "saved cartoon-20240102-030405-678-scaled.png";  // 44 characters
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int width, height;
        int scale;
        std::vector<std::string> drawn;
    };
    // One scale serves all lines of a note: the 44-character name brings the short "in /tmp" down
    // to two as well. A cut line here keeps 18 characters, three dots and 18 more, 39 in all.
    // Drawn text has one byte a character, so the two-byte UTF-8 ü becomes \xfc and each
    // three-byte character a single question mark.
    const Case cases[] = {
        {"short lines in the 960x720 window: three pixels a dot",
         {"saved x.png", "in /tmp"},
         960,
         720,
         3,
         {"saved x.png", "in /tmp"}},
        {"a line too wide at three pixels a dot gets two", {name, "in /tmp"}, 960, 720, 2, {name, "in /tmp"}},
        {"a wide window of few rows: one pixel a dot", {"saved x.png"}, 1920, 300, 1, {"saved x.png"}},
        {"the smallest window cuts a long line's middle out, keeping its start and its end",
         {name, "in /home/someone/a/folder/deep/down/here/Pictures"},
         320,
         240,
         1,
         {"saved cartoon-2024...405-678-scaled.png", "in /home/someone/a...down/here/Pictures"}},
        {"characters the font lacks are question marks; Latin-1 stays",
         {"in /home/j\u00fcrgen/\u5199\u771f"},
         640,
         480,
         2,
         {"in /home/j\xfcrgen/??"}},
    };
    for (const Case& c : cases) {
        // Puts the case's name on every failure below, which is why most checks carry no message.
        SCOPED_TRACE(c.name);
        const host::NoteLayout layout = host::layOutNote(c.lines, c.width, c.height);
        EXPECT_EQ(layout.scale, c.scale);
        EXPECT_EQ(layout.lines, c.drawn);
        EXPECT_LE(layout.width, c.width);
        // Whole-number division: 300 rows allow a note of at most 75, and 240 rows one of 60.
        EXPECT_LE(layout.height, c.height / 4) << "a note, not a cover";
    }
}

}  // namespace
