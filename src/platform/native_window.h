#pragma once
// The native window calls the wallpaper windows need, as the desktop's window system offers them:
// window level, collection behaviour, click-through and shadow.

#include <cstdint>

namespace platform {

// Window levels and collection-behaviour bits, in the values the program passes on.
inline constexpr std::int32_t kDesktopWindowLevelKey = 2;
inline constexpr std::uint64_t kCanJoinAllSpaces = 1;
inline constexpr std::uint64_t kStationary = 16;
inline constexpr std::uint64_t kIgnoresCycle = 64;

// The level of windows drawn on the desktop, below every ordinary window.
std::int32_t window_level_for_key(std::int32_t key);

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual void set_level(std::int64_t level) = 0;
    virtual void set_collection_behavior(std::uint64_t behavior) = 0;
    virtual void set_ignores_mouse_events(bool ignores) = 0;
    virtual void set_has_shadow(bool has_shadow) = 0;
};

}  // namespace platform
