/*
 * Makes the tests' inputs (ELF kernels, a placeholder setup binary, seeded random bytes), moves
 * bytes to and from files, and runs programs with their output captured. The generated bytes are
 * the same on each run, so a failure repeats. run_program builds on the rest: it logs into a
 * scratch_directory of its own and reads the logs back before that directory is removed. File and
 * start failures are thrown as std::runtime_error.
 */
#include "tests/host/mkbootimage/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; run_program passes it on so that the child
// inherits the environment.
extern char **environ;

namespace mkbootimage_test {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, std::span<const uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Starts at the highest byte, so 34 12 gives 0x1234. The range must lie inside bytes, as nothing
// checks it; width is at most 8.
uint64_t read_le(std::span<const uint8_t> bytes, uint64_t offset, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes[offset + i];
    return value;
}

void write_le(std::span<uint8_t> bytes, uint64_t offset, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> make_elf(const test_elf &fields)
{
    std::vector<uint8_t> contents(fields.file_size);
    // The shifted terms keep the pattern from repeating every 256 bytes, as i * 31 alone would.
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<uint8_t>((i * 31) ^ (i >> 7) ^ (i >> 13));
    return make_elf(fields, std::move(contents));
}

std::vector<uint8_t> make_elf(const test_elf &fields, std::vector<uint8_t> file)
{
    std::vector<fixtures::elf_program_header_fields> headers;
    // A memsz of 0 stands for "same as filesz".
    for (const auto &segment : fields.segments)
        headers.push_back({segment.type, 7, segment.offset, segment.paddr, segment.filesz,
                           segment.memsz ? segment.memsz : segment.filesz}); // p_flags RWX
    fixtures::put_elf_headers(file, headers, fields);
    return file;
}

std::vector<uint8_t> random_bytes(size_t size, unsigned seed)
{
    // The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere.
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (auto &byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

std::vector<uint8_t> make_placeholder_setup()
{
    std::vector<uint8_t> setup(0x3e00, 0);
    setup[0] = 'M';
    setup[1] = 'Z';
    for (size_t i = 2; i < 0x2f; ++i)
        setup[i] = static_cast<uint8_t>(0x90 + i);
    const char message[] = "Use a boot loader.\r\n\nRemove disk and press any key to reboot...\r\n";
    static_assert(sizeof message == 0x42);
    std::memcpy(setup.data() + 0x40, message, sizeof message);
    // Bytes 0x82 to 0x267 stay zero, because the builder refuses data where the PE headers go.
    for (size_t i = 0x268; i < 0x3dd8; ++i)
        setup[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    const char version[] = "fixture setup version text";
    // Must follow the loop, which would overwrite the text.
    std::memcpy(setup.data() + 0x3300, version, sizeof version);
    write_le(setup, 0x3dd8, 0x5a5aaa55, 4);
    write_le(setup, 0x3de0, 0x3dea, 4);
    write_le(setup, 0x3de4, 0xa, 4);
    return setup;
}

run_result run_program(const std::vector<std::string> &arguments)
{
    scratch_directory logs("run");
    fs::path error_log = logs / "stderr", output_log = logs / "stdout";
    // The pointers refer to the strings in arguments, which outlive the child's start. posix_spawn
    // does not search PATH, so the first one must be a path.
    std::vector<char *> argv;
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_log.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_log.c_str(), O_WRONLY | O_CREAT, 0644);
    pid_t child;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot run " + arguments[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The logs are complete only after the child has exited.
    waitpid(child, &status, 0);
    auto error_bytes = read_file(error_log), output_bytes = read_file(output_log);
    // A child killed by a signal has no exit status and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(error_bytes.begin(), error_bytes.end()),
            std::string(output_bytes.begin(), output_bytes.end())};
}

scratch_directory::scratch_directory(const std::string &name)
{
    std::string pattern = (fs::temp_directory_path() / ("mkbootimage_test_" + name + ".XXXXXX")).string();
    // mkdtemp writes the final name over the X's in pattern.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch directory");
    path_ = pattern;
}

scratch_directory::~scratch_directory()
{
    // With an error_code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace mkbootimage_test
