// The payload and its in-place inflation, in-process: the gzip member's
// format, and that the measured lead, not the stream's end, decides
// extract_offset, with the proof refusing anything closer.
#include <gtest/gtest.h>

#include <zlib.h>

#include "tests/host/mkbootimage/test_support.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/in_place.h"
#include "tools/mkbootimage/kernel_check.h"
#include "tools/mkbootimage/payload.h"

namespace mkbootimage_test {
namespace {

using namespace mkbootimage;

std::vector<uint8_t> gunzip(std::span<const uint8_t> member, size_t room, size_t *consumed)
{
    std::vector<uint8_t> out(room + 1);
    z_stream stream{};
    inflateInit2(&stream, 16 + MAX_WBITS); // gzip, trailer checked
    stream.next_in = const_cast<uint8_t *>(member.data());
    stream.avail_in = static_cast<uInt>(member.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int code = inflate(&stream, Z_FINISH);
    EXPECT_EQ(code, Z_STREAM_END) << (stream.msg ? stream.msg : "");
    out.resize(stream.total_out);
    *consumed = stream.total_in;
    inflateEnd(&stream);
    return out;
}

TEST(gzip_member, has_the_fixed_header_and_a_true_trailer)
{
    const std::string text = "a kernel, in short";
    const std::vector<std::vector<uint8_t>> inputs = {
        {text.begin(), text.end()}, std::vector<uint8_t>(1 << 20, 0), random_bytes(256 * 1024, 1)};
    for (const auto &input : inputs) {
        auto member = make_gzip_member(input);
        // ID1 ID2 CM=8, FLG 0, MTIME 0, XFL 2, OS 3 (RFC 1952 s2.3).
        const std::vector<uint8_t> header = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
        ASSERT_GT(member.size(), 18u);
        EXPECT_EQ(std::vector<uint8_t>(member.begin(), member.begin() + 10), header);
        EXPECT_EQ(read_le(member, member.size() - 4, 4), input.size());
        EXPECT_EQ(read_le(member, member.size() - 8, 4), crc32(0, input.data(), static_cast<uInt>(input.size())));
        size_t consumed = 0;
        EXPECT_EQ(gunzip(member, input.size(), &consumed), input);
        EXPECT_EQ(consumed, member.size()) << "one member, nothing after it";
    }
}

// 2 MiB of zeros then 2 MiB of random data: the output runs furthest ahead
// where the zeros end, and the random tail, stored at a small loss, ends the
// stream with less lead than that.
struct zeros_then_random {
    std::vector<uint8_t> kernel;
    kernel_facts facts;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> pm_part; // entries, payload, 4 KiB of "code"
    uint64_t payload_end;

    zeros_then_random()
    {
        std::vector<uint8_t> contents(4 << 20, 0);
        auto tail = random_bytes(2 << 20, 2);
        std::copy(tail.begin(), tail.end(), contents.begin() + (2 << 20));
        test_elf fields;
        fields.file_size = contents.size();
        fields.segments = {{1, 0x1000, 0x1000000, 0x1000}};
        kernel = make_elf(fields, contents);
        facts = check_kernel(kernel);
        payload = make_gzip_member(kernel);
        pm_part.assign(0x3b4, 0);
        pm_part.insert(pm_part.end(), payload.begin(), payload.end());
        payload_end = pm_part.size();
        pm_part.resize((payload_end + 0x1000 + 0x1f) & ~uint64_t{0x1f}, 0xcc);
    }

    void prove(uint64_t extract_offset) const
    {
        prove_in_place({pm_part, payload_end, payload.size(), extract_offset, extract_offset + pm_part.size() + 0x1000},
                       kernel, facts);
    }
};

TEST(in_place, the_measured_lead_decides_and_the_proof_refuses_less)
{
    zeros_then_random fixture;
    constexpr int64_t deflate_start = 0x3b4 + 10; // from copy_base
    int64_t deflate_size = static_cast<int64_t>(fixture.payload.size() - 18);
    int64_t end_lead = static_cast<int64_t>(fixture.kernel.size()) - deflate_size;
    int64_t lead = measure_output_lead(deflate_data_of(fixture.payload), fixture.kernel.size());
    ASSERT_GT(lead, end_lead + 64) << "the fixture must lead most before its end";

    // Between the two: the stream's end fits, yet the output overwrites input on the way.
    uint64_t too_close = static_cast<uint64_t>((lead + end_lead) / 2 - deflate_start);
    EXPECT_NO_THROW(check_output_below_payload_end(too_close, fixture.kernel.size(), fixture.payload.size()));
    EXPECT_THROW(fixture.prove(too_close), build_error);

    uint64_t chosen = choose_extract_offset(lead, fixture.facts.destination_end);
    EXPECT_EQ(chosen % 0x1000, 0u);
    EXPECT_GE(static_cast<int64_t>(chosen) + deflate_start, lead + static_cast<int64_t>(in_place_margin));
    EXPECT_NO_THROW(fixture.prove(chosen));
}

TEST(in_place, the_proof_refuses_a_payload_that_is_not_the_kernel)
{
    zeros_then_random fixture;
    uint64_t chosen = choose_extract_offset(
        measure_output_lead(deflate_data_of(fixture.payload), fixture.kernel.size()), fixture.facts.destination_end);
    fixture.kernel[0x300000] ^= 1;
    EXPECT_THROW(fixture.prove(chosen), build_error);
}

TEST(in_place, a_payload_that_does_not_inflate_to_its_size_is_refused)
{
    auto kernel = random_bytes(100000, 3);
    auto payload = make_gzip_member(kernel);
    auto deflate = deflate_data_of(payload);
    EXPECT_THROW(measure_output_lead(deflate, kernel.size() - 1), build_error);
    EXPECT_THROW(measure_output_lead(deflate.first(deflate.size() - 100), kernel.size()), build_error);
}

} // namespace
} // namespace mkbootimage_test
