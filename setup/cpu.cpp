/*
 * Decides whether the processor can run the kernel and tells the user why not. cpu_validate calls
 * cpu_check, which probes the processor into detected_cpu, compares the result with
 * required_feature_words and leaves the lacking bits in missing_feature_words. If only word 0
 * lacks bits, a vendor fix-up may change an MSR and update that word, after which the comparison
 * runs again. The fix-ups read both globals, so they need the probe and the first comparison done
 * before them.
 */
#include "setup/cpu.h"

#include "arch/x86/control_registers.h"
#include "arch/x86/cpuid_bits.h"
#include "machine/cpu_access.h"
#include "setup/console.h"
#include "setup/format.h"

namespace setup {

namespace {

// Feature bits: (word << 5) | bit, as the name table counts them.
enum feature : uint16_t {
    feature_fpu = 0 * 32 + CPUID_1_EDX_FPU,
    feature_cx8 = 0 * 32 + CPUID_1_EDX_CX8,
    feature_sse = 0 * 32 + CPUID_1_EDX_SSE,
    feature_sse2 = 0 * 32 + CPUID_1_EDX_SSE2,
    feature_lm = 1 * 32 + CPUID_80000001_EDX_LM,
};

// The word number is dropped, so the caller must pick the matching feature word: feature_lm is 32
// + 29 = 61, and 61 & 31 gives bit 29 of word 1.
constexpr uint32_t bit_of(feature f) { return 1u << (f & 31); }

// MSRs of the fix-ups.
enum class vendor_msr : uint32_t {
    amd_hardware_configuration = 0xc0010015,   // HWCR; bit 15 disables SSE (AMD BKDG)
    centaur_feature_control = 0x1107,          // FCR; 0x82 enables CX8 and PGE (Centaur C3 datasheet)
    transmeta_cpuid_feature_mask = 0x80860004, // CPUID leaf 1 EDX mask (Transmeta Crusoe datasheet)
};
constexpr uint32_t amd_sse_disable = 1u << 15;
constexpr uint32_t centaur_enable_cx8 = 0x82;

bool vendor_is(const char (&expected)[13])
{
    // The array type admits only literals of twelve characters plus the NUL; the NUL is not
    // compared because vendor_id has none.
    for (int i = 0; i < 12; ++i)
        if (detected_cpu.vendor_id[i] != expected[i])
            return false;
    return true;
}

void store_vendor(const cpuid_result &leaf0)
{
    // The vendor string runs EBX, EDX, ECX, low byte first: character 5 is words[1] >> 8, the "n"
    // of "AuthenticAMD".
    const uint32_t words[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
    for (int i = 0; i < 12; ++i)
        detected_cpu.vendor_id[i] = char(words[i / 4] >> (8 * (i % 4)));
}

msr_value read(vendor_msr msr) { return read_msr(uint32_t(msr)); }
void write(vendor_msr msr, msr_value value) { write_msr(uint32_t(msr), value); }

// The fix-ups; each returns false when its condition does not hold.
bool amd_fix_up()
{
    constexpr uint32_t sse_bits = bit_of(feature_sse) | bit_of(feature_sse2);
    // Any missing bit besides SSE and SSE2 refuses the fix-up, since clearing the HWCR bit can
    // bring back only those two.
    if ((missing_feature_words[0] & ~sse_bits) || !vendor_is("AuthenticAMD"))
        return false;
    msr_value value = read(vendor_msr::amd_hardware_configuration);
    value.low &= ~amd_sse_disable;
    write(vendor_msr::amd_hardware_configuration, value);
    detected_cpu.feature_words[0] = cpuid(1).edx;
    return true;
}

bool centaur_fix_up()
{
    if (missing_feature_words[0] != bit_of(feature_cx8) || !vendor_is("CentaurHauls") || detected_cpu.cpu_model <= 5)
        return false;
    msr_value value = read(vendor_msr::centaur_feature_control);
    value.low |= centaur_enable_cx8;
    write(vendor_msr::centaur_feature_control, value);
    // The bit is set by hand rather than read back from CPUID, so the second comparison relies on
    // the MSR write having worked.
    detected_cpu.feature_words[0] |= bit_of(feature_cx8);
    return true;
}

bool transmeta_fix_up()
{
    if (!vendor_is("GenuineTMx86"))
        return false;
    const msr_value saved = read(vendor_msr::transmeta_cpuid_feature_mask);
    // The mask hides feature bits from CPUID leaf 1, so it is opened just for one read and then
    // restored; later CPUID reads show the masked set again, while detected_cpu keeps the full
    // one.
    write(vendor_msr::transmeta_cpuid_feature_mask, {0xffffffff, saved.high});
    detected_cpu.feature_words[0] = cpuid(1).edx;
    write(vendor_msr::transmeta_cpuid_feature_mask, saved);
    return true;
}

char cpu_level_text[6]; // "i486": at most five characters and the NUL

const char *level_name(int level)
{
    if (level == cpu_level_x86_64)
        return "x86-64";
    // Family 15 is reported as "i686".
    if (level == 15)
        level = 6;
    sprintf(cpu_level_text, "i%d86", level);
    return cpu_level_text;
}

} // namespace

cpu_info detected_cpu;
uint8_t features_read;
uint32_t missing_feature_words[feature_word_count];
const uint32_t required_feature_words[feature_word_count] = {CPUID_1_EDX_REQUIRED, CPUID_80000001_EDX_REQUIRED};

const feature_name feature_name_table[] = {
    {0, CPUID_1_EDX_FPU, "fpu"},
    {0, CPUID_1_EDX_MSR, "msr"},
    {0, CPUID_1_EDX_PAE, "pae"},
    {0, CPUID_1_EDX_CX8, "cx8"},
    {0, CPUID_1_EDX_CMOV, "cmov"},
    {0, CPUID_1_EDX_FXSR, "fxsr"},
    {0, CPUID_1_EDX_SSE, "sse"},
    {0, CPUID_1_EDX_SSE2, "sse2"},
    {1, CPUID_80000001_EDX_LM, "lm"},
    {3, 20, "nopl"},
    {12, 31, ""},
};

int eflags_bit_toggles(uint32_t mask)
{
    // EFLAGS is saved and put back whole; with several bits in mask, one that flips is enough for
    // a 1.
    const uint32_t saved = read_eflags();
    write_eflags(saved ^ mask);
    const uint32_t flipped = read_eflags();
    write_eflags(saved);
    return ((flipped ^ saved) & mask) != 0;
}

void cpu_read_features()
{
    if (features_read)
        return;
    features_read = 1;

    // With EM or TS set, the x87 instructions below would raise a device-not-available exception.
    // The bits stay clear afterwards.
    const uint32_t cr0 = read_cr0();
    if (cr0 & (CR0_EM | CR0_TS))
        write_cr0(cr0 & ~uint32_t(CR0_EM | CR0_TS));
    // An x87 clears the status word and sets the default control word
    // (Intel SDM vol1 8.1.5, 8.1.8); without one both keep the preset.
    uint16_t status = 0xffff, control = 0xffff;
    x87_initialise_and_store(status, control);
    // The default control word 0x037f passes: 0x037f & 0x103f is 0x003f.
    if (status == 0 && (control & 0x103f) == 0x003f)
        detected_cpu.feature_words[0] |= bit_of(feature_fpu);

    if (!eflags_bit_toggles(eflags_id))
        return;

    const cpuid_result leaf0 = cpuid(0);
    store_vendor(leaf0);
    if (leaf0.eax >= 1 && leaf0.eax <= 0xffff) {
        const cpuid_result leaf1 = cpuid(1);
        detected_cpu.feature_words[0] = leaf1.edx;
        detected_cpu.feature_words[4] = leaf1.ecx;
        const int32_t family = (leaf1.eax >> 8) & 0xf;
        detected_cpu.cpu_level = family;
        detected_cpu.cpu_model = (leaf1.eax >> 4) & 0xf;
        // Family 6 and up extend the model: signature 0x000306a9 has model 0xa and extended model
        // 3, giving 0x3a.
        if (family > 5)
            detected_cpu.cpu_model += ((leaf1.eax >> 16) & 0xf) << 4;
    }

    const uint32_t highest_extended = cpuid(CPUID_LEAF_HIGHEST_EXTENDED).eax;
    // A processor without extended leaves may answer with unrelated data, so the value must lie in
    // the 0x8000xxxx range. Otherwise word 1 stays 0 and long mode counts as missing.
    if (highest_extended >= CPUID_LEAF_EXTENDED_FEATURES && highest_extended <= 0x8000ffff) {
        const cpuid_result extended = cpuid(CPUID_LEAF_EXTENDED_FEATURES);
        detected_cpu.feature_words[1] = extended.edx;
        detected_cpu.feature_words[6] = extended.ecx;
    }
}

uint32_t cpu_missing_features()
{
    uint32_t mask = 0;
    for (int i = 0; i < feature_word_count; ++i) {
        // Words 2 to 12 have no required bits, so the mask is at most 3: bit 0 for word 0, bit 1
        // for word 1.
        missing_feature_words[i] = required_feature_words[i] & ~detected_cpu.feature_words[i];
        if (missing_feature_words[i])
            mask |= 1u << i;
    }
    return mask;
}

int cpu_check(int *cpu_level, int *required_level, const uint32_t **missing_words)
{
    for (uint32_t &word : detected_cpu.feature_words)
        word = 0;
    // A provisional level, as a 386 cannot flip AC; the CPUID family replaces it if leaf 1 can be
    // read.
    detected_cpu.cpu_level = eflags_bit_toggles(eflags_alignment_check) ? 4 : 3;

    cpu_read_features();
    uint32_t mask = cpu_missing_features();
    // This must follow cpu_read_features, which would otherwise overwrite 64 with the family.
    if (detected_cpu.feature_words[1] & bit_of(feature_lm))
        detected_cpu.cpu_level = cpu_level_x86_64;

    // Only word 0 lacks bits: at most one fix-up, the first that applies.
    if (mask == 1 && (amd_fix_up() || centaur_fix_up() || transmeta_fix_up()))
        mask = cpu_missing_features();

    if (cpu_level)
        *cpu_level = detected_cpu.cpu_level;
    if (required_level)
        *required_level = cpu_level_x86_64;
    // The caller gets a pointer to the shared array, not a copy, and null when nothing is missing.
    if (missing_words)
        *missing_words = mask ? missing_feature_words : nullptr;
    return (detected_cpu.cpu_level < cpu_level_x86_64 || mask) ? -1 : 0;
}

int cpu_validate()
{
    int level, required_level;
    const uint32_t *missing;
    cpu_check(&level, &required_level, &missing);

    // The level is judged first, so a processor without long mode gets this message and no feature
    // list.
    if (level < required_level) {
        printf("This kernel requires an %s CPU, ", level_name(required_level));
        printf("but only detected an %s CPU.\n", level_name(level));
        return -1;
    }
    if (missing) {
        console_puts("This kernel requires the following features not present on the CPU:\n");
        // The pointer only moves forward, as the loops visit pairs in ascending order. The closing
        // {12, 31} entry equals the last possible pair and so stops the search inside the table. A
        // bit without a name prints as numbers, such as "0:3".
        const feature_name *entry = feature_name_table;
        for (int word = 0; word < feature_word_count; ++word) {
            for (int bit = 0; bit < 32; ++bit) {
                if (!(missing[word] & (1u << bit)))
                    continue;
                // The table is in (word, bit) order: move up to this pair.
                while (entry->word < word || (entry->word == word && entry->bit < bit))
                    ++entry;
                if (entry->word == word && entry->bit == bit && entry->name[0])
                    printf("%s ", entry->name);
                else
                    printf("%d:%d ", word, bit);
            }
        }
        console_putc('\n');
        return -1;
    }
    return 0;
}

} // namespace setup
