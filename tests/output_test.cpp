// SPDX-FileCopyrightText: 2026 the prefixdb-version developers
// SPDX-License-Identifier: MIT
// Unit tests of the output unit: the write loop against a target that takes a few bytes at a
// time, is interrupted, is full for a while or fails for good, and the block, line and unbuffered
// modes on top of it.
#include "output.hpp"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using prefixdb::Buffering;
using prefixdb::make_output;
using prefixdb::Output;
using prefixdb::output_block;
using prefixdb::Sink;
using prefixdb::write_all;
using prefixdb::WriteResult;

// One answer of the fake target to a write: take at most `take` bytes, or fail with `error`.
struct Step {
    // A nonzero error makes the write fail with it and take nothing.
    std::size_t take;
    int error;
};

// The largest size_t, so takes(all) accepts any count.
constexpr std::size_t all = ~std::size_t{0};

Step takes(std::size_t count) {
    return {count, 0};
}

Step fails(int error) {
    return {0, error};
}

// Answers writes from a script, then takes everything; records what arrived and each write.
struct FakeTarget {
    // Steps are answered in order, and every wait and the close return the fixed errors given
    // here. attempts counts failed writes too. received_at_close snapshots how much had arrived
    // when the close came.
    std::vector<Step> script{};
    int wait_error = 0;
    int close_error = 0;
    std::size_t next = 0;
    std::string received{};
    std::vector<std::string> writes{}; // the bytes each successful write took
    int attempts = 0;
    int waits = 0;
    int closes = 0;
    std::size_t received_at_close = 0;
};

// Once the script runs out, every write takes everything. A failing step adds nothing to writes,
// and takes(0) takes nothing without an error.
WriteResult fake_write(void* target, const char* bytes, std::size_t count) {
    FakeTarget& fake = *static_cast<FakeTarget*>(target);
    ++fake.attempts;
    const Step step = fake.next < fake.script.size() ? fake.script[fake.next++] : takes(all);
    if (step.error != 0) {
        return {0, step.error};
    }
    const std::size_t taken = std::min(count, step.take);
    fake.received.append(bytes, taken);
    fake.writes.emplace_back(bytes, taken);
    return {taken, 0};
}

// A zero return tells the writer that the target may be tried again.
int fake_wait(void* target) {
    FakeTarget& fake = *static_cast<FakeTarget*>(target);
    ++fake.waits;
    return fake.wait_error;
}

// Records how many bytes had arrived by the close, so a test can check that the close came after
// the last write.
int fake_close(void* target) {
    FakeTarget& fake = *static_cast<FakeTarget*>(target);
    ++fake.closes;
    fake.received_at_close = fake.received.size();
    return fake.close_error;
}

// The order is write, wait, close, then the target handed back to each.
Sink sink_for(FakeTarget& fake) {
    return {fake_write, fake_wait, fake_close, &fake};
}

// Cycles through a to z, so a byte that is lost, repeated or moved shows in the comparison: a
// length of 28 ends in "zab".
std::string text_of(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

struct LoopCase {
    const char* name;
    std::vector<Step> script{};
    int wait_error;
    int returned;        // what write_all reports
    std::size_t arrived; // how many bytes of the text reached the target
    int waits;
    // A hundred bytes unless a case gives its own text.
    std::string text = text_of(100);
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteAll : public testing::TestWithParam<LoopCase> {};

// A failing case puts its failing step last, so having used the whole script proves that the
// failure ended the loop at once.
TEST_P(WriteAll, DeliversEveryByteOrReportsTheFirstRealFailure) {
    const LoopCase& c = GetParam();
    // Only the script and wait error are set; the counters start at zero.
    FakeTarget fake{c.script, c.wait_error};

    EXPECT_EQ(write_all(sink_for(fake), c.text.data(), c.text.size()), c.returned);
    EXPECT_EQ(fake.received, c.text.substr(0, c.arrived)) << "bytes arrive once each, in order";
    EXPECT_EQ(fake.waits, c.waits);
    if (c.returned != 0) {
        EXPECT_EQ(fake.next, c.script.size()) << "nothing is tried after a real failure";
    }
}

// Traces: in a_few_bytes_at_a_time, 1+3+7+30+2 = 43 bytes go in scripted writes and the other 57
// in one unscripted write. In full_waits_then_goes_on, each full answer costs one wait, 3 in all,
// while EINTR in the case above is retried with no wait. In full_and_cannot_wait, the wait's own
// error EBADF is returned. In takes_nothing_without_a_reason, a write of zero bytes with no error
// is reported as EIO after 50 bytes arrived.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteAll,
    testing::Values(
        LoopCase{"in_one_write", {}, 0, 0, 100, 0},
        LoopCase{"a_few_bytes_at_a_time",
                 {takes(1), takes(3), takes(7), takes(30), takes(2)},
                 0,
                 0,
                 100,
                 0},
        LoopCase{"all_but_one_then_the_last_alone", {takes(99), takes(1)}, 0, 0, 100, 0},
        LoopCase{"a_message_all_but_its_newline_then_the_newline",
                 {takes(23), takes(1)},
                 0,
                 0,
                 24,
                 0,
                 "No dial prefix database\n"},
        LoopCase{"interrupted_then_goes_on",
                 {takes(10), fails(EINTR), fails(EINTR), takes(5)},
                 0,
                 0,
                 100,
                 0},
        LoopCase{"full_waits_then_goes_on",
                 {takes(40), fails(EAGAIN), fails(EWOULDBLOCK), takes(1), fails(EAGAIN)},
                 0,
                 0,
                 100,
                 3},
        LoopCase{"fails_for_good_after_a_part", {takes(25), fails(ENOSPC)}, 0, ENOSPC, 25, 0},
        LoopCase{"broken_pipe", {fails(EPIPE)}, 0, EPIPE, 0, 0},
        LoopCase{"full_and_cannot_wait", {takes(60), fails(EAGAIN)}, EBADF, EBADF, 60, 1},
        LoopCase{"takes_nothing_without_a_reason", {takes(50), takes(0)}, 0, EIO, 50, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// Puts the text in pieces of `piece` bytes.
void put_in_pieces(Output& output, const std::string& text, std::size_t piece) {
    // The last piece is cut to what remains.
    for (std::size_t at = 0; at < text.size(); at += piece) {
        prefixdb::put(output, text.data() + at, std::min(piece, text.size() - at));
    }
}

// The writes are exactly the first two blocks, though 14-byte pieces straddle the block
// boundaries, so a block goes out the moment it fills and no larger. The 300 bytes left wait for
// the flush. The second flush finds the buffer empty, so attempts stays at the two blocks plus one
// flush.
TEST(Output, BlocksGoOutWholeAsTheyFillAndTheRestWhenFlushed) {
    FakeTarget fake;
    Output output = make_output(sink_for(fake), Buffering::block);
    const std::string text = text_of(2 * output_block + 300);

    put_in_pieces(output, text, 14);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{text.substr(0, output_block),
                                                     text.substr(output_block, output_block)}));
    prefixdb::flush(output);
    EXPECT_EQ(fake.received, text);
    EXPECT_EQ(fake.writes.back(), text.substr(2 * output_block));
    EXPECT_EQ(output.error, 0);

    prefixdb::flush(output);
    EXPECT_EQ(fake.attempts, 3) << "an empty buffer is not written";
}

// The scripted takes deliver a buffer over several writes with a full target and an interruption
// between them; only the full answer waits.
TEST(Output, ABlockThatGoesOutInPiecesAndWaitsIsStillWhole) {
    FakeTarget fake{{takes(1000), fails(EAGAIN), takes(96), fails(EINTR), takes(3000)}};
    Output output = make_output(sink_for(fake), Buffering::block);
    const std::string text = text_of(output_block + 10);

    put_in_pieces(output, text, 9);
    prefixdb::flush(output);
    EXPECT_EQ(fake.received, text);
    EXPECT_EQ(fake.waits, 1);
    EXPECT_EQ(output.error, 0);
}

// Nothing goes out before a newline, and a line put in two calls still leaves in a single write.
TEST(Output, LinesGoOutAsTheyEndOnALineBufferedOutput) {
    FakeTarget fake;
    Output output = make_output(sink_for(fake), Buffering::line);
    prefixdb::put(output, "1 2 ", 4);
    EXPECT_TRUE(fake.writes.empty());
    prefixdb::put(output, "4660\n", 5);
    prefixdb::put(output, "3 2 1\n", 6);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"1 2 4660\n", "3 2 1\n"}));
}

// Each put is its own write, never joined with the next.
TEST(Output, EachPutGoesOutAtOnceWhenUnbuffered) {
    FakeTarget fake;
    Output output = make_output(sink_for(fake), Buffering::none);
    prefixdb::put(output, "path", 4);
    prefixdb::put(output, ": text\n", 7);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"path", ": text\n"}));
}

// The close goes through the sink rather than straight to the system so that this test can make
// it fail: no file system here fails a close on demand, and a library preloaded to fake one would
// reach only the dynamically linked glibc build, not the static and Windows ones.
struct FinishCase {
    const char* name;
    std::vector<Step> script{};
    // The error the fake's close returns.
    int close_error;
    int returned;
    // How many times close must be called.
    int closes;
};

void PrintTo(const FinishCase& c, std::ostream* os) {
    *os << c.name;
}

class Finish : public testing::TestWithParam<FinishCase> {};

// The put writes one full block at once; finish must write the last 10 bytes before it closes,
// which received_at_close checks.
TEST_P(Finish, WritesEverythingThenClosesAndReportsTheFirstFailure) {
    const FinishCase& c = GetParam();
    FakeTarget fake{c.script, 0, c.close_error};
    Output output = make_output(sink_for(fake), Buffering::block);
    const std::string text = text_of(output_block + 10);
    prefixdb::put(output, text.data(), text.size());

    EXPECT_EQ(prefixdb::finish(output), c.returned);
    EXPECT_EQ(fake.closes, c.closes);
    if (c.closes > 0) {
        EXPECT_EQ(fake.received_at_close, text.size()) << "every byte is written before the close";
    }
}

// In a_failed_write_comes_first, the ENOSPC from the write is returned and close is never called,
// so its EIO is never reached. Otherwise the close's own error is the result.
INSTANTIATE_TEST_SUITE_P(
    Table, Finish,
    testing::Values(FinishCase{"closes_after_the_last_write", {}, 0, 0, 1},
                    FinishCase{"a_failure_reported_only_at_the_close", {}, EIO, EIO, 1},
                    FinishCase{"a_full_disk_reported_only_at_the_close", {}, ENOSPC, ENOSPC, 1},
                    FinishCase{
                        "a_failed_write_comes_first", {takes(10), fails(ENOSPC)}, EIO, ENOSPC, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// After the failure on the second attempt, no later put or flush tries the target again, the error
// stays ENOSPC, and the buffer is emptied rather than kept.
TEST(Output, TheFirstFailureStopsAllFurtherOutput) {
    FakeTarget fake{{takes(100), fails(ENOSPC)}};
    Output output = make_output(sink_for(fake), Buffering::block);
    const std::string text = text_of(3 * output_block);

    put_in_pieces(output, text, 14);
    prefixdb::flush(output);
    EXPECT_EQ(output.error, ENOSPC);
    EXPECT_EQ(fake.received, text.substr(0, 100));
    EXPECT_EQ(fake.attempts, 2);
    EXPECT_EQ(output.used, 0U) << "what cannot be written is not kept";
}

} // namespace
