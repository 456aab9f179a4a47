/*
 * Turns the command line into an options value and supplies the help and version texts.
 * parse_options works in three stages: a loop stores each argument, checks then reject missing or
 * contradictory combinations, and finally the data files left unnamed get their defaults. A
 * request for help or the version returns after the first stage. Mistakes surface as usage_error,
 * which main reports with a pointer to --help and exit status 2.
 */
#include "tools/mkbootimage/options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "tools/mkbootimage/data_files.h"

namespace mkbootimage {

namespace {

// Accepts the whole text or throws. Base 0 lets the prefix choose the radix: "0x100" is 256, "010"
// is 8 and "10" is 10.
uint64_t parse_number(const std::string &option, const std::string &text)
{
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // make a good number look bad.
    errno = 0;
    char *end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Empty text needs its own test because end then points at the terminator, as it does after a
    // full parse. A leading minus is refused because strtoull would accept "-1" and wrap it to the
    // largest value.
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-')
        throw usage_error(option + " takes a number, not \"" + text + "\"");
    return value;
}

} // namespace

std::string help_text()
{
    // The same defaults that parse_options fills in are printed, so the help shows the paths that
    // would be used.
    const data_files defaults = default_data_files();
    return "Usage: mkbootimage KERNEL.elf -o BOOT_IMAGE [options]\n"
           "\n"
           "Builds a boot image that carries KERNEL.elf, an ELF64 x86-64 executable linked\n"
           "for physical address 0x1000000 with its entry there. The kernel is checked\n"
           "first; a kernel the image cannot boot is refused and no output is written.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE        the boot image to write\n"
           "  -v, --verbose            say what was built: the kernel's and the payload's\n"
           "                           sizes and their ratio, extract_offset, run_size,\n"
           "                           the image's size and the time taken\n"
           "  --setup FILE             the boot sector and setup_part, image bytes\n"
           "                           0x0000-0x3dff (default: " +
           defaults.setup.string() +
           ")\n"
           "  --pm-part FILE           the pm_part's objects as one relocatable object\n"
           "                           (default: " +
           defaults.pm_part.string() +
           ")\n"
           "  --linker-script FILE     the pm_part linker script\n"
           "                           (default: " +
           defaults.linker_script.string() +
           ")\n"
           "  --ld PROGRAM             GNU ld, to link the pm_part (default: ld on PATH)\n"
           "  --layout FILE            write the image's layout as key=value lines (- for\n"
           "                           standard output)\n"
           "  --keep-pm-part-elf FILE  keep the linked pm_part, with symbols, for debuggers\n"
           "  -h, --help               show this text\n"
           "  --version                show the version\n"
           "\n"
           "Testing aids, for images that are meant to fail:\n"
           "  --raw-payload FILE       take FILE as the payload as it is, in place of a\n"
           "                           kernel: not compressed, not checked, not proven to\n"
           "                           inflate in place; the whole payload lies above the\n"
           "                           output room\n"
           "  --raw-payload-isize N    the output room for --raw-payload (required with it)\n"
           "  --extract-offset N       use N as extract_offset instead of the builder's\n"
           "                           choice; an unsafe N is still refused\n";
}

// The pieces are joined as adjacent string literals, so both macros must expand to string
// literals.
std::string version_text() { return "mkbootimage (" MKBOOTIMAGE_PROJECT ") " MKBOOTIMAGE_VERSION "\n"; }

options parse_options(int argc, char **argv)
{
    options result;

    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string value;
        bool has_value = false;
        // Only long options are split, and at the first equals sign: "--output=a=b" gives the
        // value "a=b". "-o=x" stays whole and ends up as an unknown option.
        if (argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            value = argument.substr(argument.find('=') + 1);
            argument = argument.substr(0, argument.find('='));
            has_value = true;
        }
        // Yields the attached value or else consumes the next argument by advancing the loop's
        // index, so it must run at most once per option. The next argument is taken whatever it
        // looks like: "-o -v" names an output file "-v".
        auto take_value = [&]() -> std::string {
            if (has_value)
                return value;
            if (i + 1 >= argc)
                throw usage_error(argument + " needs a value");
            return argv[++i];
        };

        // Refuses forms such as "--verbose=1" that would otherwise drop the value silently.
        auto flag = [&]() {
            if (has_value)
                throw usage_error(argument + " takes no value");
            return true;
        };

        // A repeated option overwrites its earlier value, whereas a second kernel is an error. The
        // test for unknown options must follow all the known names and precede the kernel. A lone
        // "-" is too short for that test and is taken as the kernel's name.
        if (argument == "-h" || argument == "--help")
            result.help = flag();
        else if (argument == "--version")
            result.version = flag();
        else if (argument == "-v" || argument == "--verbose")
            result.verbose = flag();
        else if (argument == "-o" || argument == "--output")
            result.output = take_value();
        else if (argument == "--setup")
            result.setup = take_value();
        else if (argument == "--pm-part")
            result.pm_part = take_value();
        else if (argument == "--linker-script")
            result.linker_script = take_value();
        else if (argument == "--ld")
            result.ld = take_value();
        else if (argument == "--layout")
            result.layout = take_value();
        else if (argument == "--keep-pm-part-elf")
            result.keep_pm_part_elf = take_value();
        else if (argument == "--raw-payload")
            result.raw_payload = take_value();
        else if (argument == "--raw-payload-isize")
            result.raw_payload_isize = parse_number(argument, take_value());
        else if (argument == "--extract-offset")
            result.extract_offset = parse_number(argument, take_value());
        else if (argument.size() > 1 && argument[0] == '-')
            throw usage_error("unknown option " + argument);
        else if (result.kernel.empty())
            result.kernel = argument;
        else
            throw usage_error("more than one kernel: " + result.kernel.string() + " and " + argument);
    }
    // This comes before the required arguments are checked, so "--help" works alone. The loop has
    // already finished by then, so an unknown option beside it is still an error.
    if (result.help || result.version)
        return result;

    if (result.raw_payload.empty() && result.kernel.empty())
        throw usage_error("no kernel");
    if (result.output.empty())
        throw usage_error("no output file (-o BOOT_IMAGE)");
    // There are two exclusive modes: a kernel without an output room, or a raw payload that must
    // come with one. extract_offset is allowed in both.
    if (result.raw_payload.empty()) {
        if (result.raw_payload_isize)
            throw usage_error("--raw-payload-isize goes with --raw-payload");
    } else {
        if (!result.kernel.empty())
            throw usage_error("--raw-payload takes the place of the kernel");
        if (!result.raw_payload_isize)
            throw usage_error("--raw-payload needs --raw-payload-isize");
        // The optional is known to hold a value here. 0xffffffff is the largest value accepted.
        if (*result.raw_payload_isize > 0xffffffff)
            throw usage_error("--raw-payload-isize is a 32-bit word");
    }

    // The defaults are looked up only when needed, and each path is filled in on its own, so
    // naming one file leaves the other two at their defaults. An empty value, as in "--setup=",
    // counts as unnamed.
    if (result.setup.empty() || result.pm_part.empty() || result.linker_script.empty()) {
        const data_files defaults = default_data_files();
        if (result.setup.empty())
            result.setup = defaults.setup;
        if (result.pm_part.empty())
            result.pm_part = defaults.pm_part;
        if (result.linker_script.empty())
            result.linker_script = defaults.linker_script;
    }
    return result;
}

} // namespace mkbootimage
