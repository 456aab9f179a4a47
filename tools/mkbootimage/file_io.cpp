#include "tools/mkbootimage/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/mkbootimage/build_error.h"

extern char **environ;

namespace mkbootimage {

namespace fs = std::filesystem;

namespace {

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

void write_all(int descriptor, std::span<const uint8_t> bytes, const std::string &what) {
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw build_error(system_error("cannot write " + what));
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

} // namespace

std::vector<uint8_t> read_file(const fs::path &path, const std::string &what) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw build_error(system_error("cannot read " + what + " " + path.string()));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw build_error(system_error("cannot read " + what + " " + path.string()));
    return bytes;
}

void write_file(const fs::path &path, std::span<const uint8_t> bytes) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        throw build_error(system_error("cannot create " + path.string()));
    try {
        write_all(descriptor, bytes, path.string());
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    if (::close(descriptor) != 0)
        throw build_error(system_error("cannot write " + path.string()));
}

void write_file_atomically(const fs::path &path, std::span<const uint8_t> bytes) {
    fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string name = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    int descriptor = ::mkstemp(name.data());
    if (descriptor < 0)
        throw build_error(system_error("cannot create a temporary file in " + directory.string()));
    try {
        // mkstemp gives 0600; an image is an ordinary file.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(descriptor, 0666 & ~mask);
        write_all(descriptor, bytes, name);
        if (::close(descriptor) != 0) {
            descriptor = -1;
            throw build_error(system_error("cannot write " + name));
        }
        descriptor = -1;
        if (::rename(name.c_str(), path.c_str()) != 0)
            throw build_error(system_error("cannot rename " + name + " to " + path.string()));
    } catch (...) {
        if (descriptor >= 0)
            ::close(descriptor);
        ::unlink(name.c_str());
        throw;
    }
}

scratch_directory::scratch_directory() {
    std::string name = (fs::temp_directory_path() / "mkbootimage.XXXXXX").string();
    if (!::mkdtemp(name.data()))
        throw build_error(system_error("cannot create a scratch directory"));
    path_ = name;
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

int run_program(const std::vector<std::string> &arguments, const fs::path &log) {
    std::vector<char *> argv;
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        throw build_error(system_error("cannot run " + arguments[0]));
    }
    int status;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            throw build_error(system_error("cannot wait for " + arguments[0]));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace mkbootimage
