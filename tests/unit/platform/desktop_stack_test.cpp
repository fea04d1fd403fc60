/*
 * Tests the geometry that decides whether a wallpaper window can be seen and whether a full-screen
 * window is active. rect_covered asks whether a set of rectangles hides a target, and gives up as
 * visible once its work passes kMaxCoverWork. opaque_region and declared_region turn a window's
 * shape and the opaque rectangles its client declares into what it hides, within the caps
 * kMaxRegionPairs and kMaxDeclaredRects. fully_covered finds a wallpaper window in a DesktopStack
 * listed bottom to top and tests it against the windows above, leaving out the program's own, and
 * fullscreen_present looks at the active window the stack names.
 */
#include "platform/desktop_stack.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr std::uint32_t kWall = 0x100;   // the wallpaper window of the first display
constexpr std::uint32_t kWall2 = 0x101;  // of the second display
// Rectangles are x, y, width and height; kRight starts at x 1920, where kLeft ends, so the two
// share no pixel.
const Rect kLeft{0, 0, 1920, 1080};
const Rect kRight{1920, 0, 1280, 1024};

// A framed wallpaper window whose frame id is the client id plus 0x1000; tests pass the client id,
// so lookups have to match the client as well as the frame.
StackWindow wall(std::uint32_t id, Rect rect) {
    return {.id = id + 0x1000, .client = id, .rect = rect, .viewable = true, .desktop = true};
}
// A framed ordinary window whose client id is one more than its frame id, so normal(0x500, ...)
// has client 0x501.
StackWindow normal(std::uint32_t id, Rect rect) { return {.id = id, .client = id + 1, .rect = rect, .viewable = true}; }

// Single-pixel holes must be found: halves meeting at x 1000 cover, but a second half starting at
// 1001 leaves column 1000 bare, and a 1919-wide first window leaves pixel (1919, 0) above the
// strip at x 1919; empty rectangles hide nothing, and an empty target counts as not covered.
TEST(DesktopStack, RectCovered) {
    struct Case {
        const char* name;
        Rect target;
        std::vector<Rect> cover;
        bool covered;
    } cases[] = {
        {"nothing above", kLeft, {}, false},
        {"covered exactly", kLeft, {kLeft}, true},
        {"covered by a larger window", kLeft, {{-10, -30, 1940, 1120}}, true},
        {"covered by two halves", kLeft, {{0, 0, 1000, 1080}, {1000, 0, 920, 1080}}, true},
        {"covered by two overlapping windows", kLeft, {{0, 0, 1200, 1080}, {900, 0, 1020, 1080}}, true},
        {"one pixel column uncovered", kLeft, {{0, 0, 1000, 1080}, {1001, 0, 919, 1080}}, false},
        {"one pixel uncovered in a corner", kLeft, {{0, 0, 1919, 1080}, {1919, 1, 1, 1079}}, false},
        {"covered by four tiles",
         kLeft,
         {{0, 0, 960, 540}, {960, 0, 960, 540}, {0, 540, 960, 540}, {960, 540, 960, 540}},
         true},
        {"a window on the other display", kLeft, {kRight}, false},
        {"empty rectangles", kLeft, {{0, 0, 0, 1080}, {0, 0, 1920, 0}}, false},
        {"empty target", {0, 0, 0, 0}, {kLeft}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(rect_covered(c.target, c.cover), c.covered) << c.name;
}

TEST(DesktopStack, PathologicalStackEndsAsVisible) {
    // A checkerboard of one-pixel windows leaves more pieces than the limit: still drawn.
    std::vector<Rect> cover;
    // 100 × 100 one-pixel windows at even x and y hide a quarter of the pixels and cut the rest
    // into many pieces.
    for (int y = 0; y < 200; y += 2)
        for (int x = 0; x < 200; x += 2) cover.push_back({x, y, 1, 1});
    EXPECT_FALSE(rect_covered({0, 0, 200, 200}, cover));
}

// `count` rectangles beside the first display, each one step of work that hides none of it.
std::vector<Rect> beside(std::size_t count) { return std::vector<Rect>(count, Rect{-10, 0, 1, 1}); }

// Concatenates two lists into a new one built from a copy of the first, so callers can nest calls.
std::vector<Rect> join(std::vector<Rect> a, const std::vector<Rect>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Worked counts: kMaxCoverWork − 1 rectangles beside the display at one step each, plus one for
// kLeft, spend the budget exactly; left_half leaves one piece, so after kMaxCoverWork − 2 beside
// rectangles it and kLeft take the last two steps; a thousand empty rectangles add no steps.
TEST(DesktopStack, RectCoveredWithinTheWorkBudget) {
    // Each covering rectangle costs one step per uncovered piece; the one that hides the rest comes last.
    const Rect left_half{0, 0, 960, 1080}, middle{900, 0, 120, 1080};
    // Steps add up as 1 for middle, 2 for each rectangle beside the display and 2 for the final
    // kLeft, so two_pieces beside rectangles stay within kMaxCoverWork and one more adds two steps
    // past it.
    const std::size_t two_pieces = (kMaxCoverWork - 4) / 2;  // after `middle` (one step), two steps each
    struct Case {
        const char* name;
        std::vector<Rect> cover;
        bool covered;
    } cases[] = {
        {"one piece, the budget spent exactly", join(beside(kMaxCoverWork - 1), {kLeft}), true},
        {"one piece, one step past the budget", join(beside(kMaxCoverWork), {kLeft}), false},
        {"two pieces, within the budget", join(join({middle}, beside(two_pieces)), {kLeft}), true},
        {"two pieces, one rectangle more passes it", join(join({middle}, beside(two_pieces + 1)), {kLeft}), false},
        {"two halves after a budget's worth of nothing", join(beside(kMaxCoverWork - 2), {left_half, kLeft}), true},
        {"empty rectangles cost nothing",
         join(join(beside(kMaxCoverWork - 1), std::vector<Rect>(1000, Rect{0, 0, 0, 0})), {kLeft}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(rect_covered(kLeft, c.cover), c.covered) << c.name;
}

TEST(DesktopStack, RegionPairsHaveACap) {
    // Builds a window over the first display whose declared opaque list and shape, when given,
    // hold that many copies of kLeft.
    auto window = [](bool translucent, std::optional<std::size_t> declared, std::optional<std::size_t> shape) {
        StackWindow w = normal(0x200, kLeft);
        w.translucent = translucent;
        if (declared) w.declared_opaque = std::vector<Rect>(*declared, kLeft);
        if (shape) w.shape = std::vector<Rect>(*shape, kLeft);
        return w;
    };
    // The largest shape count that, paired with a full declared list, keeps the pairs within
    // kMaxRegionPairs.
    constexpr std::size_t kShapeAtCap = kMaxRegionPairs / kMaxDeclaredRects;
    struct Case {
        const char* name;
        StackWindow window;
        std::size_t region;  // rectangles in its opaque region
    } cases[] = {
        {"opaque, shaped by exactly the cap", window(false, std::nullopt, kMaxRegionPairs), kMaxRegionPairs},
        {"opaque, shaped by one past the cap", window(false, std::nullopt, kMaxRegionPairs + 1), 0},
        {"declared at its own cap times a shape at the cap", window(true, kMaxDeclaredRects, kShapeAtCap),
         kMaxRegionPairs},
        {"declared at its own cap times one shape rectangle more", window(true, kMaxDeclaredRects, kShapeAtCap + 1), 0},
        {"declared exactly the cap, unshaped", window(true, kMaxRegionPairs, std::nullopt), kMaxRegionPairs},
        {"declared one past the cap, unshaped", window(true, kMaxRegionPairs + 1, std::nullopt), 0},
        {"three declared by a shape of a third of the cap", window(true, 3, kMaxRegionPairs / 3),
         3 * (kMaxRegionPairs / 3)},
        {"three declared by one shape rectangle more", window(true, 3, kMaxRegionPairs / 3 + 1), 0},
        {"a huge shape but nothing declared", window(true, 0, 100 * kMaxRegionPairs), 0},
    };
    // A translucent window's region has one rectangle per declared and shape pair, or one per
    // declared rectangle when unshaped, and an opaque window's region one per shape rectangle; 3
    // declared by kMaxRegionPairs / 3 shape rectangles give 3 × (kMaxRegionPairs / 3), while a
    // count past kMaxRegionPairs or a translucent window declaring nothing gives an empty region.
    for (const auto& c : cases) {
        EXPECT_EQ(opaque_region(c.window).size(), c.region) << c.name;
        // Every rectangle of the region is kLeft, so the wallpaper is hidden exactly when the
        // region is not empty.
        DesktopStack stack{{wall(kWall, kLeft), c.window}, 0};
        EXPECT_EQ(fully_covered(stack, kWall, {kWall}), c.region > 0) << c.name << ": past the cap it hides nothing";
        // A window past the cap leaves the others to hide the wallpaper.
        stack.windows.push_back(normal(0x300, kLeft));
        EXPECT_TRUE(fully_covered(stack, kWall, {kWall})) << c.name << ", under an opaque window";
    }
}

TEST(DesktopStack, FullyCoveredWithinTheWorkBudget) {
    // Small windows beside the first display cost two steps each (their one pair and the cut); the one
    // that hides it comes last and costs two more.
    auto stack = [](std::size_t beside_count) {
        // The wallpaper at the bottom, then the small windows beside the display, then one window
        // over all of it at the top.
        DesktopStack s{{wall(kWall, kLeft)}, 0};
        for (std::size_t i = 0; i < beside_count; ++i) s.windows.push_back(normal(0x1000, {-10, 0, 1, 1}));
        s.windows.push_back(normal(0x200, kLeft));
        return s;
    };
    // (kMaxCoverWork / 2 − 1) small windows at two steps each plus two for the last make 2 ×
    // (kMaxCoverWork / 2) steps; one more small window adds two.
    EXPECT_TRUE(fully_covered(stack(kMaxCoverWork / 2 - 1), kWall, {kWall})) << "the budget spent exactly";
    EXPECT_FALSE(fully_covered(stack(kMaxCoverWork / 2), kWall, {kWall})) << "two steps past the budget";
}

// Windows hide the wallpaper only from above it, and minimized windows, override-redirect menus
// and the program's own windows hide nothing, even when an own window and another together span
// the display.
TEST(DesktopStack, FullyCovered) {
    StackWindow minimized = normal(0x300, kLeft);
    minimized.viewable = false;
    StackWindow menu = normal(0x400, kLeft);
    menu.override_redirect = true;
    struct Case {
        const char* name;
        std::vector<StackWindow> windows;  // bottom to top
        bool covered;
    } cases[] = {
        {"alone", {wall(kWall, kLeft)}, false},
        {"covered exactly", {wall(kWall, kLeft), normal(0x200, kLeft)}, true},
        {"covered by two windows",
         {wall(kWall, kLeft), normal(0x200, {0, 0, 1000, 1080}), normal(0x210, {990, 0, 930, 1080})},
         true},
        {"one pixel uncovered", {wall(kWall, kLeft), normal(0x200, {0, 0, 1920, 1079})}, false},
        {"the other display covered", {wall(kWall, kLeft), wall(kWall2, kRight), normal(0x200, kRight)}, false},
        {"a window below it", {normal(0x200, kLeft), wall(kWall, kLeft)}, false},
        {"minimized window", {wall(kWall, kLeft), minimized}, false},
        {"override-redirect menu", {wall(kWall, kLeft), menu}, false},
        {"the program's own window above", {wall(kWall, kLeft), wall(kWall2, kLeft)}, false},
        {"own window and another together",
         {wall(kWall, kLeft), wall(kWall2, {0, 0, 1000, 1080}), normal(0x200, {1000, 0, 920, 1080})},
         false},
    };
    for (const auto& c : cases) {
        DesktopStack stack{c.windows, 0};
        // Both wallpaper client ids are passed as the program's own, so kWall2 above kWall is
        // skipped.
        EXPECT_EQ(fully_covered(stack, kWall, {kWall, kWall2}), c.covered) << c.name;
    }
    DesktopStack hidden{{wall(kWall, kLeft), normal(0x200, kLeft)}, 0};
    hidden.windows[0].viewable = false;
    EXPECT_FALSE(fully_covered(hidden, kWall, {kWall})) << "an unmapped wallpaper window is not covered";
    EXPECT_FALSE(fully_covered(hidden, 0x999, {0x999})) << "a window missing from the stack is not covered";
    DesktopStack unmanaged{{{.id = kWall, .client = kWall, .rect = kLeft, .viewable = true}, normal(0x200, kLeft)}, 0};
    EXPECT_TRUE(fully_covered(unmanaged, kWall, {kWall})) << "a window without a frame is found by its own id";
}

// A translucent window hides nothing unless its client declares part of it opaque, and then only
// that part within both the window's rectangle and its shape; a shape hides only inside the
// window, translucency wins over a shape, and an opaque window underneath still counts.
TEST(DesktopStack, SeenThroughWindowsHideOnlyWhatIsOpaque) {
    auto translucent = [](StackWindow w) {
        w.translucent = true;
        return w;
    };
    auto shaped = [](StackWindow w, std::vector<Rect> shape) {
        w.shape = std::move(shape);
        return w;
    };
    // An alpha visual with the part its client declares opaque.
    auto declaring = [](StackWindow w, std::vector<Rect> declared) {
        w.translucent = true;
        w.declared_opaque = std::move(declared);
        return w;
    };
    // The first display less a 200 x 200 hole in its middle, as four rectangles.
    const std::vector<Rect> with_hole{
        {0, 0, 1920, 440}, {0, 640, 1920, 440}, {0, 440, 860, 200}, {1060, 440, 860, 200}};
    // with_hole leaves x 860 to 1059 and y 440 to 639 bare, the 200 × 200 square that the opaque
    // window at {860, 440, 200, 200} fills in.
    struct Case {
        const char* name;
        std::vector<StackWindow> windows;  // bottom to top
        bool covered;
    } cases[] = {
        {"translucent window", {wall(kWall, kLeft), translucent(normal(0x200, kLeft))}, false},
        {"translucent half beside an opaque half",
         {wall(kWall, kLeft), normal(0x200, {0, 0, 1000, 1080}), translucent(normal(0x210, {990, 0, 930, 1080}))},
         false},
        {"opaque window under a translucent one",
         {wall(kWall, kLeft), normal(0x200, kLeft), translucent(normal(0x210, kLeft))},
         true},
        {"shape with a hole", {wall(kWall, kLeft), shaped(normal(0x200, kLeft), with_hole)}, false},
        {"shape with a hole over an opaque window",
         {wall(kWall, kLeft), normal(0x200, {860, 440, 200, 200}), shaped(normal(0x210, kLeft), with_hole)},
         true},
        {"shape of the whole window in pieces",
         {wall(kWall, kLeft), shaped(normal(0x200, kLeft), {{0, 0, 1920, 540}, {0, 540, 1920, 540}})},
         true},
        {"shape reaching past the window counts only inside it",
         {wall(kWall, kLeft), shaped(normal(0x200, {0, 0, 1920, 1000}), {{0, 0, 1920, 1080}})},
         false},
        {"empty shape", {wall(kWall, kLeft), shaped(normal(0x200, kLeft), {})}, false},
        {"translucent wins over a shape",
         {wall(kWall, kLeft), translucent(shaped(normal(0x200, kLeft), {kLeft}))},
         false},
        {"alpha window declaring all of it opaque",
         {wall(kWall, kLeft), declaring(normal(0x200, kLeft), {kLeft})},
         true},
        {"alpha window declaring all but a pixel row",
         {wall(kWall, kLeft), declaring(normal(0x200, kLeft), {{0, 0, 1920, 1079}})},
         false},
        {"alpha window declaring nothing", {wall(kWall, kLeft), declaring(normal(0x200, kLeft), {})}, false},
        {"declared region with a hole over an opaque window",
         {wall(kWall, kLeft), normal(0x200, {860, 440, 200, 200}), declaring(normal(0x210, kLeft), with_hole)},
         true},
        {"declared region with a hole", {wall(kWall, kLeft), declaring(normal(0x200, kLeft), with_hole)}, false},
        {"declared region reaching past the window counts only inside it",
         {wall(kWall, kLeft), declaring(normal(0x200, {0, 0, 1920, 1000}), {kLeft})},
         false},
        {"declared region counts only within the shape",
         {wall(kWall, kLeft), declaring(shaped(normal(0x200, kLeft), with_hole), {kLeft})},
         false},
        {"declared region and shape both whole",
         {wall(kWall, kLeft),
          declaring(shaped(normal(0x200, kLeft), {{0, 0, 1920, 540}, {0, 540, 1920, 540}}), {kLeft})},
         true},
        // A maximized window: the frame fills the display, its title bar above the client; the client
        // declares all of itself opaque, the title bar stays seen through.
        {"maximized: the frame's title bar is not declared",
         {wall(kWall, kLeft), declaring(normal(0x200, kLeft), {{0, 30, 1920, 1050}})},
         false},
        {"maximized: the title bar covered by another window",
         {wall(kWall, kLeft), normal(0x210, {0, 0, 1920, 30}), declaring(normal(0x200, kLeft), {{0, 30, 1920, 1050}})},
         true},
    };
    for (const auto& c : cases) {
        DesktopStack stack{c.windows, 0};
        EXPECT_EQ(fully_covered(stack, kWall, {kWall, kWall2}), c.covered) << c.name;
    }
}

// The values come in groups of four, x, y, width and height relative to the client's corner; each
// rectangle is moved by that corner and cut to the client, empty results are dropped, and a length
// that is not a multiple of four yields no region; {1200, 700, 500, 500} starts at (1310, 780) and
// is cut at the client's right edge 1390 and bottom 800, leaving 80 × 20.
TEST(DesktopStack, DeclaredRegion) {
    // The client's inside area of a frame with a 30-pixel title bar and 10-pixel sides, its top-left
    // corner at (100, 50).
    const Rect client{110, 80, 1280, 720};
    // The largest 32-bit value: a rectangle starting there must be dropped rather than wrapped
    // into the client, and one reaching there is cut to the client.
    constexpr std::uint32_t kHuge = 0xffffffff;
    using Region = std::optional<std::vector<Rect>>;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> values;
        Region region;
    } cases[] = {
        {"the whole client", {0, 0, 1280, 720}, std::vector<Rect>{client}},
        {"moved by the client's corner, not the frame's", {0, 0, 100, 100}, std::vector<Rect>{{110, 80, 100, 100}}},
        {"body less rounded corners",
         {8, 0, 1264, 8, 0, 8, 1280, 712},
         std::vector<Rect>{{118, 80, 1264, 8}, {110, 88, 1280, 712}}},
        {"reaching past the client is cut to it", {1200, 700, 500, 500}, std::vector<Rect>{{1310, 780, 80, 20}}},
        {"outside the client", {1280, 0, 10, 10}, std::vector<Rect>{}},
        {"empty rectangles", {0, 0, 0, 720, 0, 0, 1280, 0}, std::vector<Rect>{}},
        {"the largest values", {kHuge, kHuge, kHuge, kHuge, 0, 0, kHuge, kHuge}, std::vector<Rect>{client}},
        {"no rectangles", {}, std::vector<Rect>{}},
        {"odd length", {0, 0, 1280}, std::nullopt},
        {"a quadruple cut short after a whole one", {0, 0, 1280, 720, 0, 0, 10}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(declared_region(c.values, client), c.region) << c.name;

    // A huge list: only the first rectangles count.
    std::vector<std::uint32_t> huge;
    // 5000 one-pixel rectangles at x offsets cycling through 0 to 1279, far more than
    // kMaxDeclaredRects.
    for (std::size_t i = 0; i < 5000; ++i) huge.insert(huge.end(), {static_cast<std::uint32_t>(i % 1280), 0, 1, 1});
    auto region = declared_region(huge, client);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->size(), kMaxDeclaredRects);
    // The kept rectangles are the first ones read, so the last lies 1023 pixels right of the
    // client's corner.
    EXPECT_EQ(region->back(), (Rect{110 + 1023, 80, 1, 1}));
    // What lies past the limit is never read: a rectangle cut short there does not spoil the list, and
    // a whole-client rectangle there does not count.
    huge.resize(4 * kMaxDeclaredRects + 3);
    EXPECT_EQ(declared_region(huge, client)->size(), kMaxDeclaredRects) << "cut short past the limit";
    huge.resize(4 * kMaxDeclaredRects);
    huge.insert(huge.end(), {0, 0, 1280, 720});
    // Within the limit only one-pixel rectangles are read, which cannot hide the whole client; the
    // same whole-client rectangle read first does.
    EXPECT_FALSE(rect_covered(client, *declared_region(huge, client))) << "whole client past the limit";
    EXPECT_TRUE(rect_covered(client, *declared_region(std::vector<std::uint32_t>{0, 0, 1280, 720}, client)));
}

// The active window, named by client or frame id, must carry the full-screen state, be viewable,
// not be override-redirect and not be of desktop type; filling a display without that state is not
// enough, translucency does not matter, and active id 0x501 is the small window's client, so game
// is not active there.
TEST(DesktopStack, FullscreenPresent) {
    StackWindow game = normal(0x200, {100, 100, 800, 600});
    game.fullscreen = true;
    StackWindow game_exact = normal(0x200, kRight);
    game_exact.fullscreen = true;
    StackWindow exact = normal(0x300, kRight);
    StackWindow maximized = normal(0x300, kRight);  // a decorated frame filling a display without a panel
    StackWindow icons = game_exact;
    icons.desktop = true;
    StackWindow menu = game_exact;
    menu.override_redirect = true;
    StackWindow minimized_game = game;
    minimized_game.viewable = false;
    StackWindow translucent_game = game_exact;
    translucent_game.translucent = true;
    struct Case {
        const char* name;
        std::vector<StackWindow> windows;
        std::uint32_t active;
        bool fullscreen;
    } cases[] = {
        {"wallpapers alone", {wall(kWall, kLeft), wall(kWall2, kRight)}, 0, false},
        {"active window in the full-screen state", {wall(kWall, kLeft), game}, game.client, true},
        {"active named by its frame", {wall(kWall, kLeft), game}, game.id, true},
        {"full-screen window filling its display", {wall(kWall2, kRight), game_exact}, game_exact.client, true},
        {"translucent full-screen window", {translucent_game}, translucent_game.client, true},
        {"full-screen window not active", {wall(kWall, kLeft), game, normal(0x500, {0, 0, 10, 10})}, 0x501, false},
        {"no active window", {wall(kWall, kLeft), game}, 0, false},
        {"an undecorated window the size of a display", {wall(kWall2, kRight), exact}, exact.client, false},
        {"a maximized window filling a display", {wall(kWall2, kRight), maximized}, maximized.client, false},
        {"a window over both displays", {normal(0x300, {0, 0, 3200, 1080})}, 0x301, false},
        {"minimized full-screen window", {minimized_game}, game.client, false},
        {"override-redirect full-screen window", {menu}, menu.client, false},
        {"desktop-type full-screen window", {icons}, icons.client, false},
    };
    for (const auto& c : cases) {
        DesktopStack stack{c.windows, c.active};
        EXPECT_EQ(fullscreen_present(stack), c.fullscreen) << c.name;
    }
}

}  // namespace
}  // namespace platform
