// The update loop on the in-memory shell with the real updater plugin: attempts spaced by the interval,
// failures dropped, and a restart once an update is installed.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "data/ca_bundle.h"
#include "lib/update_loop.h"
#include "shell/plugins/updater.h"
#include "support/data_service/data_service.h"
#include "support/headless_app.h"
#include "unit/updater/support.h"

namespace {

using namespace updater_test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kInterval = 2s;

// From here on the calling thread cannot start threads (clone fails with EAGAIN, as at the system's limit);
// the rest of the process can.
void forbid_new_threads() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
}

// The system call a thread of this process is in, by number; -1 when it runs.
long syscall_of(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    in >> first;
    return first == "running" || first.empty() ? -1 : std::stol(first);
}

class UpdateLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = temp_folder("update-loop");
        for (const char* folder : {"data", "download", "app"}) fs::create_directories(work_ / folder);
        program_ = work_ / "app" / "veldrake";
        write_file(program_, kOld);
        // A program file can be started: an update's program is checked to start with the same mode bits.
        fs::permissions(program_, fs::perms(0755));
        key_ = make_key(work_ / "key");
    }
    void TearDown() override { fs::remove_all(work_); }

    void start_service(int port = 0) {
        service_ = std::make_unique<testing_support::DataService>(work_ / "data", "server", port, work_ / "download");
    }
    std::string feed_url(int port) const {
        return "https://localhost:" + std::to_string(port) + "/download/update.json";
    }

    // The application with the updater plugin configured for the feed, as the built-in context has it.
    void start_app(Json updater_settings, bool with_plugin = true) {
        testing_support::HeadlessApp::Options options;
        options.context = testing_support::test_context();
        options.context.package.version = *shell::plugins::parse_version("0.3.0");
        options.context.config.plugins["updater"] = std::move(updater_settings);
        if (with_plugin)
            options.plugins.push_back(
                std::make_shared<shell::plugins::UpdaterPlugin>(veldrake::data::ca_bundle(), program_.string()));
        app_ = std::make_unique<testing_support::HeadlessApp>(std::move(options));
    }
    Json settings(int port) const { return {{"endpoints", {feed_url(port)}}, {"pubkey", base64(key_.pub_text())}}; }

    // The loop runs on its own thread for the rest of the test process, as on the program's.
    void start_loop() {
        std::thread([app = app_->app()] { veldrake::updater_loop(app, 0s, kInterval); }).detach();
    }

    void publish(const SigningKey& key) const {
        fs::path package = work_ / "download" / "veldrake.tar.gz";
        write_package(package, {{"veldrake", kNew}});
        Json feed = {{"version", "0.4.0"},
                     {"platforms",
                      {{shell::plugins::update_target(),
                        {{"url", service_->origin() + "/download/veldrake.tar.gz"},
                         {"signature", base64(sign(key, package))}}}}}};
        write_file(work_ / "download" / "update.json", feed.dump());
    }

    // Arrival times of the feed requests once there are `count` of them.
    std::vector<double> feed_requests(std::size_t count) const {
        std::vector<double> times;
        auto until = std::chrono::steady_clock::now() + 90s;
        while (times.size() < count && std::chrono::steady_clock::now() < until) {
            times.clear();
            for (const auto& request : service_->requests())
                if (request["path"] == "/download/update.json") times.push_back(request["time"].get<double>());
            if (times.size() < count) std::this_thread::sleep_for(50ms);
        }
        return times;
    }
    static void expect_spaced(const std::vector<double>& times) {
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], std::chrono::duration<double>(kInterval).count())
                << "attempt " << i << " came before the interval had passed";
    }

    fs::path work_, program_;
    SigningKey key_;
    std::unique_ptr<testing_support::DataService> service_;
    std::unique_ptr<testing_support::HeadlessApp> app_;
};

TEST_F(UpdateLoopTest, InstalledUpdateRestartsTheApplication) {
    start_service();
    publish(key_);
    start_app(settings(service_->port()));
    start_loop();
    ASSERT_TRUE(app_->exited_within(90s)) << "the loop restarts the application";
    EXPECT_EQ(app_->wait_exit(), shell::kRestartCode);
    EXPECT_EQ(read_file(program_), kNew);
    EXPECT_EQ(feed_requests(1).size(), 1u) << "nothing after the restart";
}

TEST_F(UpdateLoopTest, NoUpdateOneAttemptPerInterval) {
    start_service();
    service_->set_rules({{"/download/update.json", {{"status", 204}}}});
    start_app(settings(service_->port()));
    start_loop();
    auto times = feed_requests(3);
    ASSERT_EQ(times.size(), 3u);
    expect_spaced(times);
    EXPECT_FALSE(app_->exited_within(0ms));
    EXPECT_EQ(read_file(program_), kOld);
}

TEST_F(UpdateLoopTest, ReleaseThatDoesNotVerifyIsDropped) {
    start_service();
    publish(make_key(work_ / "stranger"));
    start_app(settings(service_->port()));
    start_loop();
    auto times = feed_requests(2);
    ASSERT_EQ(times.size(), 2u);
    expect_spaced(times);
    EXPECT_FALSE(app_->exited_within(0ms)) << "no restart";
    EXPECT_EQ(read_file(program_), kOld);
}

TEST_F(UpdateLoopTest, NoNetworkAtStartWaitsTheWholeInterval) {
    // The first attempt meets a port that takes the connection and drops it; the service comes right after.
    int port = testing_support::free_port();
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    start_app(settings(port));
    start_loop();
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    double failed_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ::close(peer);
    ::close(listener);
    start_service(port);
    service_->set_rules({{"/download/update.json", {{"status", 204}}}});
    auto times = feed_requests(1);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0] - failed_at, std::chrono::duration<double>(kInterval).count()) << "no retry sooner";
    EXPECT_FALSE(app_->exited_within(0ms));
}

// An attempt whose thread cannot be started is one more failed attempt, not the end of the program.
TEST_F(UpdateLoopTest, AnAttemptWithoutAThreadIsAnError) {
    start_service();
    service_->set_rules({{"/download/update.json", {{"status", 204}}}});
    start_app(settings(service_->port()));
    std::thread([&] {
        forbid_new_threads();
        auto result = veldrake::check_and_install(app_->app()).get();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("cannot start the update attempt"), std::string::npos) << result.error();
    }).join();
    EXPECT_TRUE(service_->requests().empty());
}

TEST_F(UpdateLoopTest, AnAttemptWithoutAThreadIsDroppedAndTheNextComesOnTime) {
    start_service();
    service_->set_rules({{"/download/update.json", {{"status", 204}}}});
    start_app(settings(service_->port()));
    std::atomic<pid_t> loop_tid = 0;
    std::atomic<double> started_at = 0;
    std::thread([app = app_->app(), &loop_tid, &started_at] {
        forbid_new_threads();
        started_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        loop_tid = ::gettid();
        veldrake::updater_loop(app, 0s, kInterval);
    }).detach();
    // The first attempt finds no thread for itself; the loop then sleeps out its interval.
    auto until = std::chrono::steady_clock::now() + 60s;
    while ((loop_tid == 0 || syscall_of(loop_tid) != SYS_clock_nanosleep) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(syscall_of(loop_tid), SYS_clock_nanosleep);

    // A thread that others start for the pool runs what waits there: the failed attempt must not be among it.
    std::promise<void> ran;
    app_->app().spawn_blocking([&ran] { ran.set_value(); });
    ran.get_future().wait();
    // The next attempt runs on that thread.
    auto times = feed_requests(1);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0] - started_at, std::chrono::duration<double>(kInterval).count())
        << "the failed attempt ran after all, or the next came early";
    EXPECT_FALSE(app_->exited_within(0ms));
}

struct Misconfigured {
    const char* why;
    Json settings;
    bool with_plugin;
    const char* error;
};

TEST_F(UpdateLoopTest, AttemptErrorsAreTheUpdatersOwn) {
    std::string pubkey = base64(key_.pub_text());
    const Misconfigured cases[] = {
        {"no plugin", {{"endpoints", {"https://localhost:1/"}}, {"pubkey", pubkey}}, false, "not registered"},
        {"no endpoints", {{"pubkey", pubkey}}, true, "no update endpoint"},
        {"empty endpoints", {{"endpoints", Json::array()}, {"pubkey", pubkey}}, true, "no update endpoint"},
        {"no public key", {{"endpoints", {"https://localhost:1/"}}}, true, "no update public key"},
        {"key not Base64", {{"endpoints", {"https://localhost:1/"}}, {"pubkey", "%%"}}, true, "not Base64"},
        {"not a minisign key",
         {{"endpoints", {"https://localhost:1/"}}, {"pubkey", base64("untrusted comment: x\nAAAA\n")}},
         true,
         "not a minisign public key"},
        {"an http endpoint", {{"endpoints", {"http://localhost:1/"}}, {"pubkey", pubkey}}, true, "not an https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        start_app(c.settings, c.with_plugin);
        auto result = veldrake::check_and_install(app_->app()).get();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    }
}

}  // namespace

// A loop's thread never ends and may be inside an attempt when the tests are done: leave as the program
// does, without the libraries' exit-time clean-up that the attempt may still be using.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int code = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(code);
}
