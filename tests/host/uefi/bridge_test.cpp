// The bridge and the console: arguments as the Microsoft x64 convention
// wants them, CR0 and xmm0-xmm5 kept, one OutputString per character.
#include <string.h>

#include "tests/host/uefi/fakes/fake_firmware.h"
#include "uefi/console.h"
#include "uefi/firmware_call.h"

extern "C" {
void thunk_probe();
uint64_t thunk_with_xmm(uint64_t function, const uint8_t *xmm_in, uint8_t *xmm_out, uint64_t skew);
// The tests read this right after a call. It holds the four register arguments, the two stack
// arguments, the stack pointer and CR0 as the callee saw them.
struct probe_record {
    uint64_t rcx, rdx, r8, r9, stack_a5, stack_a6, rsp, cr0;
};
extern probe_record thunk_probe_record;
}

namespace {

using bridge_test = fake_firmware_test;

TEST_F(bridge_test, six_arguments_reach_registers_and_the_slots_above_the_shadow_space)
{
    // Each argument repeats its own digit, so a swapped or truncated one shows at once in the
    // register that received it.
    efi_status status = firmware_call(reinterpret_cast<uint64_t>(&thunk_probe), 0x1111111111111111, 0x2222222222222222,
                                      0x3333333333333333, 0x4444444444444444, 0x5555555555555555, 0x6666666666666666);
    // Bit 63 and low bits are both set, so a status cut to 32 bits would not match.
    EXPECT_EQ(status, static_cast<efi_status>(0x8000000000000042));
    const probe_record &r = thunk_probe_record;
    EXPECT_EQ(r.rcx, 0x1111111111111111u);
    EXPECT_EQ(r.rdx, 0x2222222222222222u);
    EXPECT_EQ(r.r8, 0x3333333333333333u);
    EXPECT_EQ(r.r9, 0x4444444444444444u);
    EXPECT_EQ(r.stack_a5, 0x5555555555555555u);
    EXPECT_EQ(r.stack_a6, 0x6666666666666666u);
    // The call instruction pushes an 8-byte return address, so a stack aligned at the call reads 8
    // modulo 16 on entry: 0x1000 becomes 0xff8.
    EXPECT_EQ(r.rsp % 16, 8u) << "the stack must be 16-byte aligned at the call";
    EXPECT_EQ(r.cr0, simulated_cr0_with_ts & ~uint64_t(CR0_TS)) << "the firmware runs with CR0.TS clear";
    // TearDown checks the probe's change of CR0 was undone.
}

TEST_F(bridge_test, xmm0_to_xmm5_and_alignment_survive_from_either_caller_alignment)
{
    for (uint64_t skew : {0, 8}) {
        uint8_t in[96], out[96];
        // Since 7 is odd, the 96 bytes all differ, and a register lost or exchanged with another
        // changes the comparison.
        for (int i = 0; i < 96; i++)
            in[i] = uint8_t(i * 7 + 1);
        // Cleared so that a register block which is never stored cannot pass for a match.
        memset(out, 0, sizeof out);
        simulated_cr0 = simulated_cr0_with_ts;
        uint64_t status = thunk_with_xmm(reinterpret_cast<uint64_t>(&thunk_probe), in, out, skew);
        EXPECT_EQ(status, 0x8000000000000042u);
        EXPECT_EQ(memcmp(in, out, sizeof in), 0) << "skew " << skew;
        const probe_record &r = thunk_probe_record;
        EXPECT_EQ(r.rsp % 16, 8u) << "skew " << skew;
        EXPECT_EQ((std::vector<uint64_t>{r.rcx, r.rdx, r.r8, r.r9, r.stack_a5, r.stack_a6}),
                  (std::vector<uint64_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
        EXPECT_EQ(simulated_cr0, simulated_cr0_with_ts) << "skew " << skew;
    }
}

TEST_F(bridge_test, console_print_makes_one_call_per_unit_and_a_carriage_return_before_newline)
{
    // In the last case the char is signed: 0xe9 is -23, which widens to 0xffe9 and not to 0x00e9.
    struct {
        const char *text;
        std::vector<std::u16string> strings;
    } cases[] = {
        {"", {}},
        {"a\nb", {u"a", u"\r", u"\n", u"b"}},
        {"\xe9", {std::u16string(1, char16_t(0xffe9))}},
    };
    for (const auto &c : cases) {
        // The fake collects strings across calls, so the previous case's output has to go first.
        firmware.console_strings.clear();
        console_print(c.text);
        EXPECT_EQ(firmware.console_strings, c.strings) << '"' << c.text << '"';
    }
}

TEST_F(bridge_test, console_output_utf16_returns_the_console_status_and_console_print_ignores_it)
{
    firmware.console_status = efi_status::device_error;
    EXPECT_EQ(console_output_utf16(u"x"), efi_status::device_error);
    // Both characters must arrive although the console reports an error for the first.
    console_print("yz");
    EXPECT_EQ(firmware.console_text(), "xyz");
}

} // namespace
