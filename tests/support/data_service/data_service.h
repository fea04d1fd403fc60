#pragma once
// The sample data service and helpers around it, as child processes of a test: the HTTPS server of
// tools/sample-data on a free port (with a chosen certificate), and tinyproxy.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// A child process, ended (SIGTERM, then waited for) when the object goes.
class Child {
public:
    explicit Child(std::vector<std::string> argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t pid_ = -1;
};

// A port on 127.0.0.1 that nothing listens on right now.
int free_port();

// Waits until the file exists and is not empty; its text, or empty after the timeout.
std::string wait_for_file(const std::filesystem::path& file, int timeout_ms = 60000);

class DataService {
public:
    // cert: "server", "wrong-host" or "untrusted" (files made by make-certs.sh in the test certificate folder);
    // port 0 picks a free one; download: the folder served under /download/, if any.
    explicit DataService(std::filesystem::path root, const std::string& cert = "server", int port = 0,
                         const std::filesystem::path& download = {});
    std::string origin() const { return "https://localhost:" + std::to_string(port_); }
    int port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    // Replaces the rules of the control file: {"<data path>": {"status": 404, ...}, ...}.
    void set_rules(const nlohmann::json& rules) const;
    // Every request logged so far, oldest first.
    std::vector<nlohmann::json> requests() const;
    // How many requests reached the data path.
    int count(const std::string& data_path) const;

private:
    std::filesystem::path root_;
    std::filesystem::path work_;
    int port_ = 0;
    std::unique_ptr<Child> process_;
};

class Tinyproxy {
public:
    explicit Tinyproxy(const std::filesystem::path& work);
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const;

private:
    std::filesystem::path log_;
    int port_ = 0;
    std::unique_ptr<Child> process_;
};

// Folder of the test certificates; the test build trusts its ca.pem.
std::filesystem::path test_certs();
// A fresh, empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(const std::string& name);

}  // namespace testing_support
