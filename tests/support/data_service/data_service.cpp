/*
 * Runs the test's helper servers as child processes and talks to them through files. Each Child
 * owns one spawned process, ended with SIGTERM and a wait on destruction. DataService gives the
 * sample server a fresh work folder, takes its port from a file the server writes there, changes
 * its rules by replacing the control file and reads requests back from its log. Tinyproxy counts
 * as started once its port accepts a connection.
 */
#include "support/data_service/data_service.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

// The char pointers point into argv's own strings, which outlive the spawn call; posix_spawnp
// looks the program up on PATH. A failed spawn throws, so no destructor runs for a half-made
// Child.
Child::Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

int free_port() {
    // Binding port 0 lets the kernel pick an unused loopback port, which getsockname reads back;
    // the socket is closed before returning so the caller can bind that port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string wait_for_file(const std::filesystem::path& file, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Polls every 20 ms; a missing file reads as empty text, so it keeps waiting just as for an
    // empty one. With the default 60000 ms that is at most about 3000 reads.
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        if (!text.str().empty()) return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

std::filesystem::path test_certs() { return VELDRAKE_TEST_CERTS; }

std::filesystem::path make_temp_dir(const std::string& name) {
    auto base = std::filesystem::temp_directory_path() / ("veldrake-" + name + "-XXXXXX");
    std::string pattern = base.string();
    // mkdtemp replaces the trailing XXXXXX in place, so the returned path is the filled-in
    // pattern.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

DataService::DataService(std::filesystem::path root, const std::string& cert, int port,
                         const std::filesystem::path& download)
    : root_(std::move(root)), work_(make_temp_dir("service")) {
    std::vector<std::string> argv{"python3",     std::string(VELDRAKE_SAMPLE_TOOLS) + "/serve.py",
                                  "--root",      root_.string(),
                                  "--cert",      (test_certs() / (cert + ".pem")).string(),
                                  "--key",       (test_certs() / (cert + ".key")).string(),
                                  "--port",      std::to_string(port),
                                  "--port-file", (work_ / "port").string(),
                                  "--log",       (work_ / "log").string(),
                                  "--control",   (work_ / "control.json").string()};
    if (!download.empty()) argv.insert(argv.end(), {"--download", download.string()});
    process_ = std::make_unique<Child>(std::move(argv));
    // The real port comes only from this file, so a requested port of 0 still ends up as the
    // number the server bound; stoi reads its leading digits.
    auto listening = wait_for_file(work_ / "port");
    if (listening.empty()) throw std::runtime_error("the sample data service did not start");
    port_ = std::stoi(listening);
}

void DataService::set_rules(const nlohmann::json& rules) const {
    auto tmp = work_ / "control.json.tmp";
    std::ofstream(tmp) << rules.dump();
    // Writing a separate file and renaming it over control.json in the same folder means a reader
    // sees either the old rules or the whole new ones, never a half-written file.
    std::filesystem::rename(tmp, work_ / "control.json");
}

std::vector<nlohmann::json> DataService::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(work_ / "log");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

int DataService::count(const std::string& data_path) const {
    int n = 0;
    for (const auto& request : requests()) {
        // Exact match on the full path: count("a.json") counts only requests whose path is
        // /wall/data/a.json.
        if (request["path"] == "/wall/data/" + data_path) ++n;
    }
    return n;
}

Tinyproxy::Tinyproxy(const std::filesystem::path& work) : log_(work / "tinyproxy.log"), port_(free_port()) {
    auto conf = work / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" << log_.string()
                        << "\"\nLogLevel Info\nMaxClients 50\nAllow 127.0.0.1\n";
    // -d keeps tinyproxy in the foreground, so the pid Child holds is the proxy itself and its
    // SIGTERM reaches it.
    process_ = std::make_unique<Child>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()});
    // Ready once it accepts connections.
    for (int i = 0; i < 500; ++i) {
        // Up to 500 tries 20 ms apart, about 10 seconds, before the exception below; each try uses
        // a new socket.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("tinyproxy did not start");
}

std::string Tinyproxy::log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testing_support
