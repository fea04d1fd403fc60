// The page as users see it in the program's own web view: the real page files and start object in
// WebKitGTK windows of the real desktop backend, with the data command answering from sample data. An
// in-page probe reports the layout; screenshots land in $VELDRAKE_ARTIFACTS/look for a person to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "data/data_path.h"
#include "e2e/shell/gtk_app.h"
#include "e2e/shell/poll.h"
#include "lib/context.h"
#include "lib/init_script.h"
#include "lib/settings.h"
#include "lib/texts.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

const std::string kSource = VELDRAKE_SOURCE_DIR;
// Eighty characters without a space, with descenders and underscores: it wraps anywhere and is cut after
// two lines.
std::string long_name() {
    std::string name;
    while (name.size() < 80) name += "Jaggy_Quip_";
    return name.substr(0, 80);
}
const std::string kLongName = long_name();

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
};

Box to_box(const Json& j) { return {j["left"], j["top"], j["right"], j["bottom"]}; }

std::string show(const Box& b) {
    std::ostringstream out;
    out << "[" << b.left << ", " << b.top << " – " << b.right << ", " << b.bottom << "]";
    return out.str();
}

bool overlap(const Box& a, const Box& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool inside(const Box& inner, const Box& outer, double slack = 0.5) {
    return inner.left >= outer.left - slack && inner.top >= outer.top - slack && inner.right <= outer.right + slack &&
           inner.bottom <= outer.bottom + slack;
}

// What the data command answers: the sample files, every load failing, the pro files failing, or the
// first pro renamed.
struct DataMode {
    bool fail = false;
    bool fail_pro = false;
    bool long_name = false;
};

class Harness;
std::unique_ptr<Harness>& harness();

class Harness {
public:
    static Harness& get();

    void set_mode(DataMode mode) {
        std::lock_guard lock(mu_);
        mode_ = mode;
    }

    // Opens the page of `lang` under `label` at an inner size of w × h and waits for the probe's report.
    std::optional<Json> open(const std::string& label, const std::string& title, const std::string& lang, int w, int h,
                             bool ui, bool paused, const std::string& wait) {
        {
            std::lock_guard lock(mu_);
            reports_.erase(label);
        }
        veldrake::WallSettings settings = veldrake::default_settings();
        shell::WindowSpec spec;
        spec.label = label;
        spec.title = title;
        spec.url = veldrake::page_path(lang);
        spec.inner_size = {double(w), double(h)};
        spec.init_scripts = {veldrake::init_script(settings, ui, paused, false, false),
                             "window.__PROBE = {wait: '" + wait + "'};", probe_};
        if (!app_->app().build_window(spec)) return std::nullopt;
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(120), [&] { return reports_.count(label) > 0; });
        auto it = reports_.find(label);
        if (it == reports_.end()) return std::nullopt;
        return it->second;
    }

    // A window whose page stops loading before anything of it is drawn.
    bool open_blank(const std::string& label, const std::string& title) {
        shell::WindowSpec spec;
        spec.label = label;
        spec.title = title;
        spec.url = veldrake::page_path("en");
        spec.inner_size = {640, 400};
        spec.init_scripts = {"window.stop();"};
        return static_cast<bool>(app_->app().build_window(spec));
    }

    // Asks the open page for its report again, after what the test did to it.
    std::optional<Json> again(const std::string& label) {
        {
            std::lock_guard lock(mu_);
            reports_.erase(label);
        }
        (void)app_->app().emit("probe:again", nullptr);
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return reports_.count(label) > 0; });
        auto it = reports_.find(label);
        if (it == reports_.end()) return std::nullopt;
        return it->second;
    }

    void close(const std::string& label) { (void)app_->app().destroy(label); }

    std::string sample_dir() const { return sample_; }

    Harness() {
        sample_ = (fs::temp_directory_path() / ("veldrake-look-" + std::to_string(::getpid()))).string();
        std::string made = e2e::capture("/usr/bin/python3 " + kSource + "/tools/sample-data/generate.py " + sample_ +
                                        " --pros 3 --rounds 2 3 >/dev/null 2>&1 && echo ok");
        if (made.rfind("ok", 0) != 0) std::fprintf(stderr, "sample data not written to %s\n", sample_.c_str());
        std::ifstream in(kSource + "/tests/e2e/look/probe.js");
        probe_.assign(std::istreambuf_iterator<char>(in), {});
        app_ = std::make_unique<e2e::GtkApp>(e2e::GtkApp::Options{
            .context = veldrake::build_context(veldrake::embedded_files()),
            .commands = [this](shell::Invocation& inv) { return handle(inv); },
            .on_run_event =
                [](const shell::App&, shell::RunEvent& event) {
                    if (event.kind() == shell::RunEvent::Kind::ExitRequested && !event.code()) event.prevent_exit();
                },
        });
    }
    ~Harness() {
        app_.reset();  // the application exits and its thread ends
        std::error_code ignored;
        fs::remove_all(sample_, ignored);
    }

private:
    bool handle(shell::Invocation& inv) {
        if (inv.command == "probe") {
            std::lock_guard lock(mu_);
            reports_[inv.window_label] = inv.payload;
            cv_.notify_all();
            inv.responder.resolve(true);
            return true;
        }
        if (inv.command != "wall_data") return false;
        DataMode mode;
        {
            std::lock_guard lock(mu_);
            mode = mode_;
        }
        std::string path = inv.payload.value("path", "");
        if (!veldrake::data::valid_data_path(path)) {
            inv.responder.reject("bad path: " + path);
            return true;
        }
        if (mode.fail || (mode.fail_pro && path.starts_with("p/"))) {
            inv.responder.reject("network: Could not connect to server");
            return true;
        }
        std::ifstream in(sample_ + "/" + path);
        Json doc = Json::parse(in, nullptr, false);
        if (!in || doc.is_discarded()) {
            inv.responder.reject(path + ": HTTP 404");
            return true;
        }
        if (mode.long_name && path == "index.json") doc["pros"][0]["name"] = kLongName;
        if (mode.long_name && path.starts_with("p/") && doc.contains("name")) {
            std::ifstream index(sample_ + "/index.json");
            Json pros = Json::parse(index)["pros"];
            if (path.starts_with("p/" + pros[0]["sid"].get<std::string>() + "/")) {
                doc["name"] = kLongName;
                // He survives every round, so the overlay's tracker follows him from the first sample on
                // rather than only until an early death.
                for (Json& round : doc["rounds"]) round["d"] = -1;
            }
        }
        inv.responder.resolve(doc);
        return true;
    }

    std::string sample_;
    std::string probe_;
    std::unique_ptr<e2e::GtkApp> app_;
    std::mutex mu_;
    std::condition_variable cv_;
    DataMode mode_;
    std::map<std::string, Json> reports_;
};

std::unique_ptr<Harness>& harness() {
    static std::unique_ptr<Harness> instance;
    return instance;
}

Harness& Harness::get() {
    if (!harness()) harness() = std::make_unique<Harness>();
    return *harness();
}

// The application ends with the tests, while the test program still runs.
class HarnessEnvironment : public ::testing::Environment {
public:
    void TearDown() override { harness().reset(); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

std::string artifacts() {
    const char* dir = std::getenv("VELDRAKE_ARTIFACTS");
    fs::path out = fs::path(dir ? dir : fs::temp_directory_path().string()) / "look";
    fs::create_directories(out);
    return out.string();
}

std::string window_id(const std::string& title) {
    std::string id;
    e2e::eventually([&] {
        id = e2e::capture("xdotool search --name '^" + title + "$' 2>/dev/null | head -n1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return !id.empty();
    });
    return id;
}

// A screenshot of the window as the X server shows it; its path.
std::string screenshot(const std::string& title, const std::string& name) {
    std::string file = artifacts() + "/" + name + ".png";
    e2e::capture("import -window " + window_id(title) + " '" + file + "' 2>/dev/null");
    return file;
}

// The colour of one pixel of a screenshot, "r,g,b".
std::string pixel(const std::string& file, int x, int y) {
    std::string raw = e2e::capture("convert '" + file + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                   " -depth 8 rgb:- 2>/dev/null");
    if (raw.size() != 3) return "none";
    auto c = [&](int i) { return std::to_string(static_cast<unsigned char>(raw[i])); };
    return c(0) + "," + c(1) + "," + c(2);
}

const std::string kInk = "8,11,16";

// How many pixels of a screenshot within `box` are bright (some channel at 150 or more).
int bright(const std::string& file, const Box& b) {
    int x = int(b.left), y = int(b.top), w = int(b.right) - x + 1, h = int(b.bottom) - y + 1;
    std::string raw = e2e::capture("convert '" + file + "' -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                   std::to_string(x) + "+" + std::to_string(y) + " -depth 8 rgb:- 2>/dev/null");
    int n = 0;
    for (std::size_t i = 0; i + 2 < raw.size(); i += 3)
        if (std::max({static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
                      static_cast<unsigned char>(raw[i + 2])}) >= 150)
            ++n;
    return n;
}

// No two of the named boxes that are on screen intersect, and each lies inside the window.
void expect_apart(const Json& report, const std::vector<std::string>& names, const std::string& what) {
    Box window{0, 0, report["width"], report["height"]};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Json& a = report["boxes"][names[i]];
        if (a.is_null()) continue;
        EXPECT_TRUE(inside(to_box(a), window))
            << what << ": " << names[i] << " " << show(to_box(a)) << " leaves the window";
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            const Json& b = report["boxes"][names[j]];
            if (b.is_null()) continue;
            EXPECT_FALSE(overlap(to_box(a), to_box(b))) << what << ": " << names[i] << " " << show(to_box(a))
                                                        << " meets " << names[j] << " " << show(to_box(b));
        }
    }
}

// The lines of a text stand apart: each line's glyphs fit between it and the next line.
void expect_lines_apart(const Json& name, const std::string& what) {
    const Json& lines = name["lines"];
    double ink = name["ink"]["ascent"].get<double>() + name["ink"]["descent"].get<double>();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        Box a = to_box(lines[i]), b = to_box(lines[i + 1]);
        EXPECT_FALSE(overlap(a, b)) << what << ": line " << i << " " << show(a) << " meets " << show(b);
        EXPECT_GE(b.top - a.top + 0.5, ink) << what << ": lines " << (b.top - a.top) << " px apart, glyphs " << ink
                                            << " px tall (" << name["ink"]["font"] << ")";
    }
}

const std::vector<std::string> kLangs = {"en", "zh-cn", "zh-tw"};

TEST(Look, SettingsWindowKeepsPlateOverlayAndClockApartWithFieldsAlike) {
    Harness::get().set_mode({});
    for (auto [w, h] : {std::pair{900, 600}, std::pair{1280, 800}}) {
        for (const auto& lang : kLangs) {
            std::string size = std::to_string(w) + "x" + std::to_string(h);
            std::string what = "settings " + lang + " " + size;
            auto report = Harness::get().open("settings", what, lang, w, h, true, false, "hud");
            ASSERT_TRUE(report) << what << ": the page reported its layout";
            EXPECT_TRUE((*report)["ready"].get<bool>()) << what << ": the page reached the state";
            EXPECT_TRUE((*report)["ready"].get<bool>()) << what << ": the page reached the state";
            std::string shot = screenshot(what, "settings-" + lang + "-" + size);
            EXPECT_EQ((*report)["width"], w) << what;
            EXPECT_EQ((*report)["height"], h) << what;
            for (const char* part : {"plate", "clock", "legend", "picker", "timecode", "readout", "axes"})
                EXPECT_FALSE((*report)["boxes"][part].is_null()) << what << ": " << part << " is on screen";
            expect_apart(*report, {"plate", "timecode", "readout", "axes", "clock", "legend", "picker"}, what);
            // The overlay reaches the screen inside the replay's own frame, where its texts were drawn.
            EXPECT_EQ((*report)["overlay"], "hidden") << what << ": the overlay is copied into the frame";
            EXPECT_GE(bright(shot, to_box((*report)["boxes"]["timecode"])), 40) << what << ": the timecode is shown";

            const Json& fields = (*report)["fields"];
            for (const char* select : {"map", "speed"}) {
                ASSERT_FALSE(fields[select].is_null()) << what << ": " << select;
                for (const char* key :
                     {"appearance", "background", "color", "border", "radius", "fontSize", "height", "width"})
                    EXPECT_EQ(fields[select][key], fields["search"][key]) << what << ": " << select << " " << key;
            }
            EXPECT_EQ(fields["search"]["background"], "rgb(15, 20, 28)") << what << ": fields on --ink-2";
            // Changing figures keep their place: digits, Latin letters and signs are all one width in the overlay's
            // faces.
            // Both where the overlay draws its texts and where it measures them to lay its lines out.
            for (const char* where : {"drawn", "laidOut"}) {
                const Json& digits = (*report)["digits"][where];
                EXPECT_FALSE(digits.empty()) << what << ": " << where;
                for (const auto& [font, widths] : digits.items()) {
                    std::vector<double> w = widths;
                    auto [least, most] = std::minmax_element(w.begin(), w.end());
                    EXPECT_LT(*most - *least, 0.01) << what << ": " << where << " glyphs from " << *least << " to "
                                                    << *most << " px wide in " << font;
                    EXPECT_EQ(widths, (*report)["digits"]["drawn"][font]) << what << ": " << where << " " << font;
                }
            }
            // As drawn, not only as styled: the field's ground left of its text is --ink-2 in both kinds.
            for (const char* field : {"search", "map", "speed"}) {
                Box b = to_box(fields[field]["box"]);
                EXPECT_EQ(pixel(shot, int(b.left) + 5, int((b.top + b.bottom) / 2)), "15,20,28")
                    << what << ": " << field;
            }
            Harness::get().close("settings");
        }
    }
}

TEST(Look, LoadErrorLinesStandApartOnTheInkInEveryLanguage) {
    struct Case {
        const char* what;
        DataMode mode;
        std::size_t min_lines;
    } cases[] = {
        {"index fails", {.fail = true}, 1},
        // The index loads and the picker opens; the plate beside it is narrow and the message wraps.
        {"pro file fails", {.fail_pro = true}, 2},
    };
    for (const auto& c : cases) {
        Harness::get().set_mode(c.mode);
        for (const auto& lang : kLangs) {
            std::string what = std::string("load error ") + lang + " " + c.what;
            auto report = Harness::get().open("settings", what, lang, 900, 600, true, false, "error");
            ASSERT_TRUE(report) << what << ": the page reported its layout";
            EXPECT_TRUE((*report)["ready"].get<bool>()) << what << ": the page reached the state";
            std::string shot = screenshot(what, "load-error-" + lang + (c.mode.fail ? "" : "-picker"));
            const Json& name = (*report)["name"];
            EXPECT_GE(name["lines"].size(), c.min_lines) << what;
            expect_lines_apart(name, what);
            expect_apart(*report, {"plate", "clock", "legend", "picker"}, what);
            EXPECT_TRUE(inside(to_box(name["box"]), to_box((*report)["boxes"]["plate"]))) << what;
            // Nothing is drawn yet after a failed index: the stage shows the page's ink.
            if (c.mode.fail) {
                EXPECT_EQ(pixel(shot, 450, 300), kInk) << what;
            }
            Harness::get().close("settings");
        }
    }
}

TEST(Look, LongNameStaysInItsBoxInBothModes) {
    Harness::get().set_mode({.long_name = true});
    struct Case {
        const char* label;
        int w, h;
        bool ui;
    } cases[] = {{"settings", 900, 600, true}, {"wall-0", 1280, 800, false}, {"wall-0", 900, 600, false}};
    for (const auto& c : cases) {
        std::string what = std::string("long name ") + c.label + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
        auto report = Harness::get().open(c.label, what, "en", c.w, c.h, c.ui, false, "tracker");
        ASSERT_TRUE(report) << what << ": the page reported its layout";
        EXPECT_TRUE((*report)["ready"].get<bool>()) << what << ": the page reached the state";
        screenshot(what, "long-name-" + std::string(c.label) + "-" + std::to_string(c.w));
        const Json& name = (*report)["name"];
        ASSERT_EQ(name["text"], kLongName) << what;
        expect_apart(*report, {"plate", "timecode", "readout", "axes", "clock", "legend", "picker"}, what);
        Box shown = to_box(name["box"]);
        EXPECT_LE(shown.bottom - shown.top, 2 * name["lineHeight"].get<double>() + name["padding"].get<double>() + 1)
            << what << ": two lines at most";
        // Both lines show, their glyphs clear of each other and inside the box that clips them.
        const Json& ink = name["inkLines"];
        ASSERT_EQ(ink.size(), 2u) << what << ": " << ink;
        for (const Json& line : ink) {
            EXPECT_TRUE(inside(to_box(line), shown)) << what << ": line " << show(to_box(line)) << " of " << line["text"]
                                                     << " is clipped by " << show(shown);
            EXPECT_TRUE(inside(to_box(line), to_box((*report)["boxes"]["plate"])))
                << what << ": line " << show(to_box(line)) << " leaves the plate";
        }
        EXPECT_LE(to_box(ink[0]).bottom, to_box(ink[1]).top + 0.5)
            << what << ": line " << show(to_box(ink[0])) << " runs into " << show(to_box(ink[1]));
        // The overlay's tracker names the pro inside its block (236 px wide, 170 on a narrow window), clear of
        // the page's boxes as they were in the frame that placed it.
        const Json& tracker = (*report)["tracker"];
        EXPECT_FALSE(tracker.is_null()) << what << ": the tracker names the pro";
        if (!tracker.is_null()) {
            Box t = to_box(tracker["name"]);
            EXPECT_LE(t.right - t.left, c.w < 700 ? 170.5 : 236.5) << what << ": tracker name " << show(t);
            Json frame = {{"width", (*report)["width"]}, {"height", (*report)["height"]}, {"boxes", tracker["boxes"]}};
            frame["boxes"]["trackerName"] = tracker["name"];
            expect_apart(frame, {"trackerName", "plate", "clock", "legend", "picker"}, what + " (tracker's frame)");
        }
        if (c.ui) {
            const Json& item = (*report)["listName"];
            ASSERT_FALSE(item.is_null()) << what;
            EXPECT_TRUE(inside(to_box(item["box"]), to_box(item["item"])))
                << what << ": the list's name stays in its row";
        }
        Harness::get().close(c.label);
    }
}

// The window's content position on the screen.
std::pair<int, int> window_origin(const std::string& id) {
    std::string geometry = e2e::capture("xdotool getwindowgeometry --shell " + id);
    int x = 0, y = 0;
    for (std::istringstream in(geometry); in;) {
        std::string line;
        std::getline(in, line);
        if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
    }
    return {x, y};
}

// The mapped windows right below the root, by id: "WxH+X+Y".
std::map<std::string, std::string> top_windows() {
    std::map<std::string, std::string> out;
    std::istringstream in(e2e::capture("xwininfo -root -children 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string id;
        words >> id;
        if (id.rfind("0x", 0) != 0) continue;
        std::string attributes = e2e::capture("xwininfo -id " + id + " 2>/dev/null");
        if (attributes.find("Map State: IsViewable") == std::string::npos) continue;
        auto value = [&](const std::string& key) {
            auto at = attributes.find(key);
            return at == std::string::npos ? 0 : std::atoi(attributes.c_str() + at + key.size());
        };
        out[id] = std::to_string(value("Width:")) + "x" + std::to_string(value("Height:")) + "+" +
                  std::to_string(value("Absolute upper-left X:")) + "+" + std::to_string(value("Absolute upper-left Y:"));
    }
    return out;
}

// Raw 8-bit RGB of a part ("WxH+X+Y") of the screen as shown now, kept as a PNG too.
std::string grab_screen(const std::string& part, const std::string& name) {
    e2e::capture("import -window root -crop " + part + " +repage '" + artifacts() + "/" + name + ".png' 2>/dev/null");
    return e2e::capture("convert '" + artifacts() + "/" + name + ".png' -depth 8 rgb:- 2>/dev/null");
}

int luma(const std::string& raw, std::size_t i) {
    auto c = [&](std::size_t k) { return static_cast<unsigned char>(raw[i + k]); };
    return (299 * c(0) + 587 * c(1) + 114 * c(2)) / 1000;
}

TEST(Look, OpenSelectListIsDarkInEveryLanguage) {
    Harness::get().set_mode({});
    for (const auto& lang : kLangs) {
        std::string what = "open select " + lang;
        auto report = Harness::get().open("settings", what, lang, 900, 600, true, false, "plate");
        ASSERT_TRUE(report) << what << ": the page reported its layout";
        std::string id = window_id(what);
        auto [wx, wy] = window_origin(id);
        Box map = to_box((*report)["fields"]["map"]["box"]);
        auto before = top_windows();
        e2e::capture("xdotool mousemove " + std::to_string(wx + int((map.left + map.right) / 2)) + " " +
                     std::to_string(wy + int((map.top + map.bottom) / 2)) + " click 1");
        // The open list is a window of its own over the settings window.
        std::string list, part;
        ASSERT_TRUE(e2e::eventually([&] {
            for (const auto& [win, where] : top_windows())
                if (!before.count(win)) list = win, part = where;
            return !list.empty();
        })) << what << ": the list opens";
        // Drawn once it is mapped: looked at until it shows more than one colour.
        std::string raw;
        EXPECT_TRUE(e2e::eventually([&] {
            raw = grab_screen(part, "select-open-" + lang);
            for (std::size_t i = 3; i + 2 < raw.size(); i += 3)
                if (raw.compare(i, 3, raw, 0, 3) != 0) return true;
            return false;
        })) << what;
        std::map<std::string, int> counts;
        int light = 0;
        for (std::size_t i = 0; i + 2 < raw.size(); i += 3) {
            ++counts[raw.substr(i, 3)];
            if (luma(raw, i) >= 150) ++light;
        }
        auto ground = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        ASSERT_NE(ground, counts.end()) << what;
        EXPECT_LE(luma(ground->first, 0), 70) << what << ": the list's ground is dark, not "
                                              << int(static_cast<unsigned char>(ground->first[0])) << ","
                                              << int(static_cast<unsigned char>(ground->first[1])) << ","
                                              << int(static_cast<unsigned char>(ground->first[2]));
        EXPECT_GE(light, 20) << what << ": its entries are light on it";
        e2e::capture("xdotool key Escape");
        EXPECT_TRUE(e2e::eventually([&] { return !top_windows().count(list); })) << what << ": the list closes";
        Harness::get().close("settings");
    }
}

TEST(Look, SelectAllSelectsOnlyInsideFields) {
    Harness::get().set_mode({});
    std::string what = "select all";
    auto report = Harness::get().open("settings", what, "en", 900, 600, true, false, "plate");
    ASSERT_TRUE(report) << what << ": the page reported its layout";
    std::map<std::string, std::string> selectable;
    for (const Json& pair : (*report)["selection"]["selectable"]) selectable[pair[0]] = pair[1].is_null() ? "" : pair[1];
    EXPECT_EQ(selectable["#q"], "text") << "the search field";
    EXPECT_EQ(selectable["#url"], "text") << "the link row's field";
    EXPECT_EQ(selectable[".pk-url"], "text") << "the link row";
    for (const char* chrome : {"#pname", "#picker h1", ".pk-pros b"}) EXPECT_EQ(selectable[chrome], "none") << chrome;

    std::string id = window_id(what);
    auto [wx, wy] = window_origin(id);
    auto at = [&](double x, double y) { return std::to_string(wx + int(x)) + " " + std::to_string(wy + int(y)); };
    // Outside any field: a click on the stage, then Ctrl+A.
    // The page's reports until one shows what is wanted; the last one is kept in `seen`.
    std::optional<Json> seen;
    auto until_seen = [&](const std::function<bool(const Json&)>& wanted) {
        return e2e::eventually([&] {
            seen = Harness::get().again("settings");
            return seen && wanted(*seen);
        });
    };
    e2e::capture("xdotool mousemove " + at(640, 200) + " click 1 key ctrl+a");
    EXPECT_TRUE(until_seen([](const Json& r) {
        return r["keys"].is_array() && !r["keys"].empty() && r["keys"].back() == "ctrl+a";
    })) << "the page takes the keys";
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["selection"]["text"], "") << "nothing selected outside a field";
    screenshot(what, "select-all-stage");

    // In the search field: its own text.
    Box q = to_box((*report)["fields"]["search"]["box"]);
    e2e::capture("xdotool mousemove " + at((q.left + q.right) / 2, (q.top + q.bottom) / 2) + " click 1");
    // Keys typed before the field has the focus are lost.
    EXPECT_TRUE(until_seen([](const Json& r) { return r["selection"]["active"] == "q"; }))
        << "the click focuses the search field";
    e2e::capture("xdotool type --delay 40 kes");
    e2e::capture("xdotool key ctrl+a");
    EXPECT_TRUE(until_seen([](const Json& r) {
        const Json& field = r["selection"]["field"];
        return r["selection"]["active"] == "q" && !field.is_null() && field["value"] == "kes" &&
               field["start"] == 0 && field["end"] == 3;
    })) << "Ctrl+A in the search field selects its text: " << (seen ? (*seen)["selection"].dump() : "no report");
    screenshot(what, "select-all-field");
    Harness::get().close("settings");
}

TEST(Look, WallpaperStartingPausedShowsTheInk) {
    Harness::get().set_mode({});
    std::string what = "paused wallpaper";
    auto report = Harness::get().open("wall-0", what, "en", 900, 600, false, true, "plate");
    ASSERT_TRUE(report) << what << ": the page reported its layout";
    EXPECT_TRUE((*report)["ready"].get<bool>()) << what << ": the page reached the state";
    std::string shot = screenshot(what, "paused-wallpaper");
    EXPECT_EQ(pixel(shot, 450, 300), kInk) << "no frame drawn yet: the canvas shows the page's ink";
    Harness::get().close("wall-0");
}

TEST(Look, WindowShowsTheInkBeforeItsPageDraws) {
    std::string what = "blank page";
    ASSERT_TRUE(Harness::get().open_blank("wall-0", what));
    std::string shot;
    // A page that draws nothing leaves the view's own background on screen: the ink, not GTK's white.
    EXPECT_TRUE(e2e::eventually([&] {
        shot = screenshot(what, "blank-page");
        return pixel(shot, 320, 200) == kInk;
    })) << pixel(shot, 320, 200);
    Harness::get().close("wall-0");
}

}  // namespace
