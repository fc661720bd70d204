/*
 * Provides what each kernel-layer test runs in: a private temporary directory removed on
 * destruction, a scratch folder and a kernel session rooted beside it, plus small helpers for
 * files, NT names and the effective user.
 */
#include "tests/kernel/kernel_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/kernel/nt_names.h"

TemporaryDirectory::TemporaryDirectory() {
    // mkdtemp rewrites the trailing XXXXXX in place; if it fails, path_ stays empty and
    // KernelTest::SetUp stops the test.
    std::string pattern = (std::filesystem::temp_directory_path() / "tess-kernel-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
        path_ = pattern;
        // Searchable by everyone: impersonated users must reach the files inside.
        ::chmod(path_.c_str(), 0755);
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

void KernelTest::SetUp() {
    ASSERT_FALSE(directory_.path().empty()) << "no temporary directory";
    std::filesystem::create_directory(scratch());
    ::chmod(scratch().c_str(), 0755);
    kernel::KernelSessionOptions options;
    options.root = root();
    ASSERT_STATUS(STATUS_SUCCESS, kernel::KernelSession::Start(options, &session_));
}

void KernelTest::TearDown() { session_.reset(); }

void WriteFile(const std::filesystem::path& path, const std::string& text, unsigned mode) {
    // The umask trims the mode given to open, hence the fchmod after writing that sets it exactly.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

std::u16string NtPathOf(const std::filesystem::path& path) {
    std::u16string utf16;
    kernel::Utf8ToUtf16(path.string(), &utf16);
    return u"\\??\\" + utf16;
}

bool RunningAsRoot() { return ::geteuid() == 0; }
