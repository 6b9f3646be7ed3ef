// A UTF-8 line on a virtual EuroBraille display, shown by the library and
// by taktilo-show: the cells the display takes apart, and its text line as
// the terminal gets it.
#include "sim_fixture.h"
#include "tool/render.h"

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

constexpr int width = 40;  // the virtual display's default model

// "héllo wörld ⠿ αβ 中": Latin-1 letters, a braille pattern, Greek, and a
// character that no table has.
const std::string line = "h\xC3\xA9llo w\xC3\xB6rld \xE2\xA0\xBF \xCE\xB1\xCE\xB2 \xE4\xB8\xAD";

simtest::Cells expected_cells()
{
    auto t = [](unsigned char c) { return taktilo_ascii2braille(c); };
    simtest::Cells cells{t('h'), t(0xE9), t('l'), t('l'), t('o'), t(' '), t('w'), t(0xF6), t('r'), t('l'), t('d'),
                         t(' '), 0x3F, t(' '), 0x01, 0x03, t(' '), TAKTILO_UNKNOWN_DOTS};
    cells.resize(width, t(' '));
    return cells;
}

// The text line: Latin-1 where the character is Latin-1, '?' elsewhere.
std::string expected_text()
{
    std::string text = "h\xE9llo w\xF6rld ? ?? ?";
    text.resize(width, ' ');
    return text;
}

struct Utf8Display : simtest::SimDisplay {
    Utf8Display() : SimDisplay("eu", "", simtest::Table::builtin)
    {
        sandbox.display_config("braille-driver eu\nbraille-device " + device.path() + "\ntext-table el.ctb\n");
    }
};

}  // namespace

TEST(Utf8OnAVirtualDisplay, TheLibraryShowsTheLineAsItsCells)
{
    Utf8Display display;
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    ASSERT_TRUE(display.device.wait_refreshes(1));
    EXPECT_EQ(taktilo_displayutf8(line.c_str()), 18);
    ASSERT_TRUE(display.device.wait_refreshes(2));
    const sim::Screen screen = display.device.screen();
    EXPECT_EQ(screen.cells, expected_cells());
    EXPECT_EQ(screen.text, expected_text());
    EXPECT_EQ(sim::tool::screen_line(screen),
              sim::tool::braille(expected_cells()) + " | h\xC3\xA9llo w\xC3\xB6rld ? ?? ?");
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(Utf8OnAVirtualDisplay, TaktiloShowInAUtf8Locale)
{
    Utf8Display display;
    const std::string command =
        std::string("LC_ALL=C.UTF-8 '") + TAKTILO_SHOW_PATH + "' '" + line + "' >show.out 2>show.err";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    ASSERT_TRUE(display.device.wait_refreshes(2));
    EXPECT_EQ(display.device.screen().cells, expected_cells());
    EXPECT_EQ(display.device.screen().text, expected_text());
}
