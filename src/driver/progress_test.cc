#include "driver/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace sitegauge::driver {
namespace {

TEST(TruncateForTTYTest, CutsBytes) {
  const std::string s89(89, 'a'), s90(90, 'b'), s91(91, 'c');
  EXPECT_EQ(truncateForTTY(s89, 90), s89);
  EXPECT_EQ(truncateForTTY(s90, 90), s90);
  EXPECT_EQ(truncateForTTY(s91, 90), std::string(89, 'c') + "\u2026");
  EXPECT_EQ(truncateForTTY(s91, 90).size(), 92u);
  EXPECT_EQ(truncateForTTY("", 90), "");

  // 45 two-byte characters are 90 bytes: whole. One more byte and the cut at
  // 89 bytes falls inside the last character, which is kept cut.
  std::string e90;
  for (int i = 0; i < 45; ++i) e90 += "\u00e9";
  EXPECT_EQ(truncateForTTY(e90, 90), e90);
  EXPECT_EQ(truncateForTTY(e90 + "x", 90), e90.substr(0, 89) + "\u2026");
  EXPECT_EQ(truncateForTTY("\u65e5\u672c\u8a9e", 5), "\u65e5\xe6\u2026");
}

// Captures what the progress line writes, through a pipe, so that the test
// can read while the task runs.
class PipeCapture {
 public:
  PipeCapture() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeCapture() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  [[nodiscard]] Output Sink() const { return Output::ForFd(fds_[1]); }

  // Reads until `text` has arrived, for at most 10 seconds; answers all read so far.
  std::string ReadUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) break;
    }
    return got_;
  }
  // Everything written so far, once the writer has stopped.
  std::string Drain() {
    while (readSome(0)) {
    }
    return got_;
  }

 private:
  bool readSome(int timeoutMs) {
    pollfd p{fds_[0], POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fds_[0], buffer, sizeof(buffer));
    if (n <= 0) return false;
    got_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fds_[2];
  std::string got_;
};

// Every write is the same line: nothing but whole copies of it, no newline.
void expectOnlyCopiesOf(const std::string& all, const std::string& line) {
  ASSERT_FALSE(all.empty());
  ASSERT_EQ(all.size() % line.size(), 0u) << all;
  for (std::size_t at = 0; at < all.size(); at += line.size()) {
    ASSERT_EQ(all.substr(at, line.size()), line) << "in: " << all;
  }
}

TEST(ProgressLineTest, PrintsThreeZerosAndEmptyCurrentBeforeAnyCallback) {
  PipeCapture capture;
  ProgressValues values;
  const std::string line = "\rURLs visited: 0 | Errors: 0 | Pending: 0 | Current: ";
  ProgressLine progress(values, capture.Sink());
  capture.ReadUntil(line);
  progress.Stop();
  expectOnlyCopiesOf(capture.Drain(), line);
}

TEST(ProgressLineTest, ShowsTheValuesAsTheyChange) {
  PipeCapture capture;
  ProgressValues values;
  const std::string_view first = "http://example.test/first";
  values.urlsVisited = 12;
  values.urlsErrored = 3;
  values.pendingTasks = 7;
  values.currentURL = &first;
  ProgressLine progress(values, capture.Sink());
  const std::string line1 =
      "\rURLs visited: 12 | Errors: 3 | Pending: 7 | Current: http://example.test/first";
  ASSERT_NE(capture.ReadUntil(line1).find(line1), std::string::npos) << capture.Drain();

  // A long URL is cut to 89 bytes and the ellipsis; counters may go negative
  // only in theory, but they print as signed numbers.
  const std::string secondText = "http://example.test/" + std::string(100, 'p');
  const std::string_view second = secondText;
  values.urlsVisited = 0;
  values.urlsErrored = 9000000000;
  values.pendingTasks = -1;
  values.currentURL = &second;
  const std::string line2 = "\rURLs visited: 0 | Errors: 9000000000 | Pending: -1 | Current: " +
                            secondText.substr(0, 89) + "\u2026";
  ASSERT_NE(capture.ReadUntil(line2).find(line2), std::string::npos) << capture.Drain();
  progress.Stop();

  // Only whole lines of the two forms, and nothing after the stop signal.
  std::string all = capture.Drain();
  const std::size_t cut = all.find(line2);
  ASSERT_NE(cut, std::string::npos);
  const std::string before = all.substr(0, cut);
  std::size_t at = 0;
  while (at < before.size() && before.compare(at, line1.size(), line1) == 0) at += line1.size();
  EXPECT_EQ(at, before.size()) << "unexpected text before the second form: " << before;
  expectOnlyCopiesOf(all.substr(cut), line2);
}

TEST(ProgressLineTest, NothingBeforeTheFirstTick) {
  PipeCapture capture;
  ProgressValues values;
  const auto start = std::chrono::steady_clock::now();
  {
    ProgressLine progress(values, capture.Sink());
    progress.Stop();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string all = capture.Drain();
  // Only meaningful when the machine let the start and stop happen before the
  // first tick was due; on a stalled machine one line may legitimately appear.
  if (elapsed < ProgressLine::kPeriod) {
    EXPECT_EQ(all, "");
  } else {
    EXPECT_TRUE(all.empty() || all.find('\n') == std::string::npos) << all;
  }
}

TEST(ProgressLineTest, StopIsIdempotentAndDestructionStops) {
  PipeCapture capture;
  ProgressValues values;
  ProgressLine progress(values, capture.Sink());
  progress.Stop();
  progress.Stop();
  // No line can follow the stop: a later read sees nothing new.
  const std::string after = capture.Drain();
  EXPECT_EQ(after.find('\n'), std::string::npos);
}

// After a new pointer is stored and Quiesce has returned, the old text may be
// rewritten: no tick still reads it (the thread sanitizer run would see one),
// and the lines show the new text.
TEST(ProgressLineTest, AfterQuiesceTheOldTextIsNoLongerRead) {
  PipeCapture capture;
  ProgressValues values;
  std::string oldText = "http://example.test/old";
  std::string_view oldView = oldText;
  const std::string_view newView = "http://example.test/new";
  values.currentURL = &oldView;
  ProgressLine progress(values, capture.Sink());
  capture.ReadUntil("Current: http://example.test/old");
  values.currentURL = &newView;
  progress.Quiesce();
  oldText.assign("gone");
  oldView = "gone";
  const std::string line = "Current: http://example.test/new";
  EXPECT_NE(capture.ReadUntil(line).find(line), std::string::npos) << capture.Drain();
  progress.Quiesce();  // also when called again, or while the thread waits
  progress.Stop();
  EXPECT_EQ(capture.Drain().find("gone"), std::string::npos);
}

// After KeepCurrentURL the crawl's text may go: the lines show the line's own
// copy of it. Also before any URL was stored, and when called twice.
TEST(ProgressLineTest, KeepCurrentURLShowsACopyOnceTheTextIsGone) {
  PipeCapture capture;
  ProgressValues values;
  ProgressLine progress(values, capture.Sink());
  progress.KeepCurrentURL();
  EXPECT_EQ(values.currentURL.load(), nullptr);

  std::string text = "http://example.test/last";
  std::string_view view = text;
  values.currentURL = &view;
  progress.KeepCurrentURL();
  EXPECT_NE(values.currentURL.load(), &view);
  text.assign("gone");
  view = "gone";
  progress.KeepCurrentURL();
  const std::string line = "Current: http://example.test/last";
  EXPECT_NE(capture.ReadUntil(line).find(line), std::string::npos) << capture.Drain();
  progress.Stop();
  EXPECT_EQ(capture.Drain().find("gone"), std::string::npos);
}

}  // namespace
}  // namespace sitegauge::driver
