/*
 * Picks the linker program and proves that it is GNU ld before handing back its path. A name with
 * a slash is taken as a path, and another name is searched for along PATH. The chosen program is
 * then run with --version, its output goes to a log in the work directory, and the first line of
 * that log decides.
 */
#include "tools/mkbootimage/linker.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/file_io.h"

namespace mkbootimage {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
// The regular-file test is needed because directories usually carry execute permission too.
bool is_executable_file(const fs::path &path)
{
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// execvp's rule: an empty PATH entry is the current directory.
std::string search_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string_view entries = path ? path : "";
    // Each round cuts one entry off the front. "/usr/bin::/opt" yields /usr/bin, then the current
    // directory for the empty entry, then /opt. An unset PATH acts as one empty entry.
    while (true) {
        size_t end = entries.find(':');
        std::string_view directory = entries.substr(0, end);
        fs::path candidate = fs::path(directory.empty() ? "." : std::string(directory)) / name;
        if (is_executable_file(candidate))
            return candidate.string();
        // No colon was left, so this was the last entry. The empty result tells find_gnu_ld that
        // nothing matched.
        if (end == std::string_view::npos)
            return {};
        entries.remove_prefix(end + 1);
    }
}

// Text without a newline is returned whole, and empty text gives an empty line. Cutting here keeps
// the build_error that quotes it to one line.
std::string first_line(const std::vector<uint8_t> &text)
{
    std::string line(text.begin(), text.end());
    return line.substr(0, line.find('\n'));
}

} // namespace

std::string find_gnu_ld(const std::string &requested, const fs::path &work_directory)
{
    const std::string name = requested.empty() ? "ld" : requested;
    std::string linker;
    if (name.find('/') != std::string::npos) {
        if (!is_executable_file(name))
            throw build_error("no linker: " + name + " is not an executable file (mkbootimage needs GNU ld)");
        linker = name;
    } else {
        linker = search_path(name);
        if (linker.empty())
            throw build_error("no linker: " + name + " is not on PATH (mkbootimage needs GNU ld; --ld names one)");
    }

    fs::path log = work_directory / "ld-version.log";
    int status = run_program({linker, "--version"}, log);
    std::string version = first_line(read_file(log, "the linker's --version output"));
    // rfind with position 0 is a prefix test, so "GNU gold" fails it. A nonzero exit status is
    // refused even when the text matches.
    if (status != 0 || version.rfind("GNU ld", 0) != 0)
        throw build_error("the linker " + linker + " is not GNU ld (its --version says \"" + version +
                          "\"); --ld names GNU ld");
    return linker;
}

} // namespace mkbootimage
