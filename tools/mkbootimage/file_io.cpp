/*
 * Reads and writes whole files, replaces an output file in one step, and runs a child program with
 * its output sent to a log. Failures become build_error messages whose reason comes from errno, so
 * errno has to survive any cleanup made before the message is built. An output_file is
 * constructed, written and then committed; its constructor resolves links and picks either a
 * temporary file or direct writing, and its destructor drops whatever was not committed. The
 * scratch directory likewise lives exactly as long as its object.
 */
#include "tools/mkbootimage/file_io.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tools/mkbootimage/build_error.h"

extern char **environ;

namespace mkbootimage {

namespace fs = std::filesystem;

namespace {

// Reads errno at the moment of the call, so no other system call may come between the failure and
// this one.
std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

void write_all(int descriptor, std::span<const uint8_t> bytes, const std::string &what)
{
    // write may take only part of the bytes: if 4 of 10 are taken, the span shrinks to the last 6
    // and the loop goes on. An interrupted call is repeated, and a result of 0 counts as failure,
    // since repeating it could loop forever.
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw build_error(system_error("cannot write " + what));
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
}

// The file that path names once symbolic links are followed, with its
// status (st_mode 0 when there is none yet); none, with errno set, when the
// path cannot be followed.
std::optional<fs::path> follow_links(fs::path path, struct stat &status)
{
    // A path through 40 links still resolves, because the last pass looks at the final target; a
    // 41st link ends in ELOOP, which also stops a cycle of links.
    for (int links = 0; links <= 40; ++links) {
        // lstat looks at the link itself, so a link to a file that does not exist yet yields that
        // file's name as the place to create it.
        if (::lstat(path.c_str(), &status) != 0) {
            status.st_mode = 0;
            return errno == ENOENT ? std::optional(path) : std::nullopt;
        }
        if (!S_ISLNK(status.st_mode))
            return path;
        std::error_code error;
        fs::path link = fs::read_symlink(path, error);
        if (error) {
            errno = error.value();
            return std::nullopt;
        }
        // A relative link counts from the directory that holds it: /a/b/link pointing to ../c
        // becomes /a/b/../c.
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    errno = ELOOP;
    return std::nullopt;
}

} // namespace

std::vector<uint8_t> read_file(const fs::path &path, const std::string &what)
{
    // A lambda, so that the message is built when it is called and takes errno as it stands then.
    auto refuse = [&] { return build_error(system_error("cannot read " + what + " " + path.string())); };
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw refuse();
    std::vector<uint8_t> bytes;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        if (S_ISDIR(status.st_mode))
            errno = EISDIR;
        // close may change errno, which refuse reads, so the reason is kept across it.
        int error = errno;
        ::close(descriptor);
        errno = error;
        throw refuse();
    }
    // A pipe or a device is read to its end like a file.
    uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int error = errno;
            ::close(descriptor);
            errno = error;
            throw refuse();
        }
        if (count == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    ::close(descriptor);
    return bytes;
}

// Truncates the destination at once, so a failure can leave it empty or partly written;
// output_file avoids that for a regular file.
void write_file(const fs::path &path, std::span<const uint8_t> bytes)
{
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        throw build_error(system_error("cannot create " + path.string()));
    try {
        write_all(descriptor, bytes, path.string());
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(descriptor) != 0)
        throw build_error(system_error("cannot write " + path.string()));
}

// When a constructor throws, the destructor does not run, so each failing path here has to leave
// no descriptor or temporary file behind by itself.
output_file::output_file(const fs::path &path) : path_(path)
{
    struct stat status;
    std::optional<fs::path> found = follow_links(path, status);
    if (!found)
        throw refusal();
    const fs::path target = *found;
    const bool exists = status.st_mode != 0;
    if (exists && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        throw refusal();
    }
    if (exists && !S_ISREG(status.st_mode)) {
        // A device or a FIFO is written as it is: /dev/null stays a device.
        descriptor_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor_ < 0)
            throw refusal();
        return;
    }

    // The temporary file shares the target's directory because rename cannot cross file systems.
    // For out/image the template is out/.image.XXXXXX, and mkstemp overwrites the X's in
    // temporary_ with the name it created.
    fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    temporary_ = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    target_ = target;
    descriptor_ = ::mkstemp(temporary_.data());
    if (descriptor_ < 0) {
        // Nothing was created, so there is no name to remove.
        temporary_.clear();
        throw refusal();
    }
    // mkstemp gives 0600: a file that is replaced keeps its mode (and, where
    // allowed, its owner); a new one is an ordinary file under the umask.
    mode_t mode;
    if (exists) {
        // Refused unless we may give it away; then the new file is ours.
        [[maybe_unused]] int owned = ::fchown(descriptor_, status.st_uid, status.st_gid);
        // The mode is set after fchown, which can clear the set-user-ID and set-group-ID bits.
        mode = status.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644. The mask belongs to the whole process, so another thread creating a
        // file in between would see 0.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(descriptor_, mode) != 0) {
        // The message is built before discard, whose close and unlink may change errno.
        build_error error = refusal();
        discard();
        throw error;
    }
}

output_file::~output_file() { discard(); }

// Resets both members, so a second call, or the destructor after commit, does nothing.
void output_file::discard()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

build_error output_file::refusal() const { return build_error(system_error("cannot write " + path_.string())); }

void output_file::write(std::span<const uint8_t> bytes) { write_all(descriptor_, bytes, path_.string()); }

void output_file::commit()
{
    int descriptor = descriptor_;
    // Cleared before close, so that the destructor cannot close the same number again, even when
    // close fails.
    descriptor_ = -1;
    if (::close(descriptor) != 0)
        throw refusal();
    // If rename fails, temporary_ is still set and the destructor removes the file. It is empty
    // for a device or FIFO, where closing is all there is to do.
    if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw refusal();
    temporary_.clear();
}

scratch_directory::scratch_directory()
{
    const char *tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const bool named = tmpdir && *tmpdir;
    fs::path parent = named ? fs::path(tmpdir) : fs::path("/tmp");
    std::string name = (parent / "mkbootimage.XXXXXX").string();
    if (!::mkdtemp(name.data()))
        throw build_error(
            system_error("cannot create a scratch directory in " + parent.string() + (named ? " (TMPDIR)" : "")));
    path_ = name;
}

scratch_directory::~scratch_directory()
{
    std::error_code ignored;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    fs::remove_all(path_, ignored);
}

// arguments must hold at least the program's name, which is looked up in PATH when it has no
// slash. The call blocks until the child ends.
int run_program(const std::vector<std::string> &arguments, const fs::path &log)
{
    std::vector<char *> argv;
    // argv borrows the strings' own storage, so arguments must stay unchanged until the spawn
    // returns.
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: standard output is opened on the log first, then
    // standard error is made a copy of it, so both share one file position.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // posix_spawnp returns its error instead of setting errno, where system_error looks for
        // it.
        errno = error;
        throw build_error(system_error("cannot run " + arguments[0]));
    }
    int status;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            throw build_error(system_error("cannot wait for " + arguments[0]));
    // A child killed by a signal is reported as a shell does: signal 9 gives 128 + 9 = 137, so it
    // never looks like success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace mkbootimage
