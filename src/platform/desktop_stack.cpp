#include "platform/desktop_stack.h"

#include <algorithm>
#include <optional>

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

// The part of a target not yet covered, cut down one covering rectangle at a time, and the work spent on
// it so far.
class Uncovered {
public:
    explicit Uncovered(const Rect& target) : left_{target} {}

    bool covered() const { return left_.empty(); }

    // Counts `steps` of work; false once the work would pass kMaxCoverWork.
    bool spend(std::size_t steps) {
        if (steps > kMaxCoverWork - work_) return false;
        work_ += steps;
        return true;
    }

    // Takes `c` away; false, before doing it, when that would pass kMaxCoverWork, or when the remainder
    // has grown past kMaxPieces.
    bool cut(const Rect& c) {
        if (empty(c)) return true;
        if (!spend(left_.size())) return false;
        next_.clear();
        for (const auto& r : left_) subtract(r, c, next_);
        left_.swap(next_);
        return left_.size() <= kMaxPieces;
    }

private:
    std::vector<Rect> left_, next_;
    std::size_t work_ = 0;
};

// How many rectangle pairs the window's opaque region is worked out from; none past kMaxRegionPairs.
std::optional<std::size_t> region_pairs(const StackWindow& window) {
    std::size_t solid = !window.translucent ? 1 : window.declared_opaque ? window.declared_opaque->size() : 0;
    std::size_t shaped = window.shape ? window.shape->size() : 1;
    if (solid && shaped > kMaxRegionPairs / solid) return std::nullopt;
    return solid * shaped;
}

}  // namespace

bool rect_covered(const Rect& target, const std::vector<Rect>& cover) {
    if (empty(target)) return false;
    Uncovered left(target);
    for (const auto& c : cover) {
        if (!left.cut(c)) return false;
        if (left.covered()) return true;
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
    if (!region_pairs(window)) return {};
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
    if (own == stack.windows.end() || !own->viewable || empty(own->rect)) return false;
    // One window's region at a time: what is held never grows past kMaxRegionPairs rectangles.
    Uncovered left(own->rect);
    for (auto it = std::next(own); it != stack.windows.end(); ++it) {
        if (!it->viewable || it->override_redirect || ignored.contains(it->client)) continue;
        std::optional<std::size_t> pairs = region_pairs(*it);
        if (!pairs) continue;
        if (!left.spend(*pairs)) return false;
        for (const auto& r : opaque_region(*it)) {
            if (!left.cut(r)) return false;
            if (left.covered()) return true;
        }
    }
    return false;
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
