// cpu_validate and its helpers on fake processors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "setup/cpu.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

// Runs cpu_validate and cpu_check on processors described by vendor, CPUID leaves and MSRs.
// Detection fills detected_cpu, the required bits are compared with it, and a vendor fix-up may
// write an MSR and have the check repeated. Tests judge the result by the return value, the text
// printed through the fake BIOS and the log of MSR writes. Detection results are globals that are
// read once per boot, so a second processor within a test needs another SetUp call first.
constexpr uint32_t eflags_ac = 1u << 18, eflags_id = 1u << 21;
// Bits 0, 5, 6, 8, 15, 24, 25 and 26, in the order of the names.
constexpr uint32_t required_edx = 0x07008161; // fpu msr pae cx8 cmov fxsr sse sse2
constexpr uint32_t lm = 1u << 29;
constexpr uint32_t sse = 1u << 25, sse2 = 1u << 26, cx8 = 1u << 8, pae = 1u << 6;
// CPUID leaf 1 EAX: family 6, model 0xf, extended model 1 (model 0x1f).
constexpr uint32_t family6_model1f = 0x000106f0;
constexpr uint32_t family15 = 0x00000f00, family5 = 0x00000500;

class CpuTest : public testing::Test {
protected:
    void SetUp() override
    {
        machine.reset();
        bios.reset();
        setup::detected_cpu = {};
        setup::features_read = 0; // cpu_read_features reads once per boot
    }

    // What cpu_validate printed, with the console's "\r\n" back to "\n".
    std::string validate_output(int expected_result)
    {
        EXPECT_EQ(setup::cpu_validate(), expected_result);
        std::string text;
        for (char ch : bios.teletype)
            if (ch != '\r')
                text += ch;
        return text;
    }
};

TEST_F(CpuTest, AModernX86_64ProcessorPasses)
{
    // After the vendor come the EAX and EDX of leaf 1, the value expected in feature_words[4], and
    // the extended leaf's EDX, which goes into feature_words[1]. The long mode bit there is what
    // makes the level 64.
    machine.set_cpu("GenuineIntel", family6_model1f, required_edx | 0x178bfbff, 0x80202001, lm | 0x100000);
    EXPECT_EQ(validate_output(0), "");
    EXPECT_EQ(setup::detected_cpu.cpu_level, 64);
    // The extended model goes above the model: (1 << 4) | 0xf = 0x1f.
    EXPECT_EQ(setup::detected_cpu.cpu_model, 0x1f);
    EXPECT_EQ(std::string(setup::detected_cpu.vendor_id, 12), "GenuineIntel");
    EXPECT_EQ(setup::detected_cpu.feature_words[4], 0x80202001u);
    EXPECT_EQ(setup::detected_cpu.feature_words[6], 0u);
    EXPECT_TRUE(machine.msr_writes.empty());
}

TEST_F(CpuTest, WithoutCpuidTheLevelComesFromTheAcFlag)
{
    // No ID flag: no CPUID; the x87 probe alone gives feature bit 0.
    machine.eflags_fixed = eflags_id;
    // The ID flag cannot be toggled but AC can, which tells an i486 from an i386. In the second
    // half both are fixed.
    EXPECT_EQ(validate_output(-1), "This kernel requires an x86-64 CPU, but only detected an i486 CPU.\n");
    EXPECT_EQ(setup::detected_cpu.feature_words[0], 1u);

    SetUp();
    machine.eflags_fixed = eflags_id | eflags_ac;
    machine.x87 = false;
    EXPECT_EQ(validate_output(-1), "This kernel requires an x86-64 CPU, but only detected an i386 CPU.\n");
    EXPECT_EQ(setup::detected_cpu.feature_words[0], 0u);
    // 0x2 is the reserved bit 1 of EFLAGS, which always reads as one.
    EXPECT_EQ(machine.eflags, 0x2u) << "the toggling leaves EFLAGS as it was";
}

TEST_F(CpuTest, TheX87ProbeClearsEmAndTs)
{
    machine.cr0 = 0x1e; // ET, TS, EM, MP
    machine.eflags_fixed = eflags_id;
    setup::cpu_validate();
    ASSERT_EQ(machine.cr0_writes.size(), 1u);
    // EM is bit 2 and TS bit 3: 0x1e with 0x0c cleared is 0x12. MP and ET have to survive.
    EXPECT_EQ(machine.cr0_writes[0], 0x12u);

    SetUp();
    machine.eflags_fixed = eflags_id;
    setup::cpu_validate();
    EXPECT_TRUE(machine.cr0_writes.empty()) << "CR0 is written only when EM or TS is set";
}

// A leaf 1 signature and the name expected for its family; families 6 and 15 share "i686".
struct level_case {
    uint32_t leaf1_eax;
    const char *name;
};

class CpuLevelName : public CpuTest, public testing::WithParamInterface<level_case> {};

TEST_P(CpuLevelName, WithoutLongModeOnlyTheLevelLinesArePrinted)
{
    // Features missing as well: still only the two level lines.
    machine.set_cpu("GenuineIntel", GetParam().leaf1_eax, 0x1, 0, 0);
    // The level is checked before the feature list. Without the long mode bit it stays below 64,
    // so the missing features go unmentioned.
    EXPECT_EQ(validate_output(-1),
              std::string("This kernel requires an x86-64 CPU, but only detected an ") + GetParam().name + " CPU.\n");
}

INSTANTIATE_TEST_SUITE_P(Families, CpuLevelName,
                         testing::Values(level_case{family15, "i686"}, level_case{family6_model1f, "i686"},
                                         level_case{family5, "i586"}));

TEST_F(CpuTest, HighestLeafOutOfRangeSkipsLeaf1ButNotTheExtendedLeaves)
{
    machine.set_cpu("GenuineIntel", family6_model1f, required_edx, 0, lm);
    // Has to follow set_cpu, which fills in the leaves. A highest leaf this large is not believed,
    // so leaf 1 is not read and the model stays 0.
    machine.cpuid_leaves[0].eax = 0x10000;
    // rfind with position 0 matches only at the start, so this checks the heading and leaves the
    // list after it open.
    EXPECT_EQ(validate_output(-1).rfind("This kernel requires the following features not present on the CPU:\n", 0),
              0u);
    EXPECT_EQ(setup::detected_cpu.feature_words[1], lm) << "leaf 0x80000000 is asked whatever leaf 0 said";
    EXPECT_EQ(setup::detected_cpu.cpu_model, 0);
}

TEST_F(CpuTest, MissingFeaturesAreListedByNameOrNumber)
{
    // Long mode present; sse2 missing on a non-AMD processor.
    machine.set_cpu("GenuineIntel", family6_model1f, required_edx & ~sse2, 0, lm);
    // The vendor matters: on an AMD processor a missing sse2 would start the MSR fix-up first.
    EXPECT_EQ(validate_output(-1), "This kernel requires the following features not present on the CPU:\nsse2 \n");

    SetUp();
    // The names come out in bit order, 6, 8 and 25, whatever the order here, each followed by a
    // space.
    machine.set_cpu("GenuineIntel", family6_model1f, required_edx & ~(pae | cx8 | sse), 0, lm);
    EXPECT_EQ(validate_output(-1),
              "This kernel requires the following features not present on the CPU:\npae cx8 sse \n");
}

TEST_F(CpuTest, MissingMaskHasOneBitPerWordAndTheTableIsClosed)
{
    machine.set_cpu("GenuineIntel", family6_model1f, required_edx, 0, lm);
    // Called only to fill detected_cpu; null is allowed for results the caller does not want.
    setup::cpu_check(nullptr, nullptr, nullptr);
    // Bit 15 is cmov. Taking it out after detection makes word 0 the only one with a gap, so the
    // mask is 1 << 0.
    setup::detected_cpu.feature_words[0] &= ~(1u << 15);
    const uint32_t mask = setup::cpu_missing_features();
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(setup::missing_feature_words[0], 1u << 15);
    EXPECT_EQ(setup::feature_name_table[4].word, 0);
    EXPECT_EQ(setup::feature_name_table[4].bit, 15);
    EXPECT_STREQ(setup::feature_name_table[4].name, "cmov");
    // The closing record.
    const setup::feature_name *last = setup::feature_name_table;
    // The record with an empty name ends the table; a walk over it relies on that record being
    // last.
    while (last->name[0])
        ++last;
    EXPECT_EQ(last->word, 12);
    EXPECT_EQ(last->bit, 31);
}

TEST_F(CpuTest, CpuCheckReportsLevelsAndMissingWords)
{
    machine.set_cpu("GenuineIntel", family6_model1f, required_edx & ~sse, 0, 0);
    int level = 0, required = 0;
    const uint32_t *missing = nullptr;
    EXPECT_EQ(setup::cpu_check(&level, &required, &missing), -1);
    EXPECT_EQ(level, 6);
    EXPECT_EQ(required, 64);
    // The caller gets a pointer to the shared array, not a copy, so the next check changes what it
    // points to.
    ASSERT_EQ(missing, setup::missing_feature_words);
    EXPECT_EQ(missing[0], sse);
    EXPECT_EQ(missing[1], lm);

    SetUp();
    machine.set_cpu("GenuineIntel", family6_model1f, required_edx, 0, lm);
    // Starts non-null, so the null expected below must have been written by cpu_check.
    missing = setup::missing_feature_words;
    EXPECT_EQ(setup::cpu_check(&level, &required, &missing), 0);
    EXPECT_EQ(level, 64);
    EXPECT_EQ(missing, nullptr);
}

// --- vendor fix-ups ----------------------------------------------------------

constexpr uint32_t amd_hwcr = 0xc0010015, centaur_fcr = 0x1107, transmeta_mask = 0x80860004;

TEST_F(CpuTest, AmdFixUpClearsTheSseDisableBitAndRereadsTheFeatures)
{
    machine.set_cpu("AuthenticAMD", 0x00000f50, required_edx & ~(sse | sse2), 0, lm);
    machine.msrs[amd_hwcr] = {0x00018010, 0x5};
    // CPUID shows sse and sse2 only once bit 15 is clear. The check can pass only if the features
    // are read again after the write.
    machine.on_msr_write = [](uint32_t msr, setup::msr_value value) {
        if (msr == amd_hwcr && !(value.low & 0x8000))
            machine.cpuid_leaves[1].edx |= sse | sse2;
    };
    EXPECT_EQ(validate_output(0), "");
    ASSERT_EQ(machine.msr_writes.size(), 1u);
    EXPECT_EQ(machine.msr_writes[0].first, amd_hwcr);
    // 0x00018010 with 0x8000 cleared is 0x00010010; the other bits and the high half are written
    // back as read.
    EXPECT_EQ(machine.msr_writes[0].second.low, 0x00010010u);
    EXPECT_EQ(machine.msr_writes[0].second.high, 0x5u);
}

TEST_F(CpuTest, AmdFixUpThatDoesNotHelpFailsWithTheList)
{
    // No on_msr_write is set, so the write changes nothing in CPUID. The second check still finds
    // sse2 missing, and the fix-up is not tried again.
    machine.set_cpu("AuthenticAMD", 0x00000f50, required_edx & ~sse2, 0, lm);
    EXPECT_EQ(validate_output(-1), "This kernel requires the following features not present on the CPU:\nsse2 \n");
    ASSERT_EQ(machine.msr_writes.size(), 1u);
    EXPECT_EQ(machine.msr_writes[0].first, amd_hwcr);
}

TEST_F(CpuTest, CentaurFixUpEnablesCx8OnLaterModels)
{
    // Signature 0x690 is family 6, model 9. The no-fix-up table has 0x650, model 5, where this
    // fix-up is not applied.
    machine.set_cpu("CentaurHauls", 0x00000690, required_edx & ~cx8, 0, lm);
    machine.msrs[centaur_fcr] = {0x100, 0x7};
    EXPECT_EQ(validate_output(0), "");
    ASSERT_EQ(machine.msr_writes.size(), 1u);
    EXPECT_EQ(machine.msr_writes[0].first, centaur_fcr);
    // 0x100 with bits 1 and 7 set is 0x182. The test changes no CPUID leaf on this write, yet
    // expects the check to pass.
    EXPECT_EQ(machine.msr_writes[0].second.low, 0x182u);
    EXPECT_EQ(machine.msr_writes[0].second.high, 0x7u);
}

TEST_F(CpuTest, TransmetaFixUpUnmasksAndRestoresTheMask)
{
    machine.set_cpu("GenuineTMx86", 0x00000f20, required_edx & ~pae, 0, lm);
    // 0xffbf is 0xffff without bit 6, the pae bit, so the mask hides just that feature.
    machine.msrs[transmeta_mask] = {0x0000ffbf, 0x9};
    // Leaf 1 is complete only while the mask is all ones, and restoring the mask hides pae again.
    // The features must therefore be read between the two writes.
    machine.on_msr_write = [](uint32_t msr, setup::msr_value value) {
        if (msr == transmeta_mask)
            machine.cpuid_leaves[1].edx = value.low == 0xffffffff ? required_edx : required_edx & ~pae;
    };
    EXPECT_EQ(validate_output(0), "");
    ASSERT_EQ(machine.msr_writes.size(), 2u);
    EXPECT_EQ(machine.msr_writes[0].second.low, 0xffffffffu);
    EXPECT_EQ(machine.msr_writes[0].second.high, 0x9u);
    EXPECT_EQ(machine.msr_writes[1].second.low, 0x0000ffbfu) << "the saved mask goes back";
    EXPECT_EQ(machine.msr_writes[1].second.high, 0x9u);
}

TEST_F(CpuTest, OnlyTheFirstFixUpWhoseConditionHoldsRuns)
{
    // Transmeta lacking only sse: the AMD condition fails on the vendor and
    // the Centaur one on the bits; the Transmeta fix-up alone runs.
    machine.set_cpu("GenuineTMx86", 0x00000f20, required_edx & ~sse, 0, lm);
    // As with pae above, sse is visible only between the two writes. A missing bit other than pae
    // is enough for this fix-up.
    machine.on_msr_write = [](uint32_t msr, setup::msr_value value) {
        if (msr == transmeta_mask)
            machine.cpuid_leaves[1].edx = value.low == 0xffffffff ? required_edx : required_edx & ~sse;
    };
    EXPECT_EQ(validate_output(0), "");
    ASSERT_EQ(machine.msr_writes.size(), 2u);
    EXPECT_EQ(machine.msr_writes[0].first, transmeta_mask);
    EXPECT_EQ(machine.msr_writes[1].first, transmeta_mask);
}

// A processor lacking missing_edx from the required bits, for which no fix-up may run. A null list
// means that only the result and the absence of MSR writes are checked.
struct no_fix_up_case {
    const char *vendor;
    uint32_t leaf1_eax;
    uint32_t missing_edx;
    uint32_t extended_edx;
    const char *list;
};

class CpuNoFixUp : public CpuTest, public testing::WithParamInterface<no_fix_up_case> {};

TEST_P(CpuNoFixUp, ConditionsThatFailLeaveTheMsrsAlone)
{
    const no_fix_up_case &c = GetParam();
    machine.set_cpu(c.vendor, c.leaf1_eax, required_edx & ~c.missing_edx, 0, c.extended_edx);
    const std::string output = validate_output(-1);
    EXPECT_TRUE(machine.msr_writes.empty());
    if (c.list) {
        EXPECT_EQ(output,
                  std::string("This kernel requires the following features not present on the CPU:\n") + c.list);
    }
}

// The fix-ups look at the whole set of missing bits. With sse | pae the AMD one could restore only
// sse, so it is not started. In the last row pae is missing from word 0 and long mode from word 1,
// giving mask 1 | 2 = 3, which rules out even the Transmeta fix-up.
INSTANTIATE_TEST_SUITE_P(FixUpConditions, CpuNoFixUp,
                         testing::Values(
                             // AMD with more than sse/sse2 missing.
                             no_fix_up_case{"AuthenticAMD", 0x00000f50, sse | pae, lm, "pae sse \n"},
                             // Centaur of model 5 or below.
                             no_fix_up_case{"CentaurHauls", 0x00000650, cx8, lm, "cx8 \n"},
                             // Centaur lacking more than cx8.
                             no_fix_up_case{"CentaurHauls", 0x00000690, cx8 | pae, lm, "pae cx8 \n"},
                             // AMD lacking cx8 alone: neither the AMD bits nor the Centaur vendor.
                             no_fix_up_case{"AuthenticAMD", 0x00000f50, cx8, lm, "cx8 \n"},
                             // Centaur lacking sse alone: neither the AMD vendor nor the Centaur bits.
                             no_fix_up_case{"CentaurHauls", 0x00000690, sse, lm, "sse \n"},
                             // pae missing on a processor that is not Transmeta's.
                             no_fix_up_case{"GenuineIntel", 0x00000690, pae, lm, "pae \n"},
                             // Words 0 and 1 both lacking bits (mask 3): no fix-up, level lines only.
                             no_fix_up_case{"GenuineTMx86", 0x00000f20, pae, 0, nullptr}));

} // namespace
