// The data command's own work for a cached document of about 2 MB (read the cache file, parse it,
// write it compact with sorted keys, as wall_data answers) against `jq -cS .` on the same file, as a
// ratio in one run; then the same work for a 63 MB document nested as deep as the reader allows, beside
// a flat one of the same size, which shows whether the time follows the size alone; then the memory
// that work takes at its peak for a 50 MB map cloud, beside the document's size, and what stays after it.
//   build-bench/bench/bench_data_command [RUNS]   (RUNS for the 2 MB documents; a sixth of it, at least 3, for 63 MB)
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "data/fetch.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string base64(std::mt19937& rng, std::size_t bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out((bytes + 2) / 3 * 4, '=');
    for (std::size_t i = 0; i < bytes * 4 / 3; ++i) out[i] = alphabet[rng() % 64];
    return out;
}

// A pro file: rounds with packed tracks, yaw, kills and labels, keys in file order (not sorted).
std::string pro_file(std::size_t target) {
    std::mt19937 rng(7);
    std::string out = R"({"name":"kestrel","map":"de_mirage","rounds":[)";
    for (int r = 0; out.size() < target; ++r) {
        int samples = 120 + static_cast<int>(rng() % 110);
        out += r ? "," : "";
        out += R"({"p":")" + base64(rng, samples * 6) + R"(","i0":0,"d":)" + std::to_string(int(rng() % 200) - 50);
        out += R"(,"k":[)";
        for (int k = 0, n = int(rng() % 4); k < n; ++k) {
            out += (k ? "," : "") + std::string("[") + std::to_string(rng() % 460) + ".5," +
                   std::to_string(int(rng() % 5000) - 3000) + "," + std::to_string(int(rng() % 5000) - 3000) + ",-" +
                   std::to_string(rng() % 300) + "]";
        }
        out += R"(],"y":")" + base64(rng, samples) + R"(","s":"a1b2c3_mirage_)" + std::to_string(r) + "/r" +
               std::to_string(r % 24 + 1) + R"(","me":)" + std::to_string(rng() % 10);
        out += R"(,"side":"CT","won":true,"ev":"Copperline Masters 2026","date":"Mar 14, 2026","rnd":)" +
               std::to_string(r % 24 + 1) + R"(,"sc":[)" + std::to_string(r % 13) + "," + std::to_string(r % 11) +
               R"(],"vs":"Ferrum"})";
    }
    return out + "]}";
}

// A map cloud: mostly numbers, the parser's slowest kind of document.
std::string map_cloud(std::size_t target) {
    std::mt19937 rng(11);
    std::string out = R"({"pts":[)";
    for (int i = 0; out.size() < target; ++i) {
        out += (i ? "," : "") + std::to_string(int(rng() % 5000) - 3000) + "," +
               std::to_string(int(rng() % 5000) - 3000) + "," + std::to_string(int(rng() % 500) - 400);
    }
    return out + R"(],"lo":[-3230,-3407,-400],"hi":[1890,1713,100]})";
}

// Levels of objects with their keys out of order, each a long string beside the next level: every
// level is reordered, and the text inside it is most of the document.
std::string deep_document(std::size_t levels, std::size_t filler) {
    std::mt19937 rng(13);
    std::string out;
    out.reserve(levels * (filler + 16));
    for (std::size_t i = 0; i < levels; ++i) out += R"({"z":")" + base64(rng, filler * 3 / 4) + R"(","a":)";
    out += "0";
    out.append(levels, '}');
    return out;
}

// The same levels side by side in one array.
std::string flat_document(std::size_t levels, std::size_t filler) {
    std::mt19937 rng(13);
    std::string out = "[";
    out.reserve(levels * (filler + 16));
    for (std::size_t i = 0; i < levels; ++i)
        out += (i ? "," : "") + std::string(R"({"z":")") + base64(rng, filler * 3 / 4) + R"(","a":0})";
    return out + "]";
}

// CPU time of this process and of its waited-for children, so that other load on the machine
// counts less than it does in wall time.
double cpu_ms() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

struct Times {
    double wall;  // median
    double cpu;   // median
};

Times measure(int runs, const std::function<void()>& work) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        double cpu_start = cpu_ms();
        work();
        cpu.push_back(cpu_ms() - cpu_start);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

void run_jq(const std::filesystem::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>("jq"), const_cast<char*>("-cS"), const_cast<char*>("."), path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "jq", &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start jq\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "jq failed\n");
        std::exit(1);
    }
}

// Resident and peak resident bytes of this process; the peak is reset by clear_peak().
std::pair<double, double> resident_mb() {
    std::ifstream in("/proc/self/status");
    double rss = 0, peak = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) rss = std::atof(line.c_str() + 6) / 1024;
        if (line.starts_with("VmHWM:")) peak = std::atof(line.c_str() + 6) / 1024;
    }
    return {rss, peak};
}

void clear_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void depth(const std::filesystem::path& dir, int runs) {
    constexpr std::size_t kLevels = 1024, kFiller = 64000;  // the deepest nesting read, about 63 MB
    struct Doc {
        const char* kind;
        std::string text;
    } docs[] = {{"deep", deep_document(kLevels, kFiller)}, {"flat", flat_document(kLevels, kFiller)}};
    std::printf("\n%-10s %9s | %-24s | %-24s\n", "63 MB", "bytes", "wall_data ms (wall, cpu)",
                "nlohmann parse+dump ms");
    for (auto& doc : docs) {
        auto file = dir / "nested.json";
        std::size_t bytes = doc.text.size();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << doc.text;
        doc.text = {};
        auto ours = measure(runs, [&] {
            auto text = veldrake::data::read_cache_text(file);
            if (!text || text->empty()) std::exit(1);
        });
        auto generic = measure(runs, [&] {
            std::ifstream in(file, std::ios::binary);
            auto text = nlohmann::json::parse(in).dump();
            if (text.empty()) std::exit(1);
        });
        std::printf("%-10s %9zu | %10.1f %12.1f  | %10.1f %12.1f\n", doc.kind, bytes, ours.wall, ours.cpu, generic.wall,
                    generic.cpu);
    }
}

void memory(const std::filesystem::path& dir) {
    auto file = dir / "cloud.json";
    double doc_mb = 0;
    {
        auto text = map_cloud(50u << 20);
        doc_mb = static_cast<double>(text.size()) / (1 << 20);
        std::ofstream(file, std::ios::binary) << text;
    }
    malloc_trim(0);
    std::printf("\n%-44s %8s %8s %8s\n", "one answer for a 50 MB map cloud", "MB", "x doc", "");
    auto row = [&](const char* what, double mb) { std::printf("%-44s %8.1f %8.2f\n", what, mb, mb / doc_mb); };
    row("document", doc_mb);
    auto [base, ignored] = resident_mb();
    (void)ignored;
    clear_peak();
    std::size_t answer = 0;
    {
        auto text = veldrake::data::read_cache_text(file);
        if (!text) std::exit(1);
        answer = text->size();
        row("held while the answer goes out (answer text)", resident_mb().first - base);
    }
    auto [after, peak] = resident_mb();
    row("peak above the start (file, parse, answer)", peak - base);
    row("kept after the answer is dropped", after - base);
    std::printf("%-44s %8.1f\n", "answer text MB", static_cast<double>(answer) / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 31;
    auto dir = std::filesystem::temp_directory_path() / ("veldrake-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Doc {
        const char* kind;
        std::string text;
    } docs[] = {{"pro file", pro_file(2 << 20)}, {"map cloud", map_cloud(2 << 20)}};

    std::printf("%-10s %9s | %-24s | %-24s | %s\n", "document", "bytes", "wall_data ms (wall, cpu)",
                "jq -cS . ms (wall, cpu)", "ratio (wall, cpu)");
    for (const auto& doc : docs) {
        auto file = dir / "doc.json";
        std::ofstream(file, std::ios::binary) << doc.text;
        auto ours = measure(runs, [&] {
            auto text = veldrake::data::read_cache_text(file);  // compact, members in ascending key order
            if (!text || text->empty()) std::exit(1);
        });
        auto jq = measure(runs, [&] { run_jq(file); });
        auto tree = measure(runs, [&] {
            auto parsed = veldrake::data::read_cache(file);
            if (!parsed) std::exit(1);
            auto text = parsed->dump();
            if (text.empty()) std::exit(1);
        });
        std::printf("%-10s %9zu | %10.2f %12.2f  | %10.2f %12.2f  | %6.1fx %6.1fx\n", doc.kind, doc.text.size(),
                    ours.wall, ours.cpu, jq.wall, jq.cpu, jq.wall / ours.wall, jq.cpu / ours.cpu);
        auto generic = measure(runs, [&] {
            std::ifstream in(file, std::ios::binary);
            auto text = nlohmann::json::parse(in).dump();
            if (text.empty()) std::exit(1);
        });
        auto row = [&](const Times& t, const char* what) {
            std::printf("%-10s %9s | %10.2f %12.2f  | %24s | %6.1fx %6.1fx  (%s)\n", "", "", t.wall, t.cpu, "",
                        jq.wall / t.wall, jq.cpu / t.cpu, what);
        };
        row(tree, "through nlohmann's value tree, then dump()");
        row(generic, "nlohmann's own parser instead");
    }
    depth(dir, std::max(3, runs / 6));
    memory(dir);
    std::filesystem::remove_all(dir);
    return 0;
}
