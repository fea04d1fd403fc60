// The data command's own work for a cached document of about 2 MB (read the cache file, parse it,
// write it compact with sorted keys) against `jq -cS .` on the same file, as a ratio in one run.
//   build-bench/bench/bench_data_command [RUNS]
#include <fcntl.h>
#include <spawn.h>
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

double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    auto dir = std::filesystem::temp_directory_path() / ("veldrake-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Doc {
        const char* kind;
        std::string text;
    } docs[] = {{"pro file", pro_file(2 << 20)}, {"map cloud", map_cloud(2 << 20)}};

    std::printf("%-10s %9s %14s %12s %8s\n", "document", "bytes", "wall_data ms", "jq -cS ms", "ratio");
    for (const auto& doc : docs) {
        auto file = dir / "doc.json";
        std::ofstream(file, std::ios::binary) << doc.text;
        std::size_t out_size = 0;
        double ours = median_ms(runs, [&] {
            auto parsed = veldrake::data::read_cache(file);
            if (!parsed) std::exit(1);
            out_size = parsed->dump().size();  // compact, members in ascending key order
        });
        double jq = median_ms(runs, [&] { run_jq(file); });
        std::printf("%-10s %9zu %14.2f %12.2f %7.1fx\n", doc.kind, doc.text.size(), ours, jq, jq / ours);
        if (out_size != doc.text.size()) std::fprintf(stderr, "  (output %zu bytes)\n", out_size);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
