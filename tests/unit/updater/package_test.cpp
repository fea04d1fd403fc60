// Installing a release package over the program file: the new file in one rename, or nothing changed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/plugins/update_package.h"
#include "unit/updater/support.h"

namespace {

using namespace updater_test;
using shell::plugins::install_package;

constexpr std::uint64_t kMax = 1 << 20;

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = temp_folder("package");
        folder_ = work_ / "app";
        fs::create_directories(folder_);
        program_ = folder_ / "veldrake";
        write_file(program_, kOld);
        fs::permissions(program_, fs::perms(0750));
    }
    void TearDown() override { fs::remove_all(work_); }

    fs::path package(const std::vector<Entry>& entries) {
        fs::path path = work_ / "package.tar.gz";
        write_package(path, entries);
        return path;
    }
    // The program file and its folder as they were.
    void expect_unchanged() {
        EXPECT_EQ(read_file(program_), kOld);
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{"veldrake"});
        EXPECT_EQ(names_in(work_), (std::vector<std::string>{"app", "package.tar.gz"})) << "nothing outside";
    }

    fs::path work_, folder_, program_;
};

TEST_F(PackageTest, ReplacesTheProgramKeepingItsMode) {
    auto pkg = package({{"README", "notes"}, {"veldrake", kNew, Entry::Kind::File, 0644}});
    ASSERT_TRUE(install_package(pkg, program_, kMax));
    EXPECT_EQ(read_file(program_), kNew);
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0750)) << "the installed program's mode bits";
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"veldrake"}) << "no temporary file stays behind";
}

TEST_F(PackageTest, AcceptsADotFolderPrefix) {
    ASSERT_TRUE(install_package(package({{"./veldrake", kNew}}), program_, kMax));
    EXPECT_EQ(read_file(program_), kNew);
}

struct Refused {
    const char* why;
    std::vector<Entry> entries;
    const char* error;
};

TEST_F(PackageTest, RefusedPackagesChangeNothing) {
    const Refused cases[] = {
        {"no program file", {{"other", kNew}}, "holds no program file named veldrake"},
        {"program in a sub-folder", {{"bin/veldrake", kNew}}, "holds no program file"},
        {"empty", {}, "holds no program file"},
        {"parent step", {{"../veldrake", kNew}}, "outside its folder"},
        {"absolute name", {{"/tmp/veldrake", kNew}}, "outside its folder"},
        {"parent step inside", {{"a/../../veldrake", kNew}}, "outside its folder"},
        {"dot then parent", {{"./../app/veldrake", kNew}}, "outside its folder"},
        {"traversal after the program", {{"veldrake", kNew}, {"../evil", "x"}}, "outside its folder"},
        {"hard link out", {{"veldrake", kNew}, {"x", "../../etc/passwd", Entry::Kind::Hardlink}}, "outside its folder"},
        {"program as a symlink", {{"veldrake", "/bin/sh", Entry::Kind::Symlink}}, "not a regular file"},
        {"program twice", {{"veldrake", kNew}, {"./veldrake", kOld}}, "twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto status = install_package(package(c.entries), program_, kMax);
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
        expect_unchanged();
    }
}

TEST_F(PackageTest, AProgramLargerThanTheLimitIsRefused) {
    auto status = install_package(package({{"veldrake", std::string(4096, 'x')}}), program_, 4095);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("too large"), std::string::npos) << status.error();
    expect_unchanged();
}

TEST_F(PackageTest, NotAPackageIsAnError) {
    for (const std::string& bytes : {std::string(), std::string("not a tar file at all"), std::string(1024, '\0')}) {
        write_file(work_ / "package.tar.gz", bytes);
        EXPECT_FALSE(install_package(work_ / "package.tar.gz", program_, kMax)) << bytes.size();
        expect_unchanged();
    }
}

TEST_F(PackageTest, ATruncatedPackageIsAnError) {
    auto pkg = package({{"veldrake", std::string(200000, 'n')}});
    auto bytes = read_file(pkg);
    write_file(pkg, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(install_package(pkg, program_, kMax));
    expect_unchanged();
}

TEST_F(PackageTest, AReadOnlyFolderIsAnError) {
    auto pkg = package({{"veldrake", kNew}});
    {
        ReadOnlyFolder read_only(folder_);
        auto status = install_package(pkg, program_, kMax);
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find("cannot write in"), std::string::npos) << status.error();
    }
    expect_unchanged();
}

}  // namespace
