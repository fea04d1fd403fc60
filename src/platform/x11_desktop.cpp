#include "platform/x11_desktop.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace platform {

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// A reply, or null for a window that went away meanwhile (its error is dropped).
template <class T, class Cookie, class Fetch>
Reply<T> reply(xcb_connection_t* c, Cookie cookie, Fetch fetch) {
    xcb_generic_error_t* error = nullptr;
    T* r = fetch(c, cookie, &error);
    std::free(error);
    return Reply<T>(r);
}

xcb_get_property_cookie_t get_atoms(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    return xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64);
}

std::vector<std::uint32_t> atoms_of(const Reply<xcb_get_property_reply_t>& r) {
    if (!r || r->format != 32) return {};
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    int count = xcb_get_property_value_length(r.get()) / 4;
    return std::vector<std::uint32_t>(values, values + count);
}

bool has_property(const Reply<xcb_get_property_reply_t>& r) { return r && r->type != XCB_NONE; }

// An opacity property below 0xffffffff (opaque); no property reads as opaque.
bool below_opaque(const Reply<xcb_get_property_reply_t>& r) {
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return false;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get())) != 0xffffffffu;
}

// The declared opaque region of a client whose inside area is `client` (root pixels); none when it
// declares none or its property is not a list of CARDINALs. The request asked for no more than the
// rectangles that count.
std::optional<std::vector<Rect>> declared_of(const Reply<xcb_get_property_reply_t>& r, const Rect& client) {
    if (!r || r->type != XCB_ATOM_CARDINAL || r->format != 32) return std::nullopt;
    auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return declared_region({values, static_cast<std::size_t>(xcb_get_property_value_length(r.get()) / 4)}, client);
}

// A window's bounding region in root pixels; none when it is the whole window (border included), as it
// is for a window that was never shaped. Its rectangles are relative to the inside corner of the border.
// A shape of more rectangles than an opaque region is worked out from hides nothing, as an empty one
// does, and is not copied.
std::optional<std::vector<Rect>> shape_in_root(const xcb_shape_get_rectangles_reply_t* shape, const Rect& outer,
                                               std::uint16_t border) {
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(shape);
    const int count = xcb_shape_get_rectangles_rectangles_length(shape);
    if (static_cast<std::size_t>(count) > kMaxRegionPairs) return std::vector<Rect>{};
    std::vector<Rect> region;
    for (int i = 0; i < count; ++i)
        region.push_back({outer.x + border + r[i].x, outer.y + border + r[i].y, r[i].width, r[i].height});
    if (region.size() == 1 && region[0] == outer) return std::nullopt;
    return region;
}

}  // namespace

std::uint32_t x11_window_id(GtkWidget* window) {
    GdkWindow* native = window ? gtk_widget_get_window(window) : nullptr;
    if (!native || !GDK_IS_X11_WINDOW(native)) return 0;
    return static_cast<std::uint32_t>(gdk_x11_window_get_xid(native));
}

// ---- reading the stack ------------------------------------------------------------------------

std::unique_ptr<X11Desktop> X11Desktop::connect() {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    std::unique_ptr<X11Desktop> desktop(new X11Desktop(c, it.data->root));
    // Known before the first event arrives, so that take_changes can tell an opacity or declared region change apart.
    desktop->opacity_ = desktop->atom("_NET_WM_WINDOW_OPACITY");
    desktop->declared_ = desktop->atom("_NET_WM_OPAQUE_REGION");
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (shape && shape->present) desktop->shape_event_ = shape->first_event + XCB_SHAPE_NOTIFY;
    return desktop;
}

X11Desktop::X11Desktop(xcb_connection_t* connection, std::uint32_t root) : connection_(connection), root_(root) {}

X11Desktop::~X11Desktop() { xcb_disconnect(connection_); }

bool X11Desktop::failed() const { return xcb_connection_has_error(connection_) != 0; }

int X11Desktop::fd() const { return xcb_get_file_descriptor(connection_); }

std::uint32_t X11Desktop::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    auto r = reply<xcb_intern_atom_reply_t>(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name),
                                            xcb_intern_atom_reply);
    std::uint32_t value = r ? r->atom : XCB_NONE;
    if (r) atoms_.emplace(name, value);
    return value;
}

std::optional<DesktopStack> X11Desktop::read() {
    xcb_connection_t* c = connection_;
    if (failed()) return std::nullopt;
    const xcb_atom_t wm_state = atom("WM_STATE"), net_state = atom("_NET_WM_STATE"),
                     fullscreen = atom("_NET_WM_STATE_FULLSCREEN"), net_type = atom("_NET_WM_WINDOW_TYPE"),
                     desktop_type = atom("_NET_WM_WINDOW_TYPE_DESKTOP"), active = atom("_NET_ACTIVE_WINDOW");

    auto tree = reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, root_), xcb_query_tree_reply);
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    // Every request of a round goes out before its first answer is awaited.
    std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
    std::vector<xcb_get_geometry_cookie_t> geometries(count);
    for (int i = 0; i < count; ++i) {
        attributes[i] = xcb_get_window_attributes(c, children[i]);
        geometries[i] = xcb_get_geometry(c, children[i]);
    }
    DesktopStack stack;
    std::vector<std::uint16_t> borders;
    std::vector<std::uint8_t> depths;
    for (int i = 0; i < count; ++i) {
        auto a = reply<xcb_get_window_attributes_reply_t>(c, attributes[i], xcb_get_window_attributes_reply);
        auto g = reply<xcb_get_geometry_reply_t>(c, geometries[i], xcb_get_geometry_reply);
        if (!a || !g) continue;
        std::int64_t border = 2 * static_cast<std::int64_t>(g->border_width);
        stack.windows.push_back(StackWindow{.id = children[i],
                                            .client = children[i],
                                            .rect = {g->x, g->y, g->width + border, g->height + border},
                                            .viewable = a->map_state == XCB_MAP_STATE_VIEWABLE,
                                            .override_redirect = a->override_redirect != 0});
        borders.push_back(g->border_width);
        depths.push_back(g->depth);
    }

    // The client of a frame is the window inside it that carries WM_STATE.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < stack.windows.size(); ++i)
        if (stack.windows[i].viewable && !stack.windows[i].override_redirect) shown.push_back(i);
    auto at = [&](std::size_t i) -> StackWindow& { return stack.windows[shown[i]]; };
    std::vector<xcb_get_property_cookie_t> own_state(shown.size());
    std::vector<xcb_query_tree_cookie_t> inner(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        own_state[i] = xcb_get_property(c, 0, at(i).id, wm_state, XCB_ATOM_ANY, 0, 0);
        inner[i] = xcb_query_tree(c, at(i).id);
    }
    std::vector<std::vector<xcb_window_t>> candidates(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        auto state = reply<xcb_get_property_reply_t>(c, own_state[i], xcb_get_property_reply);
        auto kids = reply<xcb_query_tree_reply_t>(c, inner[i], xcb_query_tree_reply);
        if (has_property(state) || !kids) continue;
        const xcb_window_t* k = xcb_query_tree_children(kids.get());
        candidates[i].assign(k, k + xcb_query_tree_children_length(kids.get()));
    }
    std::vector<std::vector<xcb_get_property_cookie_t>> inner_state(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (xcb_window_t k : candidates[i])
            inner_state[i].push_back(xcb_get_property(c, 0, k, wm_state, XCB_ATOM_ANY, 0, 0));
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = 0; j < candidates[i].size(); ++j) {
            auto state = reply<xcb_get_property_reply_t>(c, inner_state[i][j], xcb_get_property_reply);
            if (has_property(state) && at(i).client == at(i).id) at(i).client = candidates[i][j];
        }

    // What a compositing manager shows of each: its states and type, whether it or its frame is seen
    // through (an alpha visual, an opacity below opaque), what its client declares opaque anyway and
    // the frame's shape.
    struct Round {
        xcb_get_property_cookie_t state, type, frame_opacity, client_opacity, declared;
        xcb_get_geometry_cookie_t client_geometry;
        xcb_shape_get_rectangles_cookie_t shape;
    };
    std::vector<Round> rounds(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const StackWindow& w = at(i);
        Round& r = rounds[i];
        r.state = get_atoms(c, w.client, net_state);
        r.type = get_atoms(c, w.client, net_type);
        r.frame_opacity = xcb_get_property(c, 0, w.id, opacity_, XCB_ATOM_CARDINAL, 0, 1);
        r.declared = xcb_get_property(c, 0, w.client, declared_, XCB_ATOM_CARDINAL, 0, 4 * kMaxDeclaredRects);
        if (w.client != w.id) {
            r.client_opacity = xcb_get_property(c, 0, w.client, opacity_, XCB_ATOM_CARDINAL, 0, 1);
            r.client_geometry = xcb_get_geometry(c, w.client);
        }
        if (shape_event_) r.shape = xcb_shape_get_rectangles(c, w.id, XCB_SHAPE_SK_BOUNDING);
    }
    auto active_cookie = xcb_get_property(c, 0, root_, active, XCB_ATOM_WINDOW, 0, 1);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        StackWindow& w = at(i);
        const Round& r = rounds[i];
        auto s = atoms_of(reply<xcb_get_property_reply_t>(c, r.state, xcb_get_property_reply));
        auto t = atoms_of(reply<xcb_get_property_reply_t>(c, r.type, xcb_get_property_reply));
        w.fullscreen = std::find(s.begin(), s.end(), fullscreen) != s.end();
        w.desktop = std::find(t.begin(), t.end(), desktop_type) != t.end();
        bool faded = below_opaque(reply<xcb_get_property_reply_t>(c, r.frame_opacity, xcb_get_property_reply));
        bool alpha = depths[shown[i]] == 32;
        // The client's inside area in root pixels: the declared region is in its own pixels, and a
        // frame's decorations lie outside it.
        const std::int64_t border = borders[shown[i]];
        std::optional<Rect> client{
            {w.rect.x + border, w.rect.y + border, w.rect.width - 2 * border, w.rect.height - 2 * border}};
        if (w.client != w.id) {
            auto g = reply<xcb_get_geometry_reply_t>(c, r.client_geometry, xcb_get_geometry_reply);
            faded = faded || below_opaque(reply<xcb_get_property_reply_t>(c, r.client_opacity, xcb_get_property_reply));
            alpha = alpha || (g && g->depth == 32);
            if (g)
                client =
                    Rect{client->x + g->x + g->border_width, client->y + g->y + g->border_width, g->width, g->height};
            else
                client.reset();
        }
        w.translucent = faded || alpha;
        auto declared = reply<xcb_get_property_reply_t>(c, r.declared, xcb_get_property_reply);
        if (alpha && !faded && client) w.declared_opaque = declared_of(declared, *client);
        if (shape_event_) {
            auto shape = reply<xcb_shape_get_rectangles_reply_t>(c, r.shape, xcb_shape_get_rectangles_reply);
            if (shape) w.shape = shape_in_root(shape.get(), w.rect, borders[shown[i]]);
        }
    }
    auto active_reply = reply<xcb_get_property_reply_t>(c, active_cookie, xcb_get_property_reply);
    if (active_reply && active_reply->format == 32 && xcb_get_property_value_length(active_reply.get()) >= 4)
        stack.active = *static_cast<const std::uint32_t*>(xcb_get_property_value(active_reply.get()));
    if (failed()) return std::nullopt;
    return stack;
}

bool X11Desktop::watch_windows(const DesktopStack& stack) {
    std::set<std::uint32_t> now;
    bool added = false;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (const auto& w : stack.windows) {
        if (!w.viewable || w.override_redirect) continue;
        for (std::uint32_t id : {w.id, w.client}) {
            if (!now.insert(id).second || watched_.contains(id)) continue;
            added = true;
            xcb_change_window_attributes(connection_, id, XCB_CW_EVENT_MASK, &mask);
            if (shape_event_ && id == w.id) xcb_shape_select_input(connection_, id, 1);
        }
    }
    watched_ = std::move(now);
    if (added) xcb_flush(connection_);
    return added;
}

void X11Desktop::watch_structure() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

bool X11Desktop::take_changes() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        switch (event->response_type & 0x7f) {
            case XCB_MAP_NOTIFY:
            case XCB_UNMAP_NOTIFY:
            case XCB_CONFIGURE_NOTIFY:
            case XCB_DESTROY_NOTIFY:
            case XCB_REPARENT_NOTIFY:
            case XCB_CIRCULATE_NOTIFY:
            case XCB_GRAVITY_NOTIFY:
                changed = true;
                break;
            case XCB_PROPERTY_NOTIFY: {
                // Titles and the like change often; only what is seen through matters here.
                xcb_atom_t property = reinterpret_cast<xcb_property_notify_event_t*>(event)->atom;
                if (property == opacity_ || property == declared_) changed = true;
                break;
            }
            default:
                if (shape_event_ && (event->response_type & 0x7f) == shape_event_) changed = true;
                break;
        }
        std::free(event);
    }
    return changed;
}

// ---- the cover watch --------------------------------------------------------------------------

// Checks run at the windows' redraw priority, not above it: a storm of changes never holds up a frame (a
// check, a tenth of a second apart at most, shares a loop iteration with it). A machine so busy that the
// loop never gets down to that priority holds a check off only for kCheckOverdueMs: then it runs at the
// default priority, so a wallpaper seen again draws within about a second. The events themselves are only
// taken off the connection, which costs next to nothing, at the default priority.
constexpr int kCheckPriority = GDK_PRIORITY_REDRAW;

struct CoverWatchGlue {
    static gboolean readable(gint, GIOCondition condition, gpointer data) {
        auto* self = static_cast<CoverWatch*>(data);
        bool changed = self->desktop_->take_changes();
        if ((condition & (G_IO_HUP | G_IO_ERR)) || self->desktop_->failed()) {
            // The connection is gone: nothing counts as covered any more.
            self->fd_source_ = 0;
            self->evaluate();
            return G_SOURCE_REMOVE;
        }
        if (changed) self->recheck();
        return G_SOURCE_CONTINUE;
    }
    static gboolean check(gpointer data) {
        auto* self = static_cast<CoverWatch*>(data);
        // Whichever of the two comes first runs the check; the other goes.
        g_source_remove(g_source_get_id(g_main_current_source()) == self->check_source_ ? self->overdue_source_
                                                                                        : self->check_source_);
        self->check_source_ = self->overdue_source_ = 0;
        self->evaluate();
        return G_SOURCE_REMOVE;
    }
};

std::unique_ptr<CoverWatch> CoverWatch::start(Watched watched, Changed changed) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    auto desktop = X11Desktop::connect();
    if (!desktop) return nullptr;
    desktop->watch_structure();
    return std::unique_ptr<CoverWatch>(new CoverWatch(std::move(desktop), std::move(watched), std::move(changed)));
}

CoverWatch::CoverWatch(std::unique_ptr<X11Desktop> desktop, Watched watched, Changed changed)
    : desktop_(std::move(desktop)), watched_(std::move(watched)), changed_(std::move(changed)) {
    fd_source_ =
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, desktop_->fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           &CoverWatchGlue::readable, this, nullptr);
}

CoverWatch::~CoverWatch() {
    if (fd_source_) g_source_remove(fd_source_);
    if (check_source_) g_source_remove(check_source_);
    if (overdue_source_) g_source_remove(overdue_source_);
}

bool CoverWatch::covered(std::uint32_t window) const {
    auto it = covered_.find(window);
    return it != covered_.end() && it->second;
}

void CoverWatch::recheck() {
    if (check_source_) return;
    // A tenth of a second after the last check at the soonest, so that a client changing its opacity a
    // thousand times a second cannot keep the main loop reading the stack back to back. A wallpaper that
    // starts or stops a tenth of a second late is not seen.
    const std::int64_t wait_us = last_check_us_ ? last_check_us_ + kCheckSpacingUs - g_get_monotonic_time() : 0;
    const guint wait_ms = wait_us > 0 ? static_cast<guint>((wait_us + 999) / 1000) : 0;
    check_source_ = g_timeout_add_full(kCheckPriority, wait_ms, &CoverWatchGlue::check, this, nullptr);
    overdue_source_ =
        g_timeout_add_full(G_PRIORITY_DEFAULT, wait_ms + kCheckOverdueMs, &CoverWatchGlue::check, this, nullptr);
}

void CoverWatch::evaluate() {
    std::vector<std::uint32_t> windows = watched_();
    std::set<std::uint32_t> own(windows.begin(), windows.end());
    std::optional<DesktopStack> stack = desktop_->read();
    // A window seen for the first time may have changed its opacity or shape before it was watched.
    bool again = stack && desktop_->watch_windows(*stack);
    std::map<std::uint32_t, bool> now;
    for (std::uint32_t window : windows) now[window] = stack && fully_covered(*stack, window, own);
    std::map<std::uint32_t, bool> before = std::exchange(covered_, now);
    for (const auto& [window, is_covered] : now) {
        auto it = before.find(window);
        if (is_covered != (it != before.end() && it->second)) changed_(window, is_covered);
    }
    last_check_us_ = g_get_monotonic_time();
    // Changes that arrived while the stack was read wait inside the connection, not on its socket.
    if (stack && desktop_->take_changes()) again = true;
    if (again) recheck();
}

}  // namespace platform
