// The drawn pictures of the module: cursors 208 to 211 and bitmaps 1 and 209. Each is a grid of
// characters, one per pixel, with a palette; cursors use 'X' black, 'o' white and '.' for pixels
// where the screen shows through.
#include <array>
#include <map>

#include "resources/ui/UiResources.h"

namespace kestrova::resources {

namespace {

// Turns character grids and computed square outlines into RGBA pictures and hands them out by id.
// Decode looks up each grid character in a small palette, while SquareCursor draws its outline
// straight into the pixel buffer. FindBitmap and FindCursor build their pictures once, on the
// first call, and keep them in function-local statics, so the references they return stay valid
// while the program runs. An unknown id gets a reference to a static empty object.
struct PaletteEntry {
    char key;
    uint8_t red, green, blue, alpha;
};

// The '.' entry writes the same four zeros that Decode leaves for a character missing from the
// palette.
constexpr std::array kCursorPalette{
    PaletteEntry{'X', 0, 0, 0, 255},
    PaletteEntry{'o', 255, 255, 255, 255},
    PaletteEntry{'.', 0, 0, 0, 0},
};

// A pipette, its tip on the hot spot (7, 7).
constexpr const char* kPipette[32] = {
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "......X.X.......................", ".......XXX......................",
    "......XXooX.....................", ".......XoooXX...................",
    "........XoooXX..................", ".........XoooXX.................",
    ".........XXoooXX................", "..........XXoooXX...............",
    "...........XXoooXX..............", "............XXooooX.............",
    ".............XXooooX............", "..............XoooooXX..........",
    "...............XoooooXX.........", "................XoooooXX........",
    ".................XoooooXXXX.....", ".................XXooooXXXXX....",
    "..................XXooXXXXXXX...", "...................XXXXXXXXXX...",
    "....................XXXXXXXXX...", "....................XXXXXXXXX...",
    "....................XXXXXXXXX...", ".....................XXXXXXX....",
    "......................XXXXX.....", "................................",
    "................................", "................................",
};

// The round bullet drawn before a hover button's caption; white is its transparent colour.
constexpr std::array kBulletPalette{
    PaletteEntry{' ', 255, 255, 255, 255}, PaletteEntry{'a', 40, 70, 140, 255},
    PaletteEntry{'b', 90, 140, 220, 255},  PaletteEntry{'c', 220, 235, 255, 255},
    PaletteEntry{'d', 60, 105, 190, 255},
};
// Blanks decode to opaque white, alpha 255, so the transparency is not carried in the alpha
// channel. The lightest bullet colour, 'c', is 220, 235, 255 and stays distinct from that white.
constexpr const char* kBullet[20] = {
    "                    ", "                    ", "                    ", "                    ",
    "       aaaaaa       ", "     aabbbbddaa     ", "     abbbbbbdda     ", "    abbcccbbddda    ",
    "    abbcccbbddda    ", "    abbcccbbddda    ", "    abbbbbbbddda    ", "    adbbbbbdddda    ",
    "    adddddddddda    ", "     adddddddda     ", "     aaddddddaa     ", "       aaaaaa       ",
    "                    ", "                    ", "                    ", "                    ",
};

// The control's toolbox picture: a face in a frame.
constexpr std::array kToolboxPalette{
    PaletteEntry{'k', 0, 0, 0, 255},
    PaletteEntry{'w', 255, 255, 255, 255},
    PaletteEntry{'s', 250, 210, 160, 255},
};
// Fifteen rows of 16 characters: width and height differ, so swapping them in the Decode call
// would index past the last row.
constexpr const char* kToolbox[15] = {
    "kkkkkkkkkkkkkkkk", "kwwwwwwwwwwwwwwk", "kwwwwkkkkkkwwwwk", "kwwwksssssskwwwk",
    "kwwksssssssskwwk", "kwwksksssskskwwk", "kwwksssssssskwwk", "kwwksssssssskwwk",
    "kwwksssssssskwwk", "kwwkskkkkkkskwwk", "kwwwksssssskwwwk", "kwwwwkkkkkkwwwwk",
    "kwwwwwwwwwwwwwwk", "kwwwwwwwwwwwwwwk", "kkkkkkkkkkkkkkkk",
};

// The rows are indexed directly, so there must be at least `height` strings of at least `width`
// characters. N is deduced, so a palette can grow without a change at the call.
template <size_t N>
Picture Decode(const char* const* rows, int width, int height,
               const std::array<PaletteEntry, N>& palette) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (const auto& e : palette) {
                if (e.key != rows[y][x]) continue;
                // Four bytes per pixel, rows from the top. In the bullet, x = 7 and y = 4 give (4
                // * 20 + 7) * 4 = 348, where 'a' stores 40, 70, 140, 255.
                uint8_t* d = &p.rgba[(size_t(y) * width + x) * 4];
                d[0] = e.red;
                d[1] = e.green;
                d[2] = e.blue;
                d[3] = e.alpha;
                break;
            }
        }
    }
    return p;
}

// A square outline of `side` pixels from the top-left corner: black, with a white line inside
// so that it shows on dark and light backgrounds.
Picture SquareCursor(int side) {
    // The picture is 32 x 32 whatever the side, so `side` must not exceed 32 or the writes would
    // leave their row.
    Picture p;
    p.width = p.height = 32;
    p.rgba.assign(32 * 32 * 4, 0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const bool outer = x == 0 || y == 0 || x == side - 1 || y == side - 1;
            // The outer test wins where the two meet. With side 16, (0, 5) and (1, 0) are black,
            // (1, 5) and (14, 5) white, and (2, 5) keeps alpha 0.
            const bool inner = !outer && (x == 1 || y == 1 || x == side - 2 || y == side - 2);
            if (!outer && !inner) continue;
            uint8_t* d = &p.rgba[(size_t(y) * 32 + x) * 4];
            const uint8_t v = outer ? 0 : 255;
            d[0] = d[1] = d[2] = v;
            d[3] = 255;
        }
    }
    return p;
}

}  // namespace

// The first call decodes both bitmaps, whichever id it asks for.
const Picture& FindBitmap(int id) {
    static const Picture bullet = Decode(kBullet, 20, 20, kBulletPalette);
    static const Picture toolbox = Decode(kToolbox, 16, 15, kToolboxPalette);
    static const Picture none;
    if (id == kBulletBitmapId) return bullet;
    if (id == kToolboxBitmapId) return toolbox;
    return none;
}

// Each entry gives only the picture, so the hot spot keeps its default (7, 7) for the pipette and
// for the three square sizes alike.
const Cursor& FindCursor(int id) {
    static const std::map<int, Cursor> cursors = {
        {kCursorPipette, Cursor{Decode(kPipette, 32, 32, kCursorPalette)}},
        {kCursorBrushSmall, Cursor{SquareCursor(16)}},
        {kCursorBrushMedium, Cursor{SquareCursor(22)}},
        {kCursorBrushLarge, Cursor{SquareCursor(28)}},
    };
    static const Cursor none;
    auto it = cursors.find(id);
    return it == cursors.end() ? none : it->second;
}

}  // namespace kestrova::resources
