#pragma once
// The one application every test of this binary talks to: the real backend on a private X desktop,
// serving the test pages below and recording what the pages report.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/shell/gtk_app.h"
#include "shell/shell.h"

namespace e2e {

struct Report {
    std::string window;
    std::string kind;
    shell::Json data;
};

class Desktop {
public:
    shell::App app() const;
    // The first report of `kind` from `window` that arrives after `since` reports; waits for it.
    std::optional<Report> wait_report(const std::string& window, const std::string& kind, std::size_t since = 0,
                                      std::chrono::seconds deadline = std::chrono::seconds(60));
    std::size_t report_count();
    int exit_requests_without_code();
    // The 2 MB text the "big" command answers with.
    static const std::string& big_text();
    // A window of the test page under `label` with one initialization script.
    shell::WindowSpec page_window(const std::string& label, const std::string& title);

    void record(Report report);
    void record_exit_request();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Report> reports_;
    int exit_requests_ = 0;
};

Desktop& desktop();
// The X window id of the top-level window with exactly this title, as the X server knows it.
std::string x_window_id(const std::string& title);

}  // namespace e2e
