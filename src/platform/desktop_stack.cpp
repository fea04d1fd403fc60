#include "platform/desktop_stack.h"

#include <algorithm>

namespace platform {

namespace {

// A desktop of a few dozen windows leaves far fewer pieces; past this the answer is "visible".
constexpr std::size_t kMaxPieces = 4096;

bool empty(const Rect& r) { return r.width <= 0 || r.height <= 0; }

Rect intersect(const Rect& a, const Rect& b) {
    std::int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    std::int64_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The parts of `r` outside `c`: up to four pieces (above, below, left, right of the overlap).
void subtract(const Rect& r, const Rect& c, std::vector<Rect>& out) {
    Rect o = intersect(r, c);
    if (empty(o)) {
        out.push_back(r);
        return;
    }
    const Rect pieces[] = {
        {r.x, r.y, r.width, o.y - r.y},
        {r.x, o.y + o.height, r.width, r.y + r.height - (o.y + o.height)},
        {r.x, o.y, o.x - r.x, o.height},
        {o.x + o.width, o.y, r.x + r.width - (o.x + o.width), o.height},
    };
    for (const auto& piece : pieces)
        if (!empty(piece)) out.push_back(piece);
}

}  // namespace

bool rect_covered(const Rect& target, const std::vector<Rect>& cover) {
    if (empty(target)) return false;
    std::vector<Rect> left{target}, next;
    for (const auto& c : cover) {
        if (empty(c)) continue;
        next.clear();
        for (const auto& r : left) subtract(r, c, next);
        left.swap(next);
        if (left.empty()) return true;
        if (left.size() > kMaxPieces) return false;
    }
    return false;
}

std::optional<std::vector<Rect>> declared_region(std::span<const std::uint32_t> values, const Rect& client) {
    values = values.first(std::min(values.size(), 4 * kMaxDeclaredRects));
    if (values.size() % 4) return std::nullopt;
    std::vector<Rect> region;
    for (std::size_t i = 0; i < values.size(); i += 4) {
        Rect inside = intersect({client.x + values[i], client.y + values[i + 1], values[i + 2], values[i + 3]}, client);
        if (!empty(inside)) region.push_back(inside);
    }
    return region;
}

std::vector<Rect> opaque_region(const StackWindow& window) {
    std::vector<Rect> solid;
    if (!window.translucent)
        solid = {window.rect};
    else if (window.declared_opaque)
        solid = *window.declared_opaque;
    std::vector<Rect> region;
    for (const auto& s : solid) {
        Rect inside = intersect(s, window.rect);
        if (empty(inside)) continue;
        if (!window.shape) {
            region.push_back(inside);
            continue;
        }
        for (const auto& r : *window.shape) {
            Rect shaped = intersect(inside, r);
            if (!empty(shaped)) region.push_back(shaped);
        }
    }
    return region;
}

bool fully_covered(const DesktopStack& stack, std::uint32_t client, const std::set<std::uint32_t>& ignored) {
    auto own = std::find_if(stack.windows.begin(), stack.windows.end(),
                            [&](const StackWindow& w) { return w.client == client || w.id == client; });
    if (own == stack.windows.end() || !own->viewable) return false;
    std::vector<Rect> above;
    for (auto it = std::next(own); it != stack.windows.end(); ++it) {
        if (!it->viewable || it->override_redirect || ignored.contains(it->client)) continue;
        for (const auto& r : opaque_region(*it)) above.push_back(r);
    }
    return rect_covered(own->rect, above);
}

bool fullscreen_present(const DesktopStack& stack) {
    if (!stack.active) return false;
    for (const auto& w : stack.windows) {
        if (!w.viewable || w.override_redirect || w.desktop) continue;
        if (w.fullscreen && (w.client == stack.active || w.id == stack.active)) return true;
    }
    return false;
}

}  // namespace platform
